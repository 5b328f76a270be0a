"""The local stack the radio talks to: a real LiveKit server and the dev web service.

Used by the system tests (tests/system/conftest.py) and by scripts/run-local.
Every server listens on 127.0.0.1 only, on ports chosen free at start, waits until it
answers, and is stopped by its owner. Their logs go to the run's folder (run_logs.py).
"""
from __future__ import annotations

import argparse
import contextlib
import ctypes
import errno
import json
import os
import signal
import socket
import subprocess
import sys
import time
import urllib.request
from pathlib import Path

import run_logs

ROOT = Path(__file__).resolve().parent.parent
CACHE = run_logs.CACHE
LIVEKIT_SERVER = Path(os.environ.get("MV_LIVEKIT_SERVER", CACHE / "go" / "bin" / "server"))
# The local stack's own key pair, which the media server is given and the dev service signs
# room tokens with. The secret is as long as the token library asks of an HMAC-SHA256 key.
API_KEY = "devkey"
API_SECRET = "local-dev-stack-secret-not-for-real-use"


def free_port(kind: int = socket.SOCK_STREAM) -> int:
    """A port free on 127.0.0.1."""
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(check, timeout: float, what: str) -> None:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.05)
    raise RuntimeError(f"{what} did not come up within {timeout} s")


def http_ok(url: str) -> bool:
    try:
        with urllib.request.urlopen(url, timeout=1) as r:
            return r.status < 500
    except Exception:
        return False


class Exited(RuntimeError):
    """A server ended before it answered; last_line is the last line it logged."""

    def __init__(self, message: str, last_line: str):
        super().__init__(message)
        self.last_line = last_line


class Server:
    """A child process that is stopped (and reaped) by stop().

    It runs in a session of its own, so a terminal's Ctrl+C reaches only its owner, and
    it is killed when the thread that started it ends, so it never outlives its owner
    even when the owner is killed outright.
    """

    def __init__(self, args: list[str], log_name: str, env: dict | None = None, pass_fds: tuple = ()):
        self.name = log_name
        self.log = run_logs.open_log(log_name)
        # The death signal is armed before the check that we still live, so no window is left open.
        guarded = ["setpriv", "--pdeathsig", "KILL", "--", "/bin/sh", "-c", 'test "$PPID" = "$0" && exec "$@"',
                   str(os.getpid()), *args]
        self.proc = subprocess.Popen(guarded, stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                     env=env, pass_fds=pass_fds, start_new_session=True)

    def wait_ready(self, check, timeout: float, what: str) -> None:
        """Waits until check() holds; a server that exits or never answers is stopped and reported.
        The report's first line names the server's log; for a server that exited it ends with
        the last line the server logged."""
        try:
            try:
                wait_until(lambda: not self.alive() or check(), timeout, what)
            except RuntimeError as e:
                raise RuntimeError(f"{e} (log: {self.log.name})") from None
            if not self.alive():
                log = self.log_text()
                last = next((line.strip() for line in reversed(log.splitlines()) if line.strip()), "(nothing logged)")
                raise Exited(f"{what} exited (log: {self.log.name}): {last}\n{log}", last)
        except BaseException:
            self.stop()
            raise

    def alive(self) -> bool:
        return self.proc.poll() is None

    def kill(self) -> None:
        """Ends the server at once, as a crash would."""
        with contextlib.suppress(ProcessLookupError):
            self.proc.kill()
        self.proc.wait()

    def stop(self) -> None:
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.kill()
        self.log.close()

    def log_text(self) -> str:
        return Path(self.log.name).read_text(errors="replace")


def livekit_ports() -> tuple[int, int]:
    """The media server's HTTP (TCP) and RTC (UDP) ports, free on 127.0.0.1 and different."""
    with contextlib.ExitStack() as chosen:  # each is held until both are chosen, so they differ
        http = chosen.enter_context(socket.socket(socket.AF_INET, socket.SOCK_STREAM))
        http.bind(("127.0.0.1", 0))
        udp = chosen.enter_context(socket.socket(socket.AF_INET, socket.SOCK_DGRAM))
        udp.bind(("127.0.0.1", 0))
        return http.getsockname()[1], udp.getsockname()[1]


def livekit_command(port: int, rtc_udp_port: int) -> list[str]:
    """The media server in development mode with these ports, every one on 127.0.0.1 only: its
    RTC port takes no interface address but loopback's (which it leaves out unless told), and
    its RTC TCP fallback, which listens on every address and which no client on this machine
    needs, is off. It logs at the info level: each participant's arrival and departure
    (identity included) and each error, without the debug level's line for every signal message."""
    config = (f"port: {port}\n"
              f"rtc:\n  tcp_port: 0\n  udp_port: {rtc_udp_port}\n"
              f"  node_ip: 127.0.0.1\n  use_external_ip: false\n"
              f"  enable_loopback_candidate: true\n  ips:\n    includes: [127.0.0.1/32]\n"
              f"keys:\n  {API_KEY}: {API_SECRET}\n"
              f"logging:\n  level: info\n")
    return [str(LIVEKIT_SERVER), "--dev", "--bind", "127.0.0.1", "--node-ip", "127.0.0.1", "--config-body", config]


