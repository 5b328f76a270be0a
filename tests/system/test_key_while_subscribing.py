"""A talker who keys while the listener is still subscribing to its track is heard."""
from __future__ import annotations

import sys
import time
import uuid
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from conftest import BIN  # noqa: E402
from voice_peers import Station  # noqa: E402

FREQUENCY = 146_520_000


def test_a_key_up_racing_the_subscription_still_opens_the_track(service, sound):
    # The listener learns of the talker's muted track when it joins and subscribes
    # to it a moment later; the talker keys (and unmutes) inside that moment.
    talker = Station(BIN / "system_voice_station")
    listener = Station(BIN / "system_voice_station", sound_env=sound.env)
    try:
        listener.send("enable 1")
        # Every 20 ms from the moment the listener is in the room to past its subscription.
        for delay in (n * 0.02 for n in range(15)):
            room = "r-" + uuid.uuid4().hex[:10]
            talker.join(service, room, "talker", FREQUENCY, roger=True)
            listener.join(service, room, "listener", FREQUENCY, roger=True)
            time.sleep(delay)
            talker.send("ptt 1")
            try:
                listener.wait_speaker(room, "talker", lambda s: s is not None and s["key"] == "1"
                                      and int(s["samples"]) > 0, timeout=10.0)
            except AssertionError as error:
                said = "".join(listener.stderr[-20:])
                raise AssertionError(f"keyed {delay:.2f} s after the listener joined: {error}; "
                                     f"the listener said: {said}") from None
            talker.send("ptt 0")
            for station in (talker, listener):
                station.send(f"disconnect {room}")
    finally:
        talker.close()
        listener.close()
