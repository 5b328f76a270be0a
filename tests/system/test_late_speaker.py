"""A listener whose speaker starts late hears every syllable after it: the voice queued
meanwhile is caught up in the pauses between syllables, not in the middle of one."""
from __future__ import annotations

import sys
import threading
import time
import uuid
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))

from conftest import BIN  # noqa: E402
from radio_desk import RATE, Listener, tone, tone_ms  # noqa: E402
from voice_peers import KEY_OFF, KEY_ON, Peer, Station, room_token  # noqa: E402

FREQUENCY = 146_520_000
# Syllables of 150 ms, each on a pitch of its own, with pauses of 50 ms after them.
PITCHES = [400.0 + 100.0 * n for n in range(15)]


def syllables() -> np.ndarray:
    pause = np.zeros(RATE // 20)
    return np.concatenate([np.concatenate([tone(0.15, hz), pause]) for hz in PITCHES])


def test_a_speaker_that_starts_late_hears_every_syllable_after_it(service, sound):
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
        # The speaker stands still while the talker begins: its queue fills to its bound.
        sound.pactl("suspend-sink", "radio_out", "1")
        talker.send_data(KEY_ON)
        sender = threading.Thread(target=talker.send_samples, args=((8000 * syllables()).astype(np.int16),))
        sender.start()
        listener.wait_speaker(room, "talker", lambda s: int(s["samples"]) >= 9000)
        sound.pactl("suspend-sink", "radio_out", "0")
        sender.join()
        talker.mute(True)
        talker.send_data(KEY_OFF)
        listener.wait_speaker(room, "talker", lambda s: s["key"] == "0" and s["tail"] == "0")
        heard = ear.until(start, time.monotonic() + 0.5)
        ms = [tone_ms(heard, hz, tuple(f for f in (hz - 100, hz + 100) if f in PITCHES)) for hz in PITCHES]
        # Those that came while the speaker stood still went at the queue's bound; the
        # first one heard may have lost its start there.
        after = [n for n, m in enumerate(ms) if m > 0]
        assert after and after[-1] == len(PITCHES) - 1, f"syllables heard (ms): {ms}"
        assert all(ms[n] >= 100 for n in range(after[0] + 1, len(PITCHES))), f"syllables heard (ms): {ms}"
    finally:
        if ear is not None:
            ear.close()
        if talker is not None:
            talker.close()
        listener.close()
