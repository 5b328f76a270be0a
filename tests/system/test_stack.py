"""The local stack itself: the dev service mints tokens that the real LiveKit server accepts, and\nthe stack run on its own stops its servers however it ends."""
import json
import os
import signal
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request
import uuid

import pytest
from livekit import api as lkapi

import stack
from conftest import ROOT, processes_marked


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


def start_stack(port, mark):
    env = dict(os.environ, MV_TEST_MARK=mark)
    return subprocess.Popen([sys.executable, str(ROOT / "tools" / "stack.py"), str(port)], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def wait_for(check, what, timeout=30):
    deadline = time.monotonic() + timeout
    while not check():
        assert time.monotonic() < deadline, what
        time.sleep(0.02)


def test_a_taken_port_is_named_in_one_line():
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        port = holder.getsockname()[1]
        mark = uuid.uuid4().hex
        out, err = start_stack(port, mark).communicate(timeout=30)
    assert out == ""
    assert err.count("\n") == 1 and f"port {port}" in err and "in use" in err, err
    assert not processes_marked(mark)


@pytest.mark.parametrize("how", [signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGKILL],
                         ids=["sigterm", "sighup", "sigint", "sigkill"])
def test_servers_end_with_the_stack_even_while_it_starts(how):
    """The signal comes as soon as the LiveKit server is spawned, before the stack is ready;
    even a stack killed outright takes its servers with it."""
    mark = uuid.uuid4().hex
    proc = start_stack(stack.free_port(), mark)
    wait_for(lambda: len(processes_marked(mark)) >= 2 or proc.poll() is not None, "no server was started")
    proc.send_signal(how)
    proc.communicate(timeout=30)
    assert proc.returncode == (-how if how == signal.SIGKILL else 0)
    if how == signal.SIGKILL:  # the kernel ends the orphans; nobody waits for them
        wait_for(lambda: not processes_marked(mark), f"left behind: {processes_marked(mark)}", 10)
    assert not processes_marked(mark)
