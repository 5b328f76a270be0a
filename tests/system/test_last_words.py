"""The end of a transmission that is still on its way when the talker's mute arrives is
heard: a listener's jitter buffer holds the last tens, on a busy machine hundreds, of
milliseconds of the voice when the room reports the talker's track muted."""
from __future__ import annotations

import sys
import time
import uuid
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))

from conftest import BIN  # noqa: E402
from radio_desk import Listener, tone, tone_ms  # noqa: E402
from voice_peers import KEY_OFF, KEY_ON, Peer, Station, room_token  # noqa: E402

FREQUENCY = 146_520_000


def test_the_last_words_on_their_way_at_the_mute_are_heard(service, sound):
    room = "r-" + uuid.uuid4().hex[:10]
    listener = Station(BIN / "system_voice_station", sound_env=sound.env)
    talker = None
    ear = None
    try:
        listener.join(service, room, "listener", FREQUENCY, roger=False)
        listener.send("enable 1")
        token, url = room_token(service, f"sess-talker-{room}", "talker", room)
        talker = Peer(url, token)
        talker.set_attributes({"f": str(FREQUENCY), "rb": "0"})
        talker.publish_track(queue_size_ms=0)
        listener.wait_speaker(room, "talker", lambda s: s is not None and s["f"] == str(FREQUENCY)
                              and s["track"] != "-")
        ear = Listener(sound.env, "radio_out.monitor")
        start = time.monotonic()
        talker.send_data(KEY_ON)
        # Two seconds at 440 Hz, then the last words at 880 Hz; sent in bursts of 200 ms,
        # the listener's jitter buffer holds more than a burst when the mute comes.
        words = np.concatenate([tone(2.0, 440), tone(0.3, 880)])
        talker.send_samples((8000 * words).astype(np.int16), burst_ms=200)
        talker.mute(True)
        talker.send_data(KEY_OFF)
        listener.wait_speaker(room, "talker", lambda s: s["key"] == "0" and s["tail"] == "0")
        heard = ear.until(start, time.monotonic() + 0.5)
        first_words = tone_ms(heard, 440, (880,))
        last_words = tone_ms(heard, 880, (440,))
        assert first_words >= 1000, f"heard {first_words} ms of the first two seconds of words"
        assert last_words >= 240, f"heard {last_words} ms of the last 300 ms of words"
    finally:
        if ear is not None:
            ear.close()
        if talker is not None:
            talker.close()
        listener.close()
