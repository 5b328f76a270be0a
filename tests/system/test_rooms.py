"""The voice hub against the real LiveKit server, with a second real client in the room."""
from __future__ import annotations

import socket
import sys
import time
import uuid
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

import stack  # noqa: E402
from conftest import BIN  # noqa: E402
from signal_proxy import SignalProxy  # noqa: E402
from voice_peers import KEY_OFF, KEY_ON, Peer, Station, room_token, wait_until  # noqa: E402

STATION = "station-1"


def fresh_room() -> str:
    return "r-" + uuid.uuid4().hex[:10]


@pytest.fixture
def station():
    s = Station(BIN / "system_voice_station")
    yield s
    s.close()


@pytest.fixture
def peers():
    made: list[Peer] = []

    def make(service, room: str, identity: str = "peer-1") -> Peer:
        token, url = room_token(service, f"sess-{identity}-{room}", identity, room)
        peer = Peer(url, token)
        made.append(peer)
        return peer

    yield make
    for p in made:
        p.close()


def connect(station: Station, service, room: str, name: str | None = None, listen: bool = False):
    token, url = room_token(service, f"sess-station-{room}", STATION, room, listen)
    station.send(f"connect {name or room} {url} {token}")


def transmit_room_and_another(station: Station, service, room: str, other: str, peer: Peer) -> None:
    """Connects the station to both rooms, `room` as its transmit room, and returns once the
    peer in `room` sees the station's track."""
    station.send(f"active {room}")
    connect(station, service, room)
    connect(station, service, other)
    station.wait_event(f"connected {room}")
    station.wait_event(f"connected {other}")
    wait_until(lambda: peer.remote_track(STATION), what="radio track")


def transmit_through(proxy: SignalProxy, station: Station, service, room: str, peer: Peer) -> None:
    """Makes `room` the station's transmit channel, joined through `proxy`, with its first
    attributes seen by the peer."""
    token, _ = room_token(service, f"sess-station-{room}", STATION, room)
    station.send("attrs 146520000 1")
    station.send(f"active {room}")
    station.send(f"connect {room} {proxy.url} {token}")
    station.wait_event(f"connected {room}")
    wait_until(lambda: peer.remote_attributes(STATION) == {"f": "146520000", "rb": "1"}, what="attributes")


def key_data(peer: Peer, after: int = 0):
    return [e for e in peer.events("data") if e[0] >= after and e[2][0] == STATION]


def test_push_to_talk_keys_the_published_track(service, station, peers):
    room = fresh_room()
    peer = peers(service, room)
    station.send(f"active {room}")
    connect(station, service, room)
    station.wait_event(f"connected {room}")

    # The track is published right after joining (Activate was queued first), muted.
    wait_until(lambda: peer.remote_track(STATION), what="radio track at the peer")
    wait_until(lambda: peer.remote_track(STATION).muted, what="track muted")

    pressed = station.send("ptt 1")
    station.wait_event("transmitting 1")
    # Key-on is sent before the unmute; the two travel different paths (data channel,
    # signalling), so the peer may see them in either order.
    peer.wait("data", lambda d: d == (STATION, KEY_ON), after=pressed)
    peer.wait("unmuted", lambda d: d == (STATION, "radio"), after=pressed)

    released = station.send("ptt 0")
    off_event = station.wait_event("transmitting 0")
    assert off_event - released >= 140_000_000, "transmission lasts 150 ms past the release"
    muted = peer.wait("muted", lambda d: d == (STATION, "radio"), after=released)
    peer.wait("data", lambda d: d == (STATION, KEY_OFF), after=released)
    # The mute travels by signalling and the key-off by data channel, so the peer may
    # see them in either order; the station's own order is checked in the unit tests.
    assert muted[0] - released >= 140_000_000
    assert [e[2][1] for e in key_data(peer)] == [KEY_ON, KEY_OFF]
    assert station.events_named("transmitting 1") and len(station.events_named("transmitting 0")) == 1


def test_press_release_press_within_the_hold_sends_no_key_off(service, station, peers):
    room = fresh_room()
    peer = peers(service, room)
    station.send(f"active {room}")
    connect(station, service, room)
    station.wait_event(f"connected {room}")
    wait_until(lambda: peer.remote_track(STATION), what="radio track")

    start = station.send("ptt 1")
    peer.wait("unmuted", lambda d: d[0] == STATION, after=start)
    station.send("ptt 0")
    station.send("ptt 1")
    time.sleep(1.0)
    assert [e[2][1] for e in key_data(peer, start)] == [KEY_ON]
    assert not [e for e in peer.events("muted") if e[0] >= start]
    assert len(station.events_named("transmitting 1")) == 1
    assert not station.events_named("transmitting 0")

    released = station.send("ptt 0")
    peer.wait("data", lambda d: d == (STATION, KEY_OFF), after=released)
    assert [e[2][1] for e in key_data(peer, start)] == [KEY_ON, KEY_OFF]


