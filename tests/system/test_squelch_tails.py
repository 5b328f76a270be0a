"""Squelch tails and roger beeps between two of our own stations on the real LiveKit server."""
from __future__ import annotations

import sys
import time
import uuid
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from conftest import BIN  # noqa: E402
from radio_desk import Feed, Listener, tone, tone_ms  # noqa: E402
from sound_server import PulseAudio  # noqa: E402
from voice_peers import Station, wait_until  # noqa: E402

FREQUENCY = 146_520_000
# The roger beep's two tones, one after the other; the 440 Hz test voice stays clear of them.
ROGER_LOW_HZ = 1250.0
ROGER_HIGH_HZ = 1650.0
VOICE_HZ = 440.0
# The talker's microphone: the monitor of the sink feed_talker, into which the test plays
# its voice.
TALKER_DEVICES = (
    "load-module module-null-sink sink_name=feed_talker rate=48000\n"
    "load-module module-remap-source master=feed_talker.monitor source_name=mic_talker\n"
    "load-module module-null-sink sink_name=talker_out rate=48000\n"
    "set-default-source mic_talker\n"
    "set-default-sink talker_out\n")


def roger_beep_ms(samples) -> int:
    """How many milliseconds of the roger beep's two tones the samples carry (140 ms at most);
    a speaker that runs dry now and then under load loses some of it."""
    return tone_ms(samples, ROGER_LOW_HZ, (ROGER_HIGH_HZ,)) + tone_ms(samples, ROGER_HIGH_HZ, (ROGER_LOW_HZ,))


@pytest.fixture
def stations():
    """Starts voice stations (on a sound server's env, else on the synthetic devices) and
    closes every one of them at the end."""
    started: list[Station] = []

    def start(sound_env: dict | None = None) -> Station:
        started.append(Station(BIN / "system_voice_station", sound_env=sound_env))
        return started[-1]

    try:
        yield start
    finally:
        for station in started:
            station.close()


@pytest.fixture
def steady_voice():
    """A sound server of the talker's own whose microphone hears a 440 Hz tone without a break
    for longer than a test takes: a talker that ends on the air ends in mid-voice."""
    server = PulseAudio(TALKER_DEVICES)
    feed = None
    try:
        feed = Feed(server.env, "talker")
        feed.play(0.5 * tone(60, VOICE_HZ))
        yield server
    finally:
        if feed is not None:
            feed.close()
        server.stop()


def join_talker(stations, service, room: str, sound_env: dict | None = None) -> Station:
    """A talker with its roger beep on."""
    talker = stations(sound_env)
    talker.join(service, room, "talker", FREQUENCY, roger=True)
    return talker


def join_listener(stations, service, room: str, sound) -> Station:
    """A listener on the sound server's radio_out, switched on."""
    listener = stations(sound.env)
    listener.join(service, room, "listener", FREQUENCY, roger=True)
    listener.send("enable 1")
    return listener


def hears_the_talker(listener: Station, room: str) -> None:
    listener.wait_speaker(room, "talker", lambda s: s is not None and s["f"] == str(FREQUENCY) and s["rb"] == "1")


def test_every_key_up_ends_in_a_tail_at_the_other_station(service, sound, stations):
    # A muted track's stream keeps delivering silent frames; the listener, on a real
    # speaker whose pace is not the stream's, must still drain the talker's voice and
    # play the tail (with the roger beep) after key-off.
    room = "r-" + uuid.uuid4().hex[:10]
    talker = join_talker(stations, service, room)
    listener = join_listener(stations, service, room, sound)
    hears_the_talker(listener, room)
    played = 0
    for round_ in range(20):
        talker.send("ptt 1")
        listener.wait_speaker(room, "talker", lambda s: s["key"] == "1" and int(s["samples"]) > 0)
        talker.send("ptt 0")
        wait_until(lambda: len(talker.events_named("transmitting 0")) > round_, what="key-off")
        try:
            # Played: the key is off and the tail no longer pending at an audible speaker.
            listener.wait_speaker(room, "talker", lambda s: s["key"] == "0" and s["tail"] == "0",
                                  timeout=3.0)
            played += 1
        except AssertionError:
            pass
    assert played >= 19, f"{played} of 20 key-ups gave a tail"


def test_a_station_that_ends_on_the_air_still_gives_its_tail(service, sound, stations, steady_voice):
    # The listener drops a departed station at once, tail and all: the talker's departure
    # must not overtake the end of its voice and the tail that follows it. Two talkers, one
    # after the other: a listener that happens to hold no voice at the end plays the tail at
    # once, before any departure.
    room = "r-" + uuid.uuid4().hex[:10]
    listener = join_listener(stations, service, room, sound)
    ear = Listener(sound.env, "radio_out.monitor")
    try:
        for _ in range(2):
            talker = join_talker(stations, service, room, steady_voice.env)
            hears_the_talker(listener, room)
            start = time.monotonic()
            talker.send("ptt 1")
            wait_until(lambda: tone_ms(ear.since(start)[0], VOICE_HZ, ()) >= 200, what="the talker's voice")
            talker.send("end")
            wait_until(lambda: (room, "talker") not in listener.speakers(), what="the talker's departure")
            wait_until(lambda: roger_beep_ms(ear.since(start)[0]) >= 40, timeout=10,
                       what="the roger beep after the talker's voice")
    finally:
        ear.close()
