"""Helpers for the voice system tests: the native station program and a second
real LiveKit client (the Python SDK) in the same room."""
from __future__ import annotations

import asyncio
import json
import os
import threading
import time
import urllib.request
from pathlib import Path

from livekit import rtc

from line_program import LineProgram

KEY_ON = '{"t":"key","on":true}'
KEY_OFF = '{"t":"key","on":false}'


def room_token(service, session: str, identity: str, room: str, listen: bool = False) -> tuple[str, str]:
    """A real room token from the dev service for a session added under `identity`;
    a listen token carries no right to publish."""
    service.control(sessions={session: {"identity": identity, "allowed": True, "reason": None}})
    req = urllib.request.Request(f"{service.base}/api/radio/token?room={room}&listen={int(listen)}",
                                 headers={"Authorization": f"Bearer {session}"})
    with urllib.request.urlopen(req, timeout=5) as r:
        answer = json.loads(r.read())
    return answer["token"], answer["url"]


class Station(LineProgram):
    """build/bin/system_voice_station, driven line by line."""

    def __init__(self, binary: Path, sound_env: dict | None = None):
        """With sound_env (a PulseAudio server's env) the station opens that server's
        devices; without, the synthetic ones."""
        env = dict(os.environ, MV_VOICE_FAKE="1")
        if sound_env is not None:
            env.pop("MV_VOICE_FAKE")
            env.update(sound_env)
        self.events: list[str] = []
        self._events_lock = threading.Lock()
        super().__init__([str(binary)], env)
        self.expect(r"^ready$", 20)

    def on_line(self, line: str) -> None:
        if line.startswith("event "):
            with self._events_lock:
                self.events.append(line)

    def describe(self) -> str:
        return f"events {self.event_list()}; stderr {''.join(self.stderr)[-2000:]}"

    def send(self, line: str) -> int:
        """Sends a command, waits for its answer, returns the time the call began (ns)."""
        word = line.split()[0]
        self.write(line)
        if word in ("channels", "state", "speakers"):
            return 0
        m = self.expect(rf"^ok {word} at=(\d+)$")
        return int(m.group(1))

    def room_failures(self) -> int:
        """How many room operations have failed so far (the hub's diagnostics count)."""
        self.write("failures")
        return int(self.expect(r"^failures room-operation=(\d+)$").group(1))

    def join(self, service, room: str, identity: str, frequency: int, roger: bool) -> None:
        """Announces `frequency` and the roger beep, makes `room` the one to transmit
        on and connects to it with a token of its own; returns once connected."""
        token, url = room_token(service, f"sess-{identity}-{room}", identity, room)
        self.send(f"attrs {frequency} {int(roger)}")
        self.send(f"active {room}")
        self.send(f"connect {room} {url} {token}")
        self.wait_event(f"connected {room}")

    def wait_event(self, text: str, timeout: float = 30.0) -> int:
        """Waits until `event TEXT` has been printed; returns its time (ns)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for e in self.event_list():
                if e.startswith(f"event {text} at="):
                    return int(e.rsplit("=", 1)[1])
            time.sleep(0.02)
        raise AssertionError(f"no event {text!r} within {timeout} s; events {self.event_list()}")

    def event_list(self) -> list[str]:
        with self._events_lock:
            return list(self.events)

    def events_named(self, text: str) -> list[str]:
        return [e for e in self.event_list() if e.startswith(f"event {text} at=")]

    def speakers(self) -> dict[tuple[str, str], dict[str, str]]:
        self.send("speakers")
        out: dict[tuple[str, str], dict[str, str]] = {}
        while True:
            line = self.expect(r"^(speaker .*|active .*|end speakers)$").group(0)
            if line == "end speakers":
                return out
            if line.startswith("speaker "):
                parts = line.split()
                out[(parts[1], parts[2])] = dict(p.split("=", 1) for p in parts[3:])

    def wait_speaker(self, room: str, identity: str, check, timeout: float = 15.0):
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            last = self.speakers().get((room, identity))
            if check(last):
                return last
            time.sleep(0.05)
        raise AssertionError(f"speaker {room}/{identity} never matched; last {last}")


class Peer:
    """A second real client in one room, with its own asyncio loop on a thread. Every
    room event it sees is kept as (monotonic ns, kind, details)."""

    def __init__(self, url: str, token: str):
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()
        self.seen: list[tuple[int, str, object]] = []
        self.lock = threading.Lock()
        self.room: rtc.Room | None = None
        self.track: rtc.LocalAudioTrack | None = None
        self.call(self._connect(url, token), 20)

    def call(self, coro, timeout: float = 10.0):
        return asyncio.run_coroutine_threadsafe(coro, self.loop).result(timeout)

    def _note(self, kind: str, details):
        with self.lock:
            self.seen.append((time.monotonic_ns(), kind, details))

    async def _connect(self, url: str, token: str):
        self.room = rtc.Room(loop=self.loop)
        room = self.room

        @room.on("data_received")
        def _data(packet: rtc.DataPacket):
            who = packet.participant.identity if packet.participant else None
            self._note("data", (who, packet.data.decode("utf-8", "replace")))

        @room.on("track_muted")
        def _muted(participant, publication):
            self._note("muted", (participant.identity, publication.name))

        @room.on("track_unmuted")
        def _unmuted(participant, publication):
            self._note("unmuted", (participant.identity, publication.name))

        @room.on("track_published")
        def _published(publication, participant):
            self._note("published", (participant.identity, publication.name, publication.muted))

        @room.on("participant_attributes_changed")
        def _attrs(changed, participant):
            self._note("attributes", (participant.identity, dict(participant.attributes)))

        @room.on("participant_connected")
        def _joined(participant):
            self._note("joined", participant.identity)

        @room.on("participant_disconnected")
        def _left(participant):
            self._note("left", participant.identity)

        await room.connect(url, token)

    def events(self, kind: str | None = None) -> list[tuple[int, str, object]]:
        with self.lock:
            return [e for e in self.seen if kind is None or e[1] == kind]

    def wait(self, kind: str, match=lambda d: True, timeout: float = 15.0, after: int = 0):
        """The first event of `kind` (seen after time `after`) whose details match."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for e in self.events(kind):
                if e[0] >= after and match(e[2]):
                    return e
            time.sleep(0.01)
        raise AssertionError(f"peer saw no {kind} event matching within {timeout} s; saw {self.events()}")

    def remote_track(self, identity: str, name: str = "radio"):
        async def find():
            p = self.room.remote_participants.get(identity)
            if p is None:
                return None
            for pub in p.track_publications.values():
                if pub.name == name:
                    return pub
            return None
        return self.call(find())

    def remote_track_names(self, identity: str) -> list[str]:
        async def find():
            p = self.room.remote_participants.get(identity)
            return [] if p is None else [pub.name for pub in p.track_publications.values()]
        return self.call(find())

    def remote_attributes(self, identity: str) -> dict | None:
        async def find():
            p = self.room.remote_participants.get(identity)
            return None if p is None else dict(p.attributes)
        return self.call(find())

    def send_data(self, text: str, reliable: bool = True, topic: str = ""):
        self.call(self.room.local_participant.publish_data(text.encode(), reliable=reliable, topic=topic))

    def set_attributes(self, attributes: dict[str, str]):
        self.call(self.room.local_participant.set_attributes(attributes))

    def publish_track(self, queue_size_ms: int = 1000):
        """Publishes the track "radio"; with queue_size_ms 0 every captured frame goes to
        the encoder at once, so the frames leave as the peer captures them."""
        async def publish():
            source = rtc.AudioSource(48000, 1, queue_size_ms)
            self.source = source
            self.track = rtc.LocalAudioTrack.create_audio_track("radio", source)
            options = rtc.TrackPublishOptions(source=rtc.TrackSource.SOURCE_MICROPHONE)
            await self.room.local_participant.publish_track(self.track, options)
        self.call(publish())

    def send_tone(self, milliseconds: int, hz: float = 440.0):
        """Feeds a sine tone into the published track in 10 ms frames."""
        import math

        async def feed():
            for block in range(milliseconds // 10):
                frame = rtc.AudioFrame.create(48000, 1, 480)
                data = frame.data
                for i in range(480):
                    t = (block * 480 + i) / 48000
                    data[i] = int(8000 * math.sin(2 * math.pi * hz * t))
                await self.source.capture_frame(frame)
        self.call(feed(), milliseconds / 1000 + 10)

    def send_samples(self, samples, burst_ms: int = 10):
        """Feeds int16 samples into the published track in 10 ms frames, `burst_ms` of them
        at a time at the pace they play: with a source without a queue the frames leave in
        bursts, which the receiver's jitter buffer meets by holding more of them."""
        per_burst = 480 * (burst_ms // 10)

        async def feed():
            start = self.loop.time()
            for n, at in enumerate(range(0, len(samples), per_burst)):
                await asyncio.sleep(max(0.0, start + n * burst_ms / 1000 - self.loop.time()))
                for offset in range(at, min(at + per_burst, len(samples)), 480):
                    frame = rtc.AudioFrame.create(48000, 1, 480)
                    piece = samples[offset:offset + 480]
                    frame.data[:len(piece)] = piece
                    await self.source.capture_frame(frame)
        self.call(feed(), len(samples) / 48000 + 10)

    def mute(self, muted: bool):
        async def do():
            self.track.mute() if muted else self.track.unmute()
        self.call(do())

    def close(self):
        if not self.loop.is_running():
            return
        try:
            if self.room is not None:
                self.call(self.room.disconnect(), 10)
        finally:
            self.loop.call_soon_threadsafe(self.loop.stop)
            self.thread.join(5)


def wait_until(check, timeout: float = 15.0, what: str = "condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError(f"{what} not reached within {timeout} s")