def test_attributes_follow_the_transmit_channel_and_change_only(service, station, peers):
    room_a, room_b = fresh_room(), fresh_room()
    peer_a = peers(service, room_a, "peer-a")
    peer_b = peers(service, room_b, "peer-b")
    station.send("attrs 146520000 1")
    station.send(f"active {room_a}")
    connect(station, service, room_a)
    connect(station, service, room_b)
    station.wait_event(f"connected {room_a}")
    station.wait_event(f"connected {room_b}")

    # The transmit channel publishes the stored attributes when it is activated.
    wait_until(lambda: peer_a.remote_attributes(STATION) == {"f": "146520000", "rb": "1"}, what="attributes in A")
    time.sleep(1.0)
    assert not peer_b.remote_attributes(STATION), "only the transmit channel publishes attributes"
    changes_before = len([e for e in peer_a.events("attributes") if e[2][0] == STATION])

    # A change that repeats the map sends nothing: the next change is the next event
    # in A's ordered signalling, with nothing before it.
    station.send("attrs 146520000 1")
    station.send("attrs 446006250 0")
    wait_until(lambda: peer_a.remote_attributes(STATION) == {"f": "446006250", "rb": "0"}, what="new attributes")
    changes = [e for e in peer_a.events("attributes") if e[2][0] == STATION]
    assert len(changes) == changes_before + 1

    assert not peer_b.remote_attributes(STATION)

    # Moving the transmit channel publishes the map in the new room; the old keeps its copy.
    station.send(f"active {room_b}")
    wait_until(lambda: peer_b.remote_attributes(STATION) == {"f": "446006250", "rb": "0"}, what="attributes in B")
    station.send("attrs 147000000 1")
    wait_until(lambda: peer_b.remote_attributes(STATION) == {"f": "147000000", "rb": "1"}, what="B follows")
    time.sleep(0.5)
    assert peer_a.remote_attributes(STATION) == {"f": "446006250", "rb": "0"}


def test_an_unanswered_attribute_update_holds_up_no_key_message_or_mute(service, livekit, station, peers):
    """The server's answers to the station are held back on their way: the attribute update
    reaches the server, and the peer, but its confirmation does not reach the station (as when
    the client library waits out its request time-out for an answer it already had)."""
    room = fresh_room()
    peer = peers(service, room)
    proxy = SignalProxy(livekit.port)
    try:
        transmit_through(proxy, station, service, room, peer)
        wait_until(lambda: peer.remote_track(STATION), what="radio track")

        proxy.hold()
        changed = station.send("attrs 146520000 0")  # the roger beep switched off
        peer.wait("attributes", lambda d: d == (STATION, {"f": "146520000", "rb": "0"}), after=changed)
        # Two more changes while that one is unanswered: the later replaces the earlier.
        station.send("attrs 146525000 0")
        station.send("attrs 146530000 1")
        pressed = station.send("ptt 1")
        peer.wait("data", lambda d: d == (STATION, KEY_ON), after=pressed)
        peer.wait("unmuted", lambda d: d == (STATION, "radio"), after=pressed)
        released = station.send("ptt 0")
        peer.wait("data", lambda d: d == (STATION, KEY_OFF), after=released)
        peer.wait("muted", lambda d: d == (STATION, "radio"), after=released)
        # All four went out while the update was still in flight: it has not ended (the client
        # library gives up on it after its time-out, which counts as a failed room operation),
        # and no later map has been sent.
        assert station.room_failures() == 0
        assert [e[2][1] for e in peer.events("attributes") if e[0] >= changed and e[2][0] == STATION] == [
            {"f": "146520000", "rb": "0"}]
        assert [e[2][1] for e in key_data(peer, changed)] == [KEY_ON, KEY_OFF]

        # Once the update has its answer, the latest map follows it; the one between never goes.
        proxy.release()
        wait_until(lambda: peer.remote_attributes(STATION) == {"f": "146530000", "rb": "1"}, what="latest attributes")
        assert [e[2][1] for e in peer.events("attributes") if e[0] >= changed and e[2][0] == STATION] == [
            {"f": "146520000", "rb": "0"}, {"f": "146530000", "rb": "1"}]
    finally:
        proxy.close()