class LiveKit(Server):
    """The media server on ports chosen free. A port can still be taken between the choice and
    the server's bind: such a start is tried again with fresh ports, up to STARTS times."""

    STARTS = 3

    def __init__(self):
        for start in range(1, self.STARTS + 1):
            self.port, self.rtc_udp_port = livekit_ports()
            super().__init__(livekit_command(self.port, self.rtc_udp_port), "livekit")
            self.url = f"ws://127.0.0.1:{self.port}"
            try:
                self.wait_ready(lambda: http_ok(f"http://127.0.0.1:{self.port}/"), 30, "livekit-server")
                return
            except Exited as e:
                if start == self.STARTS or "address already in use" not in e.last_line:
                    raise


class DevService(Server):
    def __init__(self, livekit_url: str, port: int | None = None):
        self.port = port or free_port()
        super().__init__([sys.executable, str(ROOT / "tools" / "devservice" / "server.py"),
                          "--port", str(self.port), "--livekit-url", livekit_url,
                          "--api-key", API_KEY, "--api-secret", API_SECRET], "devservice")
        self.base = f"http://127.0.0.1:{self.port}"
        self.wait_ready(lambda: http_ok(f"{self.base}/_control"), 15, "dev service")

    def control(self, **changes) -> dict:
        """Changes how the service answers; see tools/devservice/server.py."""
        req = urllib.request.Request(f"{self.base}/_control", data=json.dumps(changes).encode(),
                                     headers={"Content-Type": "application/json"}, method="POST")
        with urllib.request.urlopen(req, timeout=5) as r:
            return json.loads(r.read())


STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
PR_SET_PDEATHSIG = 1


class Stop(BaseException):
    """Raised in the main thread by the first stop signal; like KeyboardInterrupt it passes
    through the `except Exception` of the readiness checks."""


def stop_on_signals() -> None:
    """Turns SIGINT, SIGTERM and SIGHUP into Stop once; later ones are ignored while the stack stops."""
    def on_signal(signum, frame):
        for each in STOP_SIGNALS:
            signal.signal(each, signal.SIG_IGN)
        raise Stop(signal.Signals(signum).name)
    for each in STOP_SIGNALS:
        signal.signal(each, on_signal)


def end_with_parent() -> None:
    """Asks the kernel to send SIGTERM when our parent ends, so a killed owner still stops us."""
    parent = os.getppid()
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
    if os.getppid() != parent:
        os.kill(os.getpid(), signal.SIGTERM)


def check_port_free(port: int) -> None:
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # as the dev service binds it
        try:
            s.bind(("127.0.0.1", port))
        except OSError as e:
            if e.errno == errno.EADDRINUSE:
                raise RuntimeError(f"port {port} on 127.0.0.1 is already in use; stop what holds it "
                                   f"(another run-local?) and try again") from None
            raise RuntimeError(f"port {port} on 127.0.0.1 cannot be used: {e.strerror}") from None


def port_number(text: str) -> int:
    port = int(text)
    if not 0 < port < 65536:
        raise ValueError(text)
    return port


def main() -> int:
    """Runs the stack in the foreground until SIGINT, SIGTERM or SIGHUP, or until its parent
    ends (scripts/run-local). Prints one line when both servers answer, with the folder of
    their logs; a failure is one line on standard error that names the log to read."""
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("port", type=port_number, nargs="?", default=8787, help="the dev service's port (8787)")
    port = parser.parse_args().port
    servers: list[Server] = []
    stop_on_signals()
    try:
        end_with_parent()
        check_port_free(port)
        run_logs.folder(run_logs.RUN_LOCAL)
        livekit = LiveKit()
        servers.append(livekit)
        service = DevService(livekit.url, port)
        servers.append(service)
        print(f"livekit-server {livekit.url}  dev service {service.base}  logs {run_logs.folder()}", flush=True)
        while livekit.alive() and service.alive():
            time.sleep(0.2)
        gone = livekit if not livekit.alive() else service
        print(f"stack: {gone.name} ended on its own (log: {gone.log.name})", file=sys.stderr)
        return 1
    except Stop:
        return 0
    except (RuntimeError, OSError) as e:
        print(f"stack: {str(e).splitlines()[0]}", file=sys.stderr)
        return 1
    finally:
        for each in STOP_SIGNALS:
            signal.signal(each, signal.SIG_IGN)
        for server in reversed(servers):
            server.stop()
        stop_children()


def children() -> list[int]:
    found = []
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            ppid = int(stat.read_text().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue  # gone meanwhile
        if ppid == os.getpid():
            found.append(int(stat.parent.name))
    return found


def stop_children(timeout: float = 5) -> None:
    """Stops and reaps every child still here: one whose start a signal cut short has no
    Server to stop it."""
    def reaped(pid: int) -> bool:
        try:
            return os.waitpid(pid, os.WNOHANG)[0] != 0
        except ChildProcessError:
            return True  # reaped elsewhere

    left = children()
    for pid in left:
        os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + timeout
    while left := [pid for pid in left if not reaped(pid)]:
        if time.monotonic() > deadline:
            for pid in left:
                os.kill(pid, signal.SIGKILL)
            deadline = float("inf")
        time.sleep(0.02)


if __name__ == "__main__":
    sys.exit(main())
