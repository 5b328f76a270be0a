"""The LiveKit native layer against the real LiveKit server, driven by build/bin/system_livekit_layer."""
import json
import os
import subprocess
import urllib.request
import uuid

import stack
from conftest import BIN

SESSIONS = {
    "layer-a": {"identity": "station-a", "allowed": True, "reason": None},
    "layer-b": {"identity": "station-b", "allowed": True, "reason": None},
    "layer-listen": {"identity": "station-listen", "allowed": True, "reason": None},
}


def room_token(service, session, room, listen=False):
    req = urllib.request.Request(f"{service.base}/api/radio/token?room={room}&listen={int(listen)}",
                                 headers={"Authorization": f"Bearer {session}"})
    with urllib.request.urlopen(req, timeout=5) as r:
        return json.loads(r.read())


def run_layer(service, livekit, test_filter):
    service.control(sessions=SESSIONS)
    room = "R_layer_" + uuid.uuid4().hex[:8]
    a = room_token(service, "layer-a", room)
    env = dict(os.environ,
               MV_LK_URL=a["url"],
               MV_LK_TOKEN_A=a["token"],
               MV_LK_TOKEN_B=room_token(service, "layer-b", room)["token"],
               MV_LK_TOKEN_LISTEN=room_token(service, "layer-listen", room, listen=True)["token"],
               MV_LK_DEAD_URL=f"ws://127.0.0.1:{stack.free_port()}")
    assert a["url"] == livekit.url
    result = subprocess.run([str(BIN / "system_livekit_layer"), f"--gtest_filter={test_filter}"],
                            env=env, capture_output=True, text=True, timeout=150)
    assert result.returncode == 0, result.stdout + result.stderr


def test_two_stations_meet_speak_and_leave(service, livekit):
    run_layer(service, livekit, "LiveKitLayer.TwoStationsMeetSpeakAndLeave")


def test_publish_right_follows_the_token(service, livekit):
    run_layer(service, livekit, "LiveKitLayer.PublishRightFollowsTheToken")


def test_failed_join_is_an_error_value(service, livekit):
    run_layer(service, livekit, "LiveKitLayer.FailedJoinIsAnErrorValue")
