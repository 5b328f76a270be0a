"""scripts/run-local as a person runs it: it builds, brings the local stack up and runs the
radio; however it ends, nothing of the stack is left and the next run starts cleanly.

A stand-in takes the radio's place (MV_RADIO_BIN): it checks that the stack answers, says
so in a file, then exits, crashes or stays until it is stopped."""
import contextlib
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import uuid

import pytest

import private_network
from conftest import BUILD, ROOT, marked, processes_marked

RUN_LOCAL = ROOT / "scripts" / "run-local"
PORT = 8787  # run-local's own port: the radio's built-in base URL points there

STAND_IN = f"""#!{sys.executable}
import os, signal, sys, time, urllib.request
urllib.request.urlopen("http://127.0.0.1:{PORT}/_control", timeout=5).close()
open(os.environ["MV_TEST_RADIO_UP"], "w").close()
if sys.argv[1] == "exit":
    sys.exit(3)
if sys.argv[1] == "crash":
    os.kill(os.getpid(), signal.SIGSEGV)
time.sleep(600)
"""


@pytest.fixture(scope="module")
def network():
    """The command prefix that puts a run in a network namespace of its own holding only
    loopback, so the fixed port is free whatever else runs on the machine. All runs of the
    module share it, so a run does find the ports that the run before it left.

    Without namespaces the runs use the machine's network and need the port free."""
    net = None
    if private_network.available():
        with contextlib.suppress(RuntimeError):
            net = private_network.PrivateNetwork()
    if net is None:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", PORT)) == 0:
                pytest.skip(f"port {PORT} is in use and network namespaces are not available")
        yield []
        return
    try:
        yield net.prefix
    finally:
        net.stop()


class Run:
    """One scripts/run-local with the stand-in radio, marked so that all it starts can be found.

    It starts with every signal's default disposition, as from a terminal, whatever the test
    runner inherited: under nohup, or as a background job of a non-interactive shell, SIGHUP or
    SIGINT come ignored, and a script cannot trap a signal that was ignored when it started."""

    def __init__(self, network, tmp_path, mode, build=BUILD):
        radio = tmp_path / "radio"
        radio.write_text(STAND_IN)
        radio.chmod(0o755)
        self.mark = uuid.uuid4().hex
        self.up = tmp_path / f"up-{self.mark}"
        env = dict(os.environ, MV_BUILD=str(build), MV_RADIO_BIN=str(radio), MV_TEST_MARK=self.mark,
                   MV_TEST_RADIO_UP=str(self.up))
        self.proc = subprocess.Popen([*network, "env", "--default-signal", str(RUN_LOCAL), mode], env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)

    def wait_for_radio(self, timeout=120):
        deadline = time.monotonic() + timeout
        while not self.up.exists():
            assert self.proc.poll() is None, self.proc.communicate()
            assert time.monotonic() < deadline, "the radio never started"
            time.sleep(0.05)

    def end(self, timeout=60):
        out, err = self.proc.communicate(timeout=timeout)
        left = processes_marked(self.mark)
        assert not left, f"left behind: {left}\n{err}"
        return self.proc.returncode, out, err

    def kill(self):
        """Ends at once whatever the run started that is still there, so that a failed case
        leaves nothing (above all, no server on the fixed port) to the next one."""
        deadline = time.monotonic() + 30
        while left := marked(self.mark):
            assert time.monotonic() < deadline, f"cannot end {left}"
            for pid in left:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGKILL)
            time.sleep(0.02)
        self.proc.kill()
        self.proc.communicate()


@pytest.fixture
def start_run(network, tmp_path):
    """start_run(mode[, build]) starts a Run; every run is ended when the case ends, however it ends."""
    runs = []

    def start(mode, build=BUILD):
        runs.append(Run(network, tmp_path, mode, build))
        return runs[-1]
    yield start
    for run in runs:
        run.kill()


@contextlib.contextmanager
def runner_ignoring(*signals):
    """The test runner ignores these signals meanwhile, as if it had been started so."""
    before = {each: signal.signal(each, signal.SIG_IGN) for each in signals}
    try:
        yield
    finally:
        for each, handler in before.items():
            signal.signal(each, handler)


@pytest.mark.parametrize("mode, sig, status, ignored", [
    ("exit", None, 3, ()),
    ("crash", None, 128 + signal.SIGSEGV, ()),
    ("stay", signal.SIGTERM, -signal.SIGTERM, ()),
    ("stay", signal.SIGINT, -signal.SIGINT, ()),
    ("stay", signal.SIGHUP, -signal.SIGHUP, ()),
    ("stay", signal.SIGINT, -signal.SIGINT, (signal.SIGINT, signal.SIGHUP)),
    ("stay", signal.SIGHUP, -signal.SIGHUP, (signal.SIGINT, signal.SIGHUP)),
], ids=["radio-exits", "radio-crashes", "sigterm", "sigint", "sighup", "sigint-runner-ignores-it",
        "sighup-runner-ignores-it"])
def test_the_stack_ends_with_the_script_and_the_next_run_starts(start_run, mode, sig, status, ignored):
    with runner_ignoring(*ignored):
        run = start_run(mode)
    run.wait_for_radio()
    if sig is not None:
        run.proc.send_signal(sig)
    returncode, out, err = run.end()
    assert returncode == status, err
    assert f"dev service http://127.0.0.1:{PORT}" in out

    again = start_run("exit")
    again.wait_for_radio()
    assert again.end()[0] == 3


def test_the_tests_run_beside_a_running_run_local(network, start_run):
    """A developer keeps scripts/run-local up while the tests run: the radio window's tests,
    with their own program and dev web service, pass beside it."""
    run = start_run("stay")
    run.wait_for_radio()
    tests = subprocess.run([*network, sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                            str(ROOT / "tests" / "system" / "test_radio_window.py"), "-k", "signed_out_on_top"],
                           env=dict(os.environ, MV_BUILD=str(BUILD)), stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=600)
    assert tests.returncode == 0, tests.stdout[-4000:] + tests.stderr[-2000:]
    assert run.proc.poll() is None, "run-local ended while the tests ran"
    run.proc.send_signal(signal.SIGTERM)
    assert run.end()[0] == -signal.SIGTERM


@pytest.mark.timeout(1200)
def test_a_first_run_builds_the_program_alone_as_the_tests_would(start_run):
    """On a fresh clone run-local builds the program and the library it loads, not the tests
    and benchmarks; and it configures the build folder as scripts/test does, so that neither
    undoes the other's work: building the program as scripts/test configures it finds nothing
    to do, and neither does the next run-local."""
    build = BUILD.with_name(BUILD.name + "-run-local-test")  # beside the build, so that ccache serves it
    shutil.rmtree(build, ignore_errors=True)
    try:
        first = start_run("exit", build)
        first.wait_for_radio(timeout=1100)
        assert first.end()[0] == 3
        assert sorted(path.name for path in (build / "bin").iterdir()) == ["liblivekit_ffi.so", "marovane-radio"]

        as_the_tests_build = subprocess.run([str(ROOT / "scripts" / "build"), "--target", "marovane-radio"],
                                            env=dict(os.environ, MV_BUILD=str(build)), capture_output=True,
                                            text=True, timeout=600)
        assert as_the_tests_build.returncode == 0, as_the_tests_build.stderr
        assert "ninja: no work to do." in as_the_tests_build.stdout

        again = start_run("exit", build)
        again.wait_for_radio()
        returncode, out, _ = again.end()
        assert returncode == 3 and "ninja: no work to do." in out
    finally:
        shutil.rmtree(build, ignore_errors=True)
