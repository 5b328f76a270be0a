"""The local stack itself: the dev service mints tokens that the real LiveKit server accepts."""
import json
import urllib.error
import urllib.request

import pytest
from livekit import api as lkapi


def get(url, token=None):
    req = urllib.request.Request(url, headers={"Authorization": f"Bearer {token}"} if token else {})
    try:
        with urllib.request.urlopen(req, timeout=5) as r:
            return r.status, json.loads(r.read())
    except urllib.error.HTTPError as e:
        return e.code, None


def test_me_needs_a_known_session(service):
    assert get(f"{service.base}/api/me")[0] == 401
    assert get(f"{service.base}/api/me", "nope")[0] == 401
    assert get(f"{service.base}/api/me", "dev-session") == (200, {"allowed": True, "reason": None})


def test_overrides_switch_answers(service):
    service.control(override={"/api/me": {"status": 429, "body": ""}})
    assert get(f"{service.base}/api/me", "dev-session")[0] == 429
    service.control(override={"/api/me": None})
    assert get(f"{service.base}/api/me", "dev-session")[0] == 200




def test_room_token_is_accepted_by_livekit(service, livekit):
    status, answer = get(f"{service.base}/api/radio/token?room=R146_5&listen=0", "dev-session")
    assert status == 200 and answer["url"] == livekit.url
    claims = lkapi.TokenVerifier("devkey", "secret").verify(answer["token"])
    assert claims.identity == "dev-user"
    assert claims.video.room == "R146_5" and claims.video.room_join and claims.video.can_publish
    assert claims.video.can_update_own_metadata and claims.video.can_publish_data
