"""Where the local servers' logs go: one folder a run, under the project's cache folder.

A run is one process that starts servers (scripts/run-local's stack, a pytest session, a
harness) together with every process it starts: the run's folder is handed down in MV_LOG_DIR,
and a process that finds it set writes into that folder instead of making one. Each server's log
is a file named after the server ("livekit.log", then "livekit-2.log" for a second one).

Run folders are named by the time the run started and live in $MV_CACHE/logs: "<time>-<pid>" for
a run of scripts/run-local, "<time>-<pid>-test" for any other (a test session, which removes its
folder when it passes, or a harness). The process that made a folder holds a lock on it while it
lives; each new run removes the oldest folders of its own kind beyond the last KEEP that no live
run holds, so that test runs never take the folders of the developer's own runs.
"""
from __future__ import annotations

import fcntl
import os
import shutil
import tempfile
import time
from pathlib import Path

CACHE = Path(os.environ.get("MV_CACHE", Path.home() / ".cache" / "marovane-radio"))
LOGS = CACHE / "logs"
KEEP = 5
ENV = "MV_LOG_DIR"
RUN_LOCAL = ""  # the name endings of the two kinds of run
TEST = "-test"

# This process's run folder and the open descriptor that holds its lock; set once, by the first
# call of folder(), from whichever thread starts the first server.
_folder: Path | None = None
_lock_fd: int | None = None


def folder(kind: str = TEST) -> Path:
    """The folder of this run's logs, made on first use for a run of this kind (RUN_LOCAL or TEST)."""
    global _folder
    if _folder is None:
        handed_down = os.environ.get(ENV)
        if handed_down:
            _folder = Path(handed_down)
            _folder.mkdir(parents=True, exist_ok=True)
        else:
            _folder = _new_run_folder(kind)
            os.environ[ENV] = str(_folder)
    return _folder


def _new_run_folder(kind: str) -> Path:
    """Makes a folder under a hidden name, locks it, then gives it its run name, so that no other
    run's clean-up can take it between its making and its locking."""
    global _lock_fd
    LOGS.mkdir(parents=True, exist_ok=True)
    made = Path(tempfile.mkdtemp(prefix=".new-", dir=LOGS))
    fd = os.open(made, os.O_RDONLY | os.O_DIRECTORY)
    fcntl.flock(fd, fcntl.LOCK_EX)
    stamp = time.strftime("%Y%m%d-%H%M%S")
    named = LOGS / f"{stamp}-{os.getpid()}{kind}"
    made.rename(named)
    _lock_fd = fd
    _remove_old_runs(kind)
    return named


def _kind_of(run: Path) -> str:
    return TEST if run.name.endswith(TEST) else RUN_LOCAL


def _remove_old_runs(kind: str) -> None:
    runs = sorted((p for p in LOGS.iterdir() if p.is_dir() and not p.name.startswith(".") and _kind_of(p) == kind),
                  reverse=True)
    for old in runs[KEEP:]:
        try:
            fd = os.open(old, os.O_RDONLY | os.O_DIRECTORY)
        except OSError:
            continue  # removed meanwhile by another run
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            continue  # its run still lives
        else:
            shutil.rmtree(old, ignore_errors=True)
        finally:
            os.close(fd)


def open_log(name: str):
    """A new log file for the server `name` in this run's folder, open for writing."""
    for number in range(1, 10_000):
        path = folder() / (f"{name}.log" if number == 1 else f"{name}-{number}.log")
        try:
            return open(path, "xb")
        except FileExistsError:
            continue
    raise RuntimeError(f"no free log file name for {name} in {folder()}")


def remove() -> None:
    """Removes this run's folder, when this process made it (a clean end of a test run)."""
    global _folder, _lock_fd
    if _lock_fd is None:
        return
    shutil.rmtree(_folder, ignore_errors=True)
    os.close(_lock_fd)
    _lock_fd = None
    _folder = None
    os.environ.pop(ENV, None)