def test_a_lost_answer_holds_up_no_later_attribute_map(service, livekit, station, peers):
    """The server's answers to the station's requests are lost on their way, and only they: as
    when the client library misses an answer that came before it began to wait for one, and
    waits out its request time-out (5 s) instead. The server has reported the station's new
    map to the station by then, and that lets the latest map go out at once."""
    room = fresh_room()
    peer = peers(service, room)
    proxy = SignalProxy(livekit.port)
    try:
        transmit_through(proxy, station, service, room, peer)

        proxy.lose_answers()
        changed = station.send("attrs 146525000 1")
        peer.wait("attributes", lambda d: d == (STATION, {"f": "146525000", "rb": "1"}), after=changed)
        station.send("attrs 146530000 1")
        station.send("attrs 146535000 0")
        wait_until(lambda: peer.remote_attributes(STATION) == {"f": "146535000", "rb": "0"}, what="latest attributes")
        # The latest map went out before the first lost answer's time-out ended that update,
        # which would have counted as a failed room operation; and the time-outs of updates
        # that have landed count for nothing.
        assert station.room_failures() == 0
    finally:
        proxy.close()


def test_ending_while_transmitting_sends_the_key_off_and_leaves_before_the_process_ends(service, station, peers):
    room, other = fresh_room(), fresh_room()
    peer = peers(service, room)
    other_peer = peers(service, other, "peer-2")
    transmit_room_and_another(station, service, room, other, peer)
    other_peer.wait("joined", lambda d: d == STATION)
    pressed = station.send("ptt 1")
    peer.wait("unmuted", lambda d: d == (STATION, "radio"), after=pressed)

    # The station ends the way the radio program does: shutdown, then the process ends at once.
    ended = station.send("end")
    assert station.proc.wait(timeout=30) == 0
    # Well before the media server would time the station out (about 20 s).
    peer.wait("data", lambda d: d == (STATION, KEY_OFF), after=ended, timeout=10)
    peer.wait("muted", lambda d: d == (STATION, "radio"), after=ended, timeout=10)
    peer.wait("left", lambda d: d == STATION, after=ended, timeout=10)
    other_peer.wait("left", lambda d: d == STATION, after=ended, timeout=10)


def test_a_server_that_never_answers_holds_the_end_only_a_bounded_time(station):
    """A join in flight at a server that accepts and never answers would take the client
    library about half a minute to give up; ending waits for it a short while only."""
    with socket.create_server(("127.0.0.1", 0)) as silent:
        room = fresh_room()
        station.send(f"connect {room} ws://127.0.0.1:{silent.getsockname()[1]} token")
        held, _ = silent.accept()
        started = time.monotonic()
        station.write("end")
        assert station.proc.wait(timeout=30) == 0
        took = time.monotonic() - started
        print(f"ended {took:.2f} s after the request")
        assert took < 10
        held.close()


def test_peer_attributes_key_messages_and_mutes_reach_the_mixer(service, station, peers):
    room = fresh_room()
    connect(station, service, room)
    station.wait_event(f"connected {room}")
    peer = peers(service, room, "peer-x")
    peer.publish_track()
    peer.set_attributes({"f": "+146520000", "rb": "1"})
    station.wait_speaker(room, "peer-x", lambda s: s and s["f"] == "146520000" and s["rb"] == "1")

    peer.set_attributes({"f": "146520000.0", "rb": "true"})
    station.wait_speaker(room, "peer-x", lambda s: s and s["f"] == "none" and s["rb"] == "0")
    peer.set_attributes({"f": "146520000", "rb": "1"})
    station.wait_speaker(room, "peer-x", lambda s: s and s["f"] == "146520000")

    cases = [
        ('{"on":true,"t":"key"}', True, "", "1"),   # members in the other order
        ('{"t":"key","on":false}', True, "", "0"),
        ('{"t":"key","on":true}', True, "radio", "1"),  # on a topic
        ('{"t":"key","on":false}', False, "", "0"),  # lossy
        ('{"t":"key","on":true}', False, "x", "1"),
        ('{"t":"key"}', True, "", "1"),  # not a key message: unchanged
    ]
    for text, reliable, topic, want in cases:
        peer.send_data(text, reliable=reliable, topic=topic)
        station.wait_speaker(room, "peer-x", lambda s: s and s["key"] == want)

    # The peer's voice reaches the mixer under this connection's track key (once the
    # station has subscribed to the track).
    def voice_arrived():
        peer.send_tone(200)
        return station.speakers().get((room, "peer-x"), {}).get("track", "-").startswith("1:TR_")
    wait_until(voice_arrived, timeout=20, what="peer voice in the mixer")

    # A track mute while keyed acts as a key-off with a squelch tail; unmuting does nothing.
    peer.mute(False)
    time.sleep(0.3)
    peer.mute(True)
    station.wait_speaker(room, "peer-x", lambda s: s and s["key"] == "0")
    peer.mute(False)
    time.sleep(0.5)
    assert station.speakers()[(room, "peer-x")]["key"] == "0"

    # The peer leaving removes its speaker.
    peer.close()
    try:
        wait_until(lambda: (room, "peer-x") not in station.speakers(), what="speaker removed")
    except AssertionError:
        raise AssertionError(f"speakers {station.speakers()}")


