"""The local stack itself: the dev service mints tokens that the real LiveKit server accepts, and\nthe stack run on its own stops its servers however it ends."""
import fcntl
import ipaddress
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request
import uuid
from pathlib import Path

import pytest
from livekit import api as lkapi

import private_network
import run_logs
import stack
from conftest import ROOT, marked, processes_marked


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
    claims = lkapi.TokenVerifier(stack.API_KEY, stack.API_SECRET).verify(answer["token"])
    assert claims.identity == "dev-user"
    assert claims.video.room == "R146_5" and claims.video.room_join and claims.video.can_publish
    assert claims.video.can_update_own_metadata and claims.video.can_publish_data


def test_minting_room_tokens_leaves_the_log_empty(livekit):
    """The dev service's log is read for what went wrong: a warning on every run about the
    stack's own dev secret would only hide that."""
    service = stack.DevService(livekit.url)
    try:
        assert get(f"{service.base}/api/radio/token?room=R146_5&listen=0", "dev-session")[0] == 200
    finally:
        service.stop()
    assert service.log_text() == ""


def start_stack(port, mark, command=(sys.executable, str(ROOT / "tools" / "stack.py")), env=None):
    env = dict(env or os.environ, MV_TEST_MARK=mark)
    return subprocess.Popen([*command, str(port)], env=env,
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



def sockets_of(pids) -> set[int]:
    """The inodes of the sockets that these processes hold open."""
    inodes = set()
    for pid in pids:
        try:
            links = [os.readlink(fd) for fd in Path(f"/proc/{pid}/fd").iterdir()]
        except OSError:
            continue  # gone meanwhile
        inodes.update(int(link[8:-1]) for link in links if link.startswith("socket:["))
    return inodes


def address_of(text: str) -> tuple[ipaddress.IPv4Address | ipaddress.IPv6Address, int]:
    """A /proc/net table's "ADDRESS:PORT": the address in hexadecimal, 32-bit words in host order."""
    hexadecimal, port = text.split(":")
    raw = bytes.fromhex(hexadecimal)
    host_order = b"".join(raw[at:at + 4][::-1] for at in range(0, len(raw), 4))
    return ipaddress.ip_address(host_order), int(port, 16)


def open_to_the_network(pids) -> list[str]:
    """The listening TCP and the bound UDP sockets of these processes whose address is not loopback."""
    inodes = sockets_of(pids)
    found = []
    for table in ("tcp", "tcp6", "udp", "udp6"):
        for line in Path(f"/proc/net/{table}").read_text().splitlines()[1:]:
            fields = line.split()
            listening = table.startswith("udp") or fields[3] == "0A"
            if int(fields[9]) not in inodes or not listening:
                continue
            address, port = address_of(fields[1])
            mapped = getattr(address, "ipv4_mapped", None)
            if not (mapped or address).is_loopback:
                found.append(f"{table} {address} port {port}")
    return found


def test_the_stack_listens_on_loopback_only():
    """The dev stack opens nothing to the network the machine is on: every port of its
    servers, the media server's RTC ports included, is bound to loopback."""
    mark = uuid.uuid4().hex
    proc = start_stack(stack.free_port(), mark)
    try:
        line = proc.stdout.readline()
        assert line.startswith("livekit-server ws://127.0.0.1:"), proc.communicate(timeout=30)
        servers = marked(mark)
        assert len(servers) >= 3, servers  # the stack, the media server and the dev service
        assert sockets_of(servers)
        assert open_to_the_network(servers) == []
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.communicate(timeout=30)
    assert proc.returncode == 0


# -- where the servers' logs go ----------------------------------------------------------------

@pytest.fixture
def run_of_its_own(tmp_path):
    """The environment of a run apart from this one: its own cache folder and temporary folder
    in tmp_path, the same media server program. The logs it keeps go with the test."""
    env = dict(os.environ, MV_CACHE=str(tmp_path / "cache"), MV_LIVEKIT_SERVER=str(stack.LIVEKIT_SERVER),
               TMPDIR=str(tmp_path / "tmp"))
    env.pop(run_logs.ENV, None)
    (tmp_path / "tmp").mkdir()
    yield env
    shutil.rmtree(tmp_path / "cache", ignore_errors=True)


def test_the_stack_logs_into_a_run_folder_and_keeps_the_last_runs(run_of_its_own, tmp_path):
    """As run-local starts it: the logs go to a folder of the run's own, named on the ready line
    and kept after a clean stop; of the older runs only the last few stay, and any that still
    runs; the folders that failed test runs kept are not its own and stay; nothing goes to the
    temporary folder."""
    env = run_of_its_own
    logs = tmp_path / "cache" / "logs"
    older = [logs / f"2000010{day}-120000-{day}" for day in range(1, 9)]
    failed_tests = [logs / f"2000010{day}-130000-{day}-test" for day in range(1, 9)]
    for folder in older + failed_tests:
        folder.mkdir(parents=True)
        (folder / "livekit.log").write_text("an older run\n")
    still_running = os.open(older[0], os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(still_running, fcntl.LOCK_EX)
        mark = uuid.uuid4().hex
        proc = start_stack(stack.free_port(), mark, env=env)
        line = proc.stdout.readline()
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=30)
    finally:
        os.close(still_running)
    assert proc.returncode == 0, err
    named = re.search(r"  logs (\S+)$", line)
    assert named, line
    folder = Path(named.group(1))
    assert folder.parent == logs
    assert sorted(p.name for p in folder.iterdir()) == ["devservice.log", "livekit.log"]
    assert "starting LiveKit server" in (folder / "livekit.log").read_text()
    assert sorted(logs.iterdir()) == sorted([older[0], *older[-(run_logs.KEEP - 1):], folder, *failed_tests])
    assert list((tmp_path / "tmp").iterdir()) == []
    assert not processes_marked(mark)


A_TEST_RUN = """
import os
import stack

def test_a_server_logs():
    stack.DevService("ws://127.0.0.1:9").stop()
    assert os.environ["MV_TEST_OUTCOME"] == "pass"
"""


@pytest.mark.parametrize("outcome", ["pass", "fail"])
def test_a_clean_test_run_leaves_no_logs_and_a_failed_one_names_them(run_of_its_own, tmp_path, outcome):
    """Either way the last runs of run-local keep their folders; of the folders that failed
    test runs kept, the oldest makes way for the new run's."""
    env = dict(run_of_its_own)
    env.update(MV_TEST_OUTCOME=outcome, PYTHONPATH=str(ROOT / "tests" / "system"))
    (tmp_path / "test_a_run.py").write_text(A_TEST_RUN)
    logs = tmp_path / "cache" / "logs"
    run_local = [logs / f"2000010{day}-120000-{day}" for day in range(1, run_logs.KEEP + 1)]
    failed_tests = [logs / f"2000010{day}-130000-{day}-test" for day in range(1, run_logs.KEEP + 1)]
    for folder in run_local + failed_tests:
        folder.mkdir(parents=True)
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "conftest",
                           "test_a_run.py"], env=env, cwd=tmp_path, capture_output=True, text=True, timeout=120)
    runs = sorted(set(logs.iterdir()) - set(run_local + failed_tests))
    assert sorted(set(logs.iterdir()) - set(runs)) == sorted(run_local + failed_tests[1:])
    if outcome == "pass":
        assert done.returncode == 0, done.stdout + done.stderr
        assert runs == []
    else:
        assert done.returncode == 1, done.stdout + done.stderr
        assert [sorted(p.name for p in run.iterdir()) for run in runs] == [["devservice.log"]]
        assert f"server logs: {runs[0]}" in done.stdout
    assert list((tmp_path / "tmp").iterdir()) == []


