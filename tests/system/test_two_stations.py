"""Two stations on one local stack, set up as the README tells a person to: the stack started as
scripts/run-local starts it, the first radio and a second one with a profile of its own, each
signed in through the browser, both on one frequency; each hears the other's transmission at its
speaker, and the media server never puts one out of a room to let the other in.

The desktop is Xvfb with openbox, the sound server has a speaker and a microphone for each
station, the keyring is a private one and the browser a stand-in that follows the sign-in's
redirects. The stack uses the port built into the program, so runs on one machine take turns.
"""
from __future__ import annotations

import fcntl
import os
import subprocess
import sys
from pathlib import Path
from typing import NamedTuple
from urllib.parse import urlsplit

import pytest

import media_view
import run_logs
from conftest import BUILD, RADIO, ROOT
from desktop import wait_for
from radio_desk import (CYAN, SESSION_BUTTON, Feed, Listener, Over, Station, add_station_devices, built_in_base, rms,
                        stand_in_browser, voice_and_hiss)
from test_session_store import cli as session_cli
from test_session_store import keyring  # noqa: F401  (fixture)

PROGRAM = RADIO
HZ = 146_550_000
ROOM = "mv_1465"


class Seat(NamedTuple):
    """A station's profile, its devices' suffix, its push-to-talk key (as bound and as xdotool
    presses it) and where its window stands."""
    profile: str
    devices: str
    ptt_key: str
    press: str
    position: tuple[float, float]


# The README's stations: the first with the default profile and Caps Lock, the second with a
# profile and a push-to-talk key of its own.
FIRST = Seat("default", "A", "CapsLock", "Caps_Lock", (0.0, 0.0))
SECOND = Seat("second", "B", "F12", "F12", (440.0, 500.0))

pytestmark = pytest.mark.skipif(not PROGRAM.exists(), reason="the radio program is not built")


@pytest.fixture(scope="module")
def local_stack():
    """tools/stack.py on the built-in port, as run-local starts it, logging into a folder of its
    own within this test run's logs; yields the media server's URL and that folder."""
    base = urlsplit(built_in_base(BUILD))
    if base.scheme != "http" or base.hostname not in ("127.0.0.1", "localhost") or not base.port:
        pytest.skip(f"the program is built for {base.geturl()}, not for a local web service")
    logs = run_logs.folder() / "two-stations"
    with open(f"/tmp/mv-api-base-{base.port}.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        proc = subprocess.Popen([sys.executable, str(ROOT / "tools" / "stack.py"), str(base.port)],
                                env=dict(os.environ, **{run_logs.ENV: str(logs)}), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            line = proc.stdout.readline()
            assert line.startswith("livekit-server ws://"), proc.communicate(timeout=30)
            yield line.split()[1], logs
        finally:
            proc.terminate()
            proc.communicate(timeout=30)


@pytest.fixture(scope="module")
def stations(desktop, sound, keyring, local_stack, tmp_path_factory):  # noqa: F811
    """Both radios started on HZ with their own devices and keys, not yet signed in."""
    folder = tmp_path_factory.mktemp("two-stations")
    (folder / "tmp").mkdir()
    browser, _ = stand_in_browser(folder)
    env = dict(keyring, DISPLAY=desktop.display, XDG_CONFIG_HOME=str(folder / "config"), BROWSER=str(browser),
               PULSE_SERVER=sound.env["PULSE_SERVER"], TMPDIR=str(folder / "tmp"))
    env.pop("MV_VOICE_FAKE", None)
    started = {}
    try:
        for seat in (FIRST, SECOND):
            add_station_devices(sound.env, seat.devices)
            session_cli(keyring, "delete", seat.profile)
            started[seat] = Station(PROGRAM, desktop, seat.profile, env, folder / "config").start(
                {"hz": HZ, "input": f"Mic{seat.devices}", "output": f"Speaker{seat.devices}",
                 "ptt_key": seat.ptt_key, "position": list(seat.position)})
        yield started
    finally:
        for station in started.values():
            station.stop()


def test_two_stations_signed_in_through_the_browser_hear_each_other(stations, sound, keyring, local_stack):  # noqa: F811
    livekit_url, logs = local_stack
    for seat, station in stations.items():
        wait_for(lambda: station.shows(SESSION_BUTTON, CYAN, 0.04), 20, f"the sign-in screen of {seat.profile}")
        station.click(300, 255)  # ENTRAR CON DISCORD
        wait_for(lambda: session_cli(keyring, "load", seat.profile)["token"], 30, f"{seat.profile}'s session stored")
        wait_for(lambda: not station.shows(SESSION_BUTTON, CYAN, 0.04), 10, f"{seat.profile}'s sign-in screen gone")

    def in_room() -> list[str]:
        return media_view.participants(livekit_url).get(ROOM, [])

    try:
        identities = wait_for(lambda: len(people := in_room()) == 2 and people, 40, "two stations in the room")
    except AssertionError as e:
        raise AssertionError(f"{e}; the room holds {in_room()}") from None

    microphones = {seat: Feed(sound.env, seat.devices) for seat in stations}
    speakers = {seat: Listener(sound.env, f"out_{seat.devices}.monitor") for seat in stations}
    try:
        for talker, listener in ((FIRST, SECOND), (SECOND, FIRST)):
            station = stations[talker]
            heard = Over(station.desktop, station, talker.press, microphones[talker], speakers[listener], 1.5)
            voice, hiss = voice_and_hiss(heard.voice())
            assert rms(heard.voice()) > 0.005, f"{listener.profile} did not hear {talker.profile}"
            assert voice > 3 * hiss, f"{listener.profile} heard noise, not {talker.profile}'s voice"
    finally:
        for each in (*microphones.values(), *speakers.values()):
            each.close()

    log = "".join(path.read_text(errors="replace") for path in sorted(Path(logs).glob("livekit*.log")))
    assert "DUPLICATE_IDENTITY" not in log
    for identity in identities:
        assert f'"participant": "{identity}"' in log, f"{identity} is not named in the media server's log"
