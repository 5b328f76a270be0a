"""The radio program leaving the air as it ends while it transmits: quit from its close button,
closed by the window manager, or cut off from its X server. The radio runs as a user runs it (its
window on an X server with a window manager, the synthetic audio devices, the dev web service at
the build's base URL, the real LiveKit server, a private keyring), signed in at 146.5200 MHz, keyed
by its global push-to-talk key. A second real client listens in its transmit room: it must hear
the key-off and see the radio leave at once, not when the media server times the radio out
(about 20 s after it went).

The loss of the X server runs MV_X_LOSS_RUNS times (2 by default; 30 for a figure):

    MV_X_LOSS_RUNS=30 MV_BUILD=$PWD/build $MV_VENV/bin/python -m pytest -q -s \\
        tests/system/test_radio_exit.py -k x_server

With -s each run prints when the listener heard the key-off, saw the track muted and saw the
radio leave, counted from the close (or from the X server's end).
"""
from __future__ import annotations

import json
import os
import time
import uuid

import pytest

import media_view
from conftest import RADIO
from desktop import Desktop, wait_for
from test_radio_window import PROFILE, Radio, web  # noqa: F401  (fixture)
from test_session_store import cli as session_cli
from test_session_store import keyring  # noqa: F401  (fixture)
from voice_peers import KEY_OFF, KEY_ON, Peer, room_token

PROGRAM = RADIO
SETTINGS = {"hz": 146_520_000}  # no place kept: the window opens centred
ROOMS = {"mv_1464", "mv_1465"}  # the rooms of 146.5200 MHz; the radio transmits in mv_1465
PTT = "Caps_Lock"  # the radio's push-to-talk key, "CapsLock"
# Generous for a leave that takes a fraction of a second, and well short of the media server's
# time-out, by which a radio that never left would be seen to go.
HEARD_WITHIN = 10.0
X_LOSS_RUNS = int(os.environ.get("MV_X_LOSS_RUNS", "2"))

pytestmark = pytest.mark.skipif(not PROGRAM.exists(), reason="the radio program is not built")


@pytest.fixture
def identity(web):  # noqa: F811
    """The radio's identity in the rooms, a new one for each test, so that a radio that a test
    left behind in a room is not taken for the next one."""
    web.control(reset=True)
    name = "radio-" + uuid.uuid4().hex[:8]
    web.control(sessions={f"session-{name}": {"identity": name, "allowed": True, "reason": None}})
    return name


@pytest.fixture
def start_radio(web, keyring, identity, tmp_path):  # noqa: F811
    """Starts the radio, signed in as `identity`, on the given desktop with the settings above;
    kills it after the test if it still runs."""
    started: list[Radio] = []
    config = tmp_path / "config"

    def start(desktop: Desktop) -> Radio:
        session_cli(keyring, "delete", PROFILE)
        session_cli(keyring, "store", PROFILE, f"session-{identity}")
        folder = config / "MarovaneRadio" / PROFILE
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "settings.json").write_text(json.dumps(SETTINGS, indent=2))
        env = dict(keyring, DISPLAY=desktop.display, MV_VOICE_FAKE="1", XDG_CONFIG_HOME=str(config),
                   BROWSER="/bin/true")
        started.append(Radio(desktop, env, config))
        return started[-1]

    yield start
    for radio in started:
        radio.stop()


@pytest.fixture
def listener(web):  # noqa: F811
    """A second client in the radio's transmit room."""
    token, url = room_token(web, "sess-listener", "listener", "mv_1465")
    peer = Peer(url, token)
    yield peer
    peer.close()


def on_the_air(desktop: Desktop, listener: Peer, radio: str) -> int:
    """Keys the radio with its push-to-talk key once its track is in the room; returns when the
    listener has heard the key-on and the track unmuted."""
    wait_for(lambda: listener.remote_track(radio), 30, "the radio's track in its transmit room")
    pressed = time.monotonic_ns()
    desktop.xdotool("keydown", PTT)
    listener.wait("data", lambda d: d == (radio, KEY_ON), timeout=20, after=pressed)
    listener.wait("unmuted", lambda d: d == (radio, "radio"), timeout=20, after=pressed)
    return pressed


def heard_off_the_air(listener: Peer, radio: str, since: int) -> dict[str, float]:
    """Waits until the listener has heard the key-off, seen the track muted and seen the radio
    leave; returns the seconds from `since` to each."""
    seen = {
        "key-off": listener.wait("data", lambda d: d == (radio, KEY_OFF), timeout=HEARD_WITHIN, after=since),
        "muted": listener.wait("muted", lambda d: d == (radio, "radio"), timeout=HEARD_WITHIN, after=since),
        "left": listener.wait("left", lambda d: d == radio, timeout=HEARD_WITHIN, after=since),
    }
    return {what: (event[0] - since) / 1e9 for what, event in seen.items()}


def report(what: str, times: dict[str, float]) -> None:
    print(f"{what}: " + ", ".join(f"{name} after {seconds * 1000:.0f} ms" for name, seconds in times.items()))


@pytest.mark.parametrize("how", ["close button", "window manager"])
def test_closing_while_transmitting_sends_the_key_off_and_leaves_every_room(start_radio, identity, desktop, listener,
                                                                            livekit, how):
    radio = start_radio(desktop)
    wait_for(lambda: ROOMS <= media_view.rooms_of(livekit.url, identity), 30, "the rooms of 146.5200 MHz")
    on_the_air(desktop, listener, identity)
    try:
        closed = time.monotonic_ns()
        if how == "close button":
            radio.click(792, 24)
            assert radio.proc.wait(timeout=30) == 0
        else:
            assert radio.close_by_window_manager() == 0
    finally:
        desktop.xdotool("keyup", PTT)
    report(how, heard_off_the_air(listener, identity, closed))
    wait_for(lambda: not media_view.rooms_of(livekit.url, identity), HEARD_WITHIN, "every room left")


@pytest.mark.parametrize("run", range(X_LOSS_RUNS))
def test_losing_the_x_server_while_transmitting_ends_the_radio_as_quit_does(start_radio, identity, desktop, listener,
                                                                            run):
    own = Desktop(1280, 1024)  # this one's X server goes
    try:
        radio = start_radio(own)
        on_the_air(own, listener, identity)
        lost = time.monotonic_ns()
        own.xvfb.kill()
        # The program ends by itself, reporting the lost connection, not by a signal.
        assert radio.proc.wait(timeout=30) == 1
    finally:
        own.stop()
    report(f"X server lost, run {run + 1}", heard_off_the_air(listener, identity, lost))
    errors = radio.proc.stderr.read()
    assert "window: " in errors and "X server" in errors, errors
    # The settings were saved on the way out, with the place of the window, centred on the
    # 1280 x 1024 screen.
    assert radio.settings().get("position") == [230.0, 297.0]