def test_activating_again_keeps_one_track_and_rekeys(service, station, peers):
    room_a, room_b = fresh_room(), fresh_room()
    peer = peers(service, room_a)
    station.send("attrs 146520000 0")
    transmit_room_and_another(station, service, room_a, room_b, peer)

    start = station.send("ptt 1")
    peer.wait("data", lambda d: d == (STATION, KEY_ON), after=start)
    # Hand the key to B and back: A is unkeyed, then activated again while transmitting.
    moved = station.send(f"active {room_b}")
    peer.wait("data", lambda d: d == (STATION, KEY_OFF), after=moved)
    back = station.send(f"active {room_a}")
    peer.wait("data", lambda d: d == (STATION, KEY_ON), after=back)
    peer.wait("unmuted", lambda d: d == (STATION, "radio"), after=back)
    assert peer.remote_track_names(STATION) == ["radio"], "one published track"
    station.send("ptt 0")
    peer.wait("data", lambda d: d == (STATION, KEY_OFF), after=back)


def test_without_publish_right_nothing_is_sent(service, station, peers):
    room = fresh_room()
    peer = peers(service, room)
    station.send("attrs 146520000 1")
    station.send(f"active {room}")
    connect(station, service, room, listen=True)
    station.wait_event(f"connected {room}")
    peer.wait("joined", lambda d: d == STATION)
    start = station.send("ptt 1")
    station.wait_event("transmitting 1")
    time.sleep(1.0)
    station.send("ptt 0")
    station.wait_event("transmitting 0")
    time.sleep(0.5)
    assert not key_data(peer, start)
    assert peer.remote_track_names(STATION) == []
    assert not peer.remote_attributes(STATION)


def test_bad_token_fails_once(service, station):
    room = fresh_room()
    _, url = room_token(service, "sess-any", STATION, room)
    station.send(f"connect {room} {url} not-a-token")
    station.wait_event(f"failed {room}")
    station.send(f"settled {room}")
    assert len(station.events_named(f"failed {room}")) == 1
    assert not station.events_named(f"connected {room}")
    station.send("channels")
    assert station.expect(r"^channels").group(0) == "channels"


def test_a_task_that_fails_ends_like_a_failed_connection(service, station):
    room = fresh_room()
    station.send("throw-on-connected 1")
    connect(station, service, room)
    station.wait_event(f"connected {room}")
    # The error that ended the task removes the entry and is reported once.
    station.wait_event(f"failed {room}")
    station.send("channels")
    assert station.expect(r"^channels").group(0) == "channels"
    station.send(f"settled {room}")
    assert len(station.events_named(f"failed {room}")) == 1
    assert not station.events_named(f"closed {room}")


def test_connect_twice_ends_the_first_silently(service, station, peers):
    room = fresh_room()
    peer = peers(service, room)
    connect(station, service, room)
    station.wait_event(f"connected {room}")
    connect(station, service, room)
    wait_until(lambda: len(station.events_named(f"connected {room}")) == 2, what="second connection")
    station.send(f"settled {room}")  # the first connection's task has ended
    assert not station.events_named(f"closed {room}")
    assert not station.events_named(f"failed {room}")

    # The second connection works: it becomes the transmit channel and keys.
    station.send(f"active {room}")
    wait_until(lambda: peer.remote_track(STATION), what="track of the second connection")
    start = station.send("ptt 1")
    peer.wait("data", lambda d: d == (STATION, KEY_ON), after=start)
    station.send("ptt 0")


def test_disconnect_removes_the_channel_silently(service, station, peers):
    room = fresh_room()
    peer = peers(service, room)
    connect(station, service, room)
    station.wait_event(f"connected {room}")
    peer.wait("joined", lambda d: d == STATION)
    station.send(f"disconnect {room}")
    peer.wait("left", lambda d: d == STATION)
    station.send(f"settled {room}")
    assert not station.events_named(f"closed {room}")


def test_server_killed_mid_session_closes_once(service, station):
    private = stack.LiveKit()
    try:
        room = fresh_room()
        token, _ = room_token(service, "sess-private", STATION, room)
        station.send(f"connect {room} {private.url} {token}")
        station.wait_event(f"connected {room}")
        private.kill()
        station.wait_event(f"closed {room}", timeout=120)
        station.send(f"settled {room}")
        assert len(station.events_named(f"closed {room}")) == 1
        assert not station.events_named(f"failed {room}")
        station.send("channels")
        assert station.expect(r"^channels").group(0) == "channels"
    finally:
        private.stop()
