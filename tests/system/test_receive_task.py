"""The remote audio receive task against a real LiveKit server."""
import subprocess

from livekit import api

import stack
from conftest import BIN


def token(identity: str, room: str) -> str:
    grants = api.VideoGrants(room_join=True, room=room, can_publish=True, can_subscribe=True)
    return (api.AccessToken(stack.API_KEY, stack.API_SECRET)
            .with_identity(identity).with_grants(grants).to_jwt())


def test_received_voice_reaches_the_mixer_until_the_stream_ends_or_is_aborted(livekit):
    room = "receive-task"
    result = subprocess.run(
        [str(BIN / "system_receive_task"), livekit.url,
         token("sender", room), token("listener", room), token("listener-2", room)],
        capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    lines = result.stdout.splitlines()
    assert any(line.startswith("ok subscribed sender 1:TR_") for line in lines), result.stdout
    assert any(line.startswith("ok subscribed sender 7:TR_") for line in lines), result.stdout
    assert sum(line.startswith("ok voice") for line in lines) == 2, result.stdout
    assert "ok aborted" in lines, result.stdout
    assert "ok cleared" in lines, result.stdout
