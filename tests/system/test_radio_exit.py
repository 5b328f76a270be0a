"""The radio program leaving the air as it ends while it transmits: quit from its close button,
closed by the window manager, ended by a signal (SIGTERM, SIGINT, or SIGHUP from a terminal that
closed), or cut off from its X server, also while a close is still under way (a log-out that
closes the windows and then ends the X server). The radio runs as a user runs it (its window on
an X server with a window manager, the synthetic audio devices, the dev web service at the
build's base URL, the real LiveKit server behind a signalling link that can hold back the
server's answers, a private keyring), signed in at 146.5200 MHz, keyed by its global push-to-talk
key. A second real client listens in its transmit room: it must hear the key-off and see the
radio leave at once, not when the media server times the radio out (about 20 s after it went).

The loss of the X server runs MV_X_LOSS_RUNS times (2 by default; 30 for a figure):

    MV_X_LOSS_RUNS=30 MV_BUILD=$PWD/build $MV_VENV/bin/python -m pytest -q -s \\
        tests/system/test_radio_exit.py -k losing_the_x_server

With -s each run prints when the listener heard the key-off, saw the track muted and saw the
radio leave, counted from the close (or from the X server's end). The loss of the X server
during a close runs each of its cases MV_CLOSE_LOSS_RUNS times (1 by default), printing how
long the radio took to end once the X server had gone:

    MV_CLOSE_LOSS_RUNS=10 MV_BUILD=$PWD/build $MV_VENV/bin/python -m pytest -q -s \\
        tests/system/test_radio_exit.py -k while_the_radio_closes
"""
from __future__ import annotations

import fcntl
import json
import os
import signal
import time
import uuid
from urllib.parse import urlsplit

import pytest

import media_view
import stack
from conftest import RADIO
from desktop import Desktop, wait_for
from signal_proxy import SignalProxy
from test_radio_window import PROFILE, Radio, built_in_base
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
CLOSE_LOSS_RUNS = int(os.environ.get("MV_CLOSE_LOSS_RUNS", "1"))

pytestmark = pytest.mark.skipif(not PROGRAM.exists(), reason="the radio program is not built")


@pytest.fixture(scope="module")
def signalling(livekit):
    """The link between the radio and the media server's signalling port; it passes everything
    until a test holds it."""
    link = SignalProxy(livekit.port)
    yield link
    link.close()


@pytest.fixture(scope="module")
def web(livekit, signalling):
    """The dev service on the built-in base URL's port, handing the radio the media server
    behind `signalling`. Test runs that share the machine take turns on that port through a
    lock file."""
    base = urlsplit(built_in_base())
    if base.scheme != "http" or base.hostname not in ("127.0.0.1", "localhost") or not base.port:
        pytest.skip(f"the program is built for {built_in_base()}, not for a local web service")
    with open(f"/tmp/mv-api-base-{base.port}.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        stack.check_port_free(base.port)
        service = stack.DevService(signalling.url, base.port)
        try:
            yield service
        finally:
            service.stop()


@pytest.fixture
def identity(web):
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
def listener(web, livekit, signalling):
    """A second client in the radio's transmit room, straight on the media server; the
    signalling link passes everything again after the test."""
    token, _ = room_token(web, "sess-listener", "listener", "mv_1465")
    peer = Peer(livekit.url, token)
    yield peer
    signalling.release()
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


def close(radio: Radio, how: str) -> None:
    """Asks the radio to end: a click on its close button, a close request from the window
    manager (Alt+F4), or the named signal."""
    if how == "close button":
        radio.click(792, 24)
    elif how == "window manager":
        radio.screen.activate(int(radio.window))
        radio.key("alt+F4")
    else:
        radio.proc.send_signal(signal.Signals[how])


@pytest.mark.parametrize("how", ["close button", "window manager", "SIGTERM", "SIGINT", "SIGHUP"])
def test_closing_while_transmitting_sends_the_key_off_and_leaves_every_room(start_radio, identity, desktop, listener,
                                                                            livekit, how):
    radio = start_radio(desktop)
    wait_for(lambda: ROOMS <= media_view.rooms_of(livekit.url, identity), 30, "the rooms of 146.5200 MHz")
    on_the_air(desktop, listener, identity)
    try:
        closed = time.monotonic_ns()
        close(radio, how)
        assert radio.proc.wait(timeout=30) == 0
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


# The X server goes while a close is under way: the close waits for the rooms to be left (a
# short while after a key-off; up to its bound when the media server does not answer) and makes
# no call to the X server meanwhile. Each case: how the radio is closed, how many seconds after
# the close request the X server is killed, and what the radio does then: transmits, listens, or
# waits for a media server that never answers its joining.
LOSS_IN_CLOSE = [("window manager", 0.0, "on air"), ("window manager", 0.1, "on air"),
                 ("window manager", 0.2, "on air"), ("window manager", 0.3, "on air"),
                 ("window manager", 0.3, "silent server"), ("close button", 0.2, "on air"),
                 ("SIGTERM", 0.1, "on air"), ("window manager", 0.0, "listening")]


@pytest.mark.parametrize("run", range(CLOSE_LOSS_RUNS))
@pytest.mark.parametrize("how, when, doing", LOSS_IN_CLOSE, ids=[f"{h}-{w}-{d}" for h, w, d in LOSS_IN_CLOSE])
def test_an_x_server_lost_while_the_radio_closes_still_lets_it_end(start_radio, identity, listener, signalling, how,
                                                                   when, doing, run):
    own = Desktop(1280, 1024)  # this one's X server goes
    try:
        if doing == "silent server":
            signalling.hold()
        links = len(signalling.links)
        radio = start_radio(own)
        if doing == "on air":
            on_the_air(own, listener, identity)
        elif doing == "listening":
            wait_for(lambda: listener.remote_track(identity), 30, "the radio's track in its transmit room")
        else:  # both rooms asked for, neither answered
            wait_for(lambda: len(signalling.links) >= links + 4, 30, "the radio's joining of its two rooms")
        closed = time.monotonic_ns()
        close(radio, how)
        asked = time.monotonic_ns()  # the close request is on its way
        time.sleep(when)
        lost = time.monotonic_ns()
        own.xvfb.kill()
        # It ends by itself (not by a signal, nor still spinning on the dead connection): as a
        # close does, or reporting the lost connection.
        status = radio.proc.wait(timeout=30)
        ended = time.monotonic_ns()
    finally:
        signalling.release()
        own.stop()
    print(f"{how} while {doing}, X server lost {(lost - asked) / 1e6:.0f} ms after the close: ended "
          f"{(ended - lost) / 1e6:.0f} ms later with status {status}")
    assert status in (0, 1)
    if status == 1:
        errors = radio.proc.stderr.read()
        assert "window: the connection to the X server was lost" in errors, errors
    if doing == "on air":
        report(how, heard_off_the_air(listener, identity, closed))
    elif doing == "listening":
        listener.wait("left", lambda d: d == identity, timeout=HEARD_WITHIN, after=closed)
