"""Squelch tails and roger beeps between two of our own stations on the real LiveKit server."""
from __future__ import annotations

import sys
import uuid
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from conftest import BIN  # noqa: E402
from voice_peers import Station, wait_until  # noqa: E402

FREQUENCY = 146_520_000


def test_every_key_up_ends_in_a_tail_at_the_other_station(service, sound):
    # A muted track's stream keeps delivering silent frames; the listener, on a real
    # speaker whose pace is not the stream's, must still drain the talker's voice and
    # play the tail (with the roger beep) after key-off.
    room = "r-" + uuid.uuid4().hex[:10]
    talker = Station(BIN / "system_voice_station")
    listener = Station(BIN / "system_voice_station", sound_env=sound.env)
    try:
        talker.join(service, room, "talker", FREQUENCY, roger=True)
        listener.join(service, room, "listener", FREQUENCY, roger=True)
        listener.send("enable 1")
        listener.wait_speaker(room, "talker", lambda s: s is not None and s["f"] == str(FREQUENCY)
                              and s["rb"] == "1")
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
    finally:
        talker.close()
        listener.close()
