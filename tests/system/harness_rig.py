"""What the voice harnesses stand on: a local stack of their own with a voice station (the
real voice hub, synthetic audio devices) and a listener (a second real client) in one room,
and busy loops that load the machine. Everything is stopped when the caller's ExitStack ends."""
from __future__ import annotations

import contextlib
import subprocess
import uuid
from pathlib import Path

import stack
from voice_peers import Peer, Station, room_token


def station_and_listener(later: contextlib.ExitStack, program: Path, room_prefix: str, identity: str,
                         frequency: int) -> tuple[Station, Peer]:
    """The station, joined under `identity` on `frequency` (roger beep off) to a fresh room,
    and the listener in that room."""
    livekit = stack.LiveKit()
    later.callback(livekit.stop)
    service = stack.DevService(livekit.url)
    later.callback(service.stop)
    room = f"{room_prefix}-{uuid.uuid4().hex[:8]}"
    station = Station(program)
    later.callback(station.close)
    station.join(service, room, identity, frequency, roger=False)
    token, url = room_token(service, "sess-listener", "listener", room)
    listener = Peer(url, token)
    later.callback(listener.close)
    return station, listener


def busy_loops(later: contextlib.ExitStack, count: int) -> None:
    """`count` processes spinning at the stations' own priority, stopped however the caller ends."""
    for _ in range(count):
        spinner = subprocess.Popen(["sh", "-c", "while :; do :; done"])
        later.callback(spinner.wait)
        later.callback(spinner.kill)
