"""How soon a listener hears the radio leave the air when it ends while transmitting (a harness
that prints figures, not a test):

    MV_BUILD=$PWD/build $MV_VENV/bin/python tests/system/exit_harness.py [RUNS] [HOW...]

HOW is one or more of close-button, window-manager and x-server (all three by default). Each of
RUNS (5) runs starts the radio program signed in at 146.5200 MHz on a desktop of its own (Xvfb and
openbox), with the synthetic audio devices, a keyring, the real LiveKit server and the dev web
service at the program's built-in base URL; keys it with its global push-to-talk key while a
second real client listens in its transmit room; then ends it HOW: a click on its close button,
a close request from the window manager (Alt+F4), or the X server killed. From that moment it
times the listener's key-off message, the track muted and the radio leaving the room, "-" for
what did not come within 30 s, and the program's exit status.
"""
from __future__ import annotations

import contextlib
import fcntl
import json
import os
import sys
import tempfile
import time
import uuid
from pathlib import Path
from urllib.parse import urlsplit

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parents[1] / "tools"))

import stack  # noqa: E402
from desktop import Desktop, wait_for  # noqa: E402
from radio_desk import WebService, built_in_base  # noqa: E402
from test_radio_window import PROFILE, Radio  # noqa: E402
from test_session_store import cli as session_cli  # noqa: E402
from voice_peers import KEY_OFF, KEY_ON, Peer, room_token  # noqa: E402
from whole_radio_harness import keyring  # noqa: E402

BUILD = Path(os.environ.get("MV_BUILD", HERE.parents[1] / "build"))
PTT = "Caps_Lock"
WATCH = 30.0


def first_after(listener: Peer, kind: str, match, since: int) -> float | None:
    """Seconds from `since` to the listener's first matching event, None when none came."""
    found = [e[0] for e in listener.events(kind) if e[0] >= since and match(e[2])]
    return (min(found) - since) / 1e9 if found else None


def one_run(how: str, env: dict, web: WebService, config: Path) -> str:
    identity = "radio-" + uuid.uuid4().hex[:8]
    web.control(sessions={f"session-{identity}": {"identity": identity, "allowed": True, "reason": None}})
    session_cli(env, "store", PROFILE, f"session-{identity}")
    folder = config / "MarovaneRadio" / PROFILE
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "settings.json").write_text(json.dumps({"hz": 146_520_000}))
    token, url = room_token(web.service, f"sess-{identity}-listener", f"listener-{identity}", "mv_1465")
    listener = Peer(url, token)
    desktop = Desktop(1280, 1024)
    radio = None
    try:
        radio = Radio(desktop, dict(env, DISPLAY=desktop.display, MV_VOICE_FAKE="1", XDG_CONFIG_HOME=str(config),
                                    BROWSER="/bin/true"), config)
        wait_for(lambda: listener.remote_track(identity), 30, "the radio's track")
        pressed = time.monotonic_ns()
        desktop.xdotool("keydown", PTT)
        listener.wait("unmuted", lambda d: d == (identity, "radio"), timeout=20, after=pressed)
        listener.wait("data", lambda d: d == (identity, KEY_ON), timeout=20, after=pressed)
        ended = time.monotonic_ns()
        if how == "close-button":
            radio.click(792, 24)
        elif how == "window-manager":
            radio.activate()
            radio.key("alt+F4")
        else:
            desktop.xvfb.kill()
        status = radio.proc.wait(timeout=60)
        deadline = time.monotonic() + WATCH
        while time.monotonic() < deadline and first_after(listener, "left", lambda d: d == identity, ended) is None:
            time.sleep(0.05)
        times = {"key-off": first_after(listener, "data", lambda d: d == (identity, KEY_OFF), ended),
                 "muted": first_after(listener, "muted", lambda d: d == (identity, "radio"), ended),
                 "left": first_after(listener, "left", lambda d: d == identity, ended)}
        shown = ", ".join(f"{what} {'-' if t is None else f'{1000 * t:.0f} ms'}" for what, t in times.items())
        return f"{how}: {shown}; exit status {status}"
    finally:
        if radio is not None:
            with contextlib.suppress(Exception):
                desktop.xdotool("keyup", PTT)
            radio.stop()
        desktop.stop()
        listener.close()


def main() -> int:
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    ways = sys.argv[2:] or ["close-button", "window-manager", "x-server"]
    base = urlsplit(built_in_base(BUILD))
    with contextlib.ExitStack() as later:
        env = later.enter_context(keyring())
        livekit = stack.LiveKit()
        later.callback(livekit.stop)
        # Runs that share the machine take turns on the built-in port.
        lock = later.enter_context(open(f"/tmp/mv-api-base-{base.port}.lock", "w"))
        fcntl.flock(lock, fcntl.LOCK_EX)
        web = WebService(livekit.url, base.port)
        later.callback(web.stop)
        config = Path(later.enter_context(tempfile.TemporaryDirectory(prefix="mv-exit-harness-")))
        for how in ways:
            for _ in range(runs):
                print(one_run(how, env, web, config), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
