"""Fixtures that start the real servers the system tests talk to."""
import os
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

import run_logs  # noqa: E402
import stack  # noqa: E402
from desktop import desktop, sound  # noqa: E402,F401  (fixtures for the window, key and sound tests)

BUILD = Path(os.environ.get("MV_BUILD", ROOT / "build"))
BIN = BUILD / "bin"
# The program as the tests run it: built with the base URL of their own dev web service
# (MV_TEST_API_BASE), apart from scripts/run-local's.
RADIO = BIN / "system_radio"


def marked(mark: str) -> dict[int, str]:
    """The live processes whose environment holds MV_TEST_MARK=mark, by pid, with their command lines.

    A test sets the mark on what it starts; every descendant inherits it, even one
    that was re-parented to init."""
    wanted = f"MV_TEST_MARK={mark}".encode()
    found = {}
    for proc in Path("/proc").iterdir():
        try:
            if proc.name.isdigit() and wanted in (proc / "environ").read_bytes().split(b"\0"):
                found[int(proc.name)] = (proc / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            pass  # gone meanwhile, or not ours to read
    return found


def processes_marked(mark: str) -> list[str]:
    """The command lines of the live processes marked with `mark`."""
    return list(marked(mark).values())


@pytest.fixture(scope="session")
def livekit():
    server = stack.LiveKit()
    yield server
    server.stop()


@pytest.fixture(scope="session")
def devservice(livekit):
    service = stack.DevService(livekit.url)
    yield service
    service.stop()


@pytest.fixture
def service(devservice):
    """The dev service with every override and extra session forgotten."""
    devservice.control(reset=True)
    yield devservice
    devservice.control(reset=True)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """Leaves each phase's report on the test item (item.rep_call, ...) for fixtures that keep evidence."""
    outcome = yield
    report = outcome.get_result()
    setattr(item, f"rep_{report.when}", report)


def pytest_sessionstart(session):
    """Every server of this test run, and of the stacks and scripts it starts, logs into one folder."""
    run_logs.folder(run_logs.TEST)


def pytest_sessionfinish(session, exitstatus):
    """A clean run leaves no logs behind; a failed one keeps them for its report."""
    if exitstatus in (pytest.ExitCode.OK, pytest.ExitCode.NO_TESTS_COLLECTED):
        run_logs.remove()


def pytest_terminal_summary(terminalreporter, exitstatus):
    if os.environ.get(run_logs.ENV):
        terminalreporter.write_line(f"server logs: {run_logs.folder()}")
