"""A talker who keys while the listener is still joining or subscribing to its track is
heard, and shown keyed."""
from __future__ import annotations

import sys
import time
import uuid
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from conftest import BIN  # noqa: E402
from voice_peers import KEY_ON, Peer, Station, room_token, wait_until  # noqa: E402

FREQUENCY = 146_520_000


def heard_keyed(s) -> bool:
    return s is not None and s["key"] == "1" and int(s["samples"]) > 0


def what_the_listener_said(listener: Station, talker: Station) -> str:
    return (f"the listener printed {listener.seen[-12:]}, its events {listener.event_list()[-6:]}, "
            f"its errors {''.join(listener.stderr[-20:])!r}; the talker's events {talker.event_list()[-6:]}")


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
                listener.wait_speaker(room, "talker", heard_keyed, timeout=10.0)
            except AssertionError as error:
                raise AssertionError(f"keyed {delay:.2f} s after the listener joined: {error}; "
                                     f"{what_the_listener_said(listener, talker)}") from None
            talker.send("ptt 0")
            for station in (talker, listener):
                station.send(f"disconnect {room}")
    finally:
        talker.close()
        listener.close()


def test_a_listener_who_joins_during_a_transmission_hears_it_keyed(service, sound):
    # The talker's key-on message left before the listener was in the room; only the
    # talker's open track tells the listener that it is keyed.
    room = "r-" + uuid.uuid4().hex[:10]
    talker = Station(BIN / "system_voice_station")
    listener = Station(BIN / "system_voice_station", sound_env=sound.env)
    witness = None
    try:
        talker.join(service, room, "talker", FREQUENCY, roger=True)
        token, url = room_token(service, f"sess-witness-{room}", "witness", room)
        witness = Peer(url, token)
        wait_until(lambda: witness.remote_track("talker") is not None, what="the talker's track at the witness")
        talker.send("ptt 1")
        witness.wait("data", lambda d: d == ("talker", KEY_ON))
        witness.wait("unmuted", lambda d: d[0] == "talker")

        listener.send("enable 1")
        listener.join(service, room, "listener", FREQUENCY, roger=True)
        try:
            listener.wait_speaker(room, "talker", heard_keyed, timeout=10.0)
        except AssertionError as error:
            raise AssertionError(f"{error}; {what_the_listener_said(listener, talker)}") from None

        # Its end is the end of any transmission: the key goes off and the tail plays.
        talker.send("ptt 0")
        listener.wait_speaker(room, "talker", lambda s: s["key"] == "0" and s["tail"] == "0", timeout=10.0)
    finally:
        if witness is not None:
            witness.close()
        talker.close()
        listener.close()
