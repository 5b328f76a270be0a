"""What the LiveKit server itself reports: its rooms, who is in them and what they publish."""
from __future__ import annotations

import asyncio

from livekit import api as lkapi

import stack


def livekit_call(url: str, call):
    """Runs `call(client)` with a server API client for the server at `url` (ws://)."""
    async def run():
        async with lkapi.LiveKitAPI(url.replace("ws://", "http://"), stack.API_KEY, stack.API_SECRET) as client:
            return await call(client)
    return asyncio.run(run())


def participants(url: str) -> dict[str, list[str]]:
    """Room name -> identities present (sorted), for every room with anyone in it."""
    async def call(client):
        result = {}
        for room in (await client.room.list_rooms(lkapi.ListRoomsRequest())).rooms:
            people = (await client.room.list_participants(lkapi.ListParticipantsRequest(room=room.name))).participants
            if people:
                result[room.name] = sorted(p.identity for p in people)
        return result
    return livekit_call(url, call)


def rooms_of(url: str, identity: str) -> set[str]:
    """The rooms in which `identity` is a participant now."""
    return {room for room, identities in participants(url).items() if identity in identities}


def tracks_in(url: str, room: str) -> dict[str, list[tuple[str, bool]]]:
    """Each participant of the room with its published tracks' names and muted flags."""
    async def call(client):
        people = (await client.room.list_participants(lkapi.ListParticipantsRequest(room=room))).participants
        return {p.identity: [(t.name, t.muted) for t in p.tracks] for p in people}
    return livekit_call(url, call)
