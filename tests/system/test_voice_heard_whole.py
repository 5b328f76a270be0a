"""A transmission is heard whole by one of our stations: its last words, still on their
way when the talker's mute arrives, and, at a speaker that started late, every syllable
after it. The talker is a second real client whose every word the test chooses."""
from __future__ import annotations

import sys
import threading
import time
import uuid
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from conftest import BIN  # noqa: E402
from radio_desk import RATE, Listener, tone, tone_ms  # noqa: E402
from sound_server import PulseAudio  # noqa: E402
from voice_peers import KEY_OFF, KEY_ON, Peer, Station, room_token  # noqa: E402

FREQUENCY = 146_520_000


@dataclass
class Link:
    """A talker and one of our stations listening to it on the sound server's radio_out,
    recorded by `ear`."""
    room: str
    listener: Station
    talker: Peer
    ear: Listener
    sound: PulseAudio

    def key_up(self) -> float:
        """Sends the key-on message; gives the time from which to read the ear."""
        start = time.monotonic()
        self.talker.send_data(KEY_ON)
        return start

    def key_down_and_listen(self, start: float) -> np.ndarray:
        """Mutes the talker and sends the key-off message, as our stations do; gives what
        the listener's speaker played from `start` until half a second after its tail."""
        self.talker.mute(True)
        self.talker.send_data(KEY_OFF)
        self.listener.wait_speaker(self.room, "talker", lambda s: s["key"] == "0" and s["tail"] == "0")
        return self.ear.until(start, time.monotonic() + 0.5)


@pytest.fixture
def link(service, sound):
    room = "r-" + uuid.uuid4().hex[:10]
    listener = Station(BIN / "system_voice_station", sound_env=sound.env)
    talker = ear = None
    try:
        listener.join(service, room, "listener", FREQUENCY, roger=False)
        listener.send("enable 1")
        token, url = room_token(service, f"sess-talker-{room}", "talker", room)
        talker = Peer(url, token)
        talker.set_attributes({"f": str(FREQUENCY), "rb": "0"})
        # Without a queue in the source the frames leave as the talker captures them.
        talker.publish_track(queue_size_ms=0)
        listener.wait_speaker(room, "talker", lambda s: s is not None and s["f"] == str(FREQUENCY)
                              and s["track"] != "-")
        ear = Listener(sound.env, "radio_out.monitor")
        yield Link(room, listener, talker, ear, sound)
    finally:
        if ear is not None:
            ear.close()
        if talker is not None:
            talker.close()
        listener.close()


def test_the_last_words_on_their_way_at_the_mute_are_heard(link):
    # The listener's jitter buffer holds the end of the voice when the room reports the
    # talker's track muted: tens of milliseconds, hundreds on a busy machine. Sent in
    # bursts of 200 ms, it holds more than a burst.
    start = link.key_up()
    words = np.concatenate([tone(2.0, 440), tone(0.3, 880)])
    link.talker.send_samples((8000 * words).astype(np.int16), burst_ms=200)
    heard = link.key_down_and_listen(start)
    first_words = tone_ms(heard, 440, (880,))
    last_words = tone_ms(heard, 880, (440,))
    assert first_words >= 500, f"heard {first_words} ms of the first two seconds of words"
    assert last_words >= 240, f"heard {last_words} ms of the last 300 ms of words"


def test_a_speaker_that_starts_late_hears_every_syllable_after_it(link):
    # Syllables of 150 ms, each on a pitch of its own, with pauses of 50 ms after them.
    # The speaker stands still while the talker begins, so its queue fills to its bound;
    # the surplus must go in the pauses.
    pitches = [400.0 + 100.0 * n for n in range(15)]
    pause = np.zeros(RATE // 20)
    syllables = np.concatenate([np.concatenate([tone(0.15, hz), pause]) for hz in pitches])
    link.sound.pactl("suspend-sink", "radio_out", "1")
    start = link.key_up()
    sender = threading.Thread(target=link.talker.send_samples, args=((8000 * syllables).astype(np.int16),))
    sender.start()
    link.listener.wait_speaker(link.room, "talker", lambda s: int(s["samples"]) >= 9000)
    link.sound.pactl("suspend-sink", "radio_out", "0")
    sender.join()
    heard = link.key_down_and_listen(start)
    ms = [tone_ms(heard, hz, tuple(f for f in (hz - 100, hz + 100) if f in pitches)) for hz in pitches]
    # Those that came while the speaker stood still went at the queue's bound; the first
    # one heard may have lost its start there.
    after = [n for n, m in enumerate(ms) if m > 0]
    assert after and after[-1] == len(pitches) - 1, f"syllables heard (ms): {ms}"
    assert all(ms[n] >= 100 for n in range(after[0] + 1, len(pitches))), f"syllables heard (ms): {ms}"
