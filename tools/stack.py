"""The local stack the radio talks to: a real LiveKit server and the dev web service.

Used by the system tests (tests/system/conftest.py) and by scripts/run-local.
Every server binds to 127.0.0.1 on ports chosen free at start, waits until it
answers, and is stopped by its owner.
"""
from __future__ import annotations

import contextlib
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CACHE = Path(os.environ.get("MV_CACHE", Path.home() / ".cache" / "marovane-radio"))
LIVEKIT_SERVER = Path(os.environ.get("MV_LIVEKIT_SERVER", CACHE / "go" / "bin" / "server"))
API_KEY = "devkey"
API_SECRET = "secret"


def free_port(kind: int = socket.SOCK_STREAM) -> int:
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


class Server:
    """A child process that is stopped (and reaped) by stop()."""

    def __init__(self, args: list[str], log_name: str, env: dict | None = None):
        self.log = tempfile.NamedTemporaryFile(prefix=f"mv-{log_name}-", suffix=".log", delete=False)
        self.proc = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, env=env, start_new_session=True)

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


class LiveKit(Server):
    def __init__(self):
        self.port = free_port()
        self.rtc_tcp_port = free_port()
        self.rtc_udp_port = free_port(socket.SOCK_DGRAM)
        config = (
            f"port: {self.port}\n"
            f"rtc:\n  tcp_port: {self.rtc_tcp_port}\n  udp_port: {self.rtc_udp_port}\n"
            f"  node_ip: 127.0.0.1\n  use_external_ip: false\n"
            f"keys:\n  {API_KEY}: {API_SECRET}\n"
        )
        super().__init__([str(LIVEKIT_SERVER), "--dev", "--bind", "127.0.0.1", "--node-ip", "127.0.0.1",
                          "--config-body", config], "livekit")
        self.url = f"ws://127.0.0.1:{self.port}"
        wait_until(lambda: not self.alive() or http_ok(f"http://127.0.0.1:{self.port}/"), 30, "livekit-server")
        if not self.alive():
            raise RuntimeError("livekit-server exited:\n" + self.log_text())


class DevService(Server):
    def __init__(self, livekit_url: str, port: int | None = None):
        self.port = port or free_port()
        super().__init__([sys.executable, str(ROOT / "tools" / "devservice" / "server.py"),
                          "--port", str(self.port), "--livekit-url", livekit_url,
                          "--api-key", API_KEY, "--api-secret", API_SECRET], "devservice")
        self.base = f"http://127.0.0.1:{self.port}"
        wait_until(lambda: not self.alive() or http_ok(f"{self.base}/_control"), 15, "dev service")
        if not self.alive():
            raise RuntimeError("dev service exited:\n" + self.log_text())

    def control(self, **changes) -> dict:
        """Changes how the service answers; see tools/devservice/server.py."""
        req = urllib.request.Request(f"{self.base}/_control", data=json.dumps(changes).encode(),
                                     headers={"Content-Type": "application/json"}, method="POST")
        with urllib.request.urlopen(req, timeout=5) as r:
            return json.loads(r.read())


def main() -> int:
    """Runs the stack in the foreground until interrupted (scripts/run-local)."""
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 8787
    livekit = LiveKit()
    service = DevService(livekit.url, port)
    print(f"livekit-server {livekit.url}  dev service {service.base}", flush=True)
    try:
        while livekit.alive() and service.alive():
            time.sleep(0.5)
    except KeyboardInterrupt:
        pass
    finally:
        service.stop()
        livekit.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