# -- a machine whose other programs hold many ports on its LAN address ----------------------

LAN = "10.9.0.1"
PORTS = range(40100, 40140)  # the namespace's whole ephemeral range: every port chosen at start is one of these
# The rest are held on the LAN address, as peers' candidates hold them. A quarter of the TCP
# ports stay free: outgoing connections (the readiness checks) take their ports from the range too.
FREE_TCP = set(range(40100, 40110))
FREE_UDP = {40110}
HELD = 40130  # also held on 127.0.0.1, as by another program on this machine

HOLD_PORTS = f"""
import socket, sys
held = []
for port in {list(PORTS)}:
    for kind, free in ((socket.SOCK_STREAM, {FREE_TCP}), (socket.SOCK_DGRAM, {FREE_UDP})):
        if port not in free:
            s = socket.socket(socket.AF_INET, kind)
            s.bind(("{LAN}", port))
            if kind == socket.SOCK_STREAM:
                s.listen()
            held.append(s)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", {HELD}))
held.append(s)
print("held", flush=True)
sys.stdin.read()
"""

# The stack, with the media server's chosen RTC port replaced by a held one for its first
# `taken` starts, as if another program took it between the choice and the server's bind;
# `starts` (0: the stack's own number) bounds the starts.
STACK_WITH_PORTS_TAKEN = f"""
import sys
sys.path.insert(0, {str(ROOT / "tools")!r})
import stack
starts, taken, port = (int(arg) for arg in sys.argv[1:])
stack.LiveKit.STARTS = starts or stack.LiveKit.STARTS
chosen = stack.livekit_ports
calls = []
def livekit_ports():
    calls.append(1)
    http, udp = chosen()
    return (http, {HELD}) if len(calls) <= taken else (http, udp)
stack.livekit_ports = livekit_ports
sys.argv[1:] = [str(port)]
sys.exit(stack.main())
"""


@pytest.fixture(scope="module")
def busy_lan():
    """A private network with a LAN address on a veth pair, its ephemeral range narrowed to
    PORTS, all of which but FREE_TCP and FREE_UDP are held on the LAN address, and HELD on
    127.0.0.1 too."""
    if not private_network.available():
        pytest.skip("needs unshare, nsenter, setpriv and ip")
    try:
        net = private_network.PrivateNetwork(
            f"ip link add mv0 type veth peer name mv1 && ip addr add {LAN}/24 dev mv0 && ip link set mv0 up && "
            f"ip link set mv1 up && echo '{PORTS[0]} {PORTS[-1]}' > /proc/sys/net/ipv4/ip_local_port_range")
    except RuntimeError as e:
        pytest.skip(str(e))
    holder = subprocess.Popen([*net.prefix, sys.executable, "-c", HOLD_PORTS], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "held\n"
        yield net.prefix
    finally:
        holder.kill()
        holder.wait()
        net.stop()


@pytest.mark.parametrize("starts, taken, comes_up", [
    (1, 0, True),
    (0, stack.LiveKit.STARTS - 1, True),
    (0, stack.LiveKit.STARTS, False),
], ids=["chosen-free-on-loopback", "taken-then-fresh-ports", "taken-at-every-start"])
def test_the_stack_finds_ports_beside_those_held_on_the_lan(busy_lan, starts, taken, comes_up):
    mark = uuid.uuid4().hex
    proc = start_stack(8787, mark, (*busy_lan, sys.executable, "-c", STACK_WITH_PORTS_TAKEN, str(starts), str(taken)))
    try:
        line = proc.stdout.readline()
        if comes_up:
            assert line.startswith("livekit-server ws://127.0.0.1:"), proc.communicate(timeout=30)
            proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=30)
    finally:
        proc.kill()
        proc.wait()
    if comes_up:
        assert proc.returncode == 0, err
    else:
        assert (proc.returncode, line, out) == (1, "", ""), err
        assert err.count("\n") == 1, err
        assert err.startswith("stack: livekit-server exited (log: "), err
        assert err.rstrip().endswith(f"listen udp 127.0.0.1:{HELD}: bind: address already in use"), err
    assert not processes_marked(mark)
