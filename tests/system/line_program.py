"""A native test program driven through its standard input and read line by line."""
from __future__ import annotations

import queue
import re
import subprocess
import threading
import time


class LineProgram:
    """Runs `args`; every line it prints is kept in self.seen as `expect` passes over it,
    and its standard error in self.stderr."""

    def __init__(self, args: list[str], env: dict[str, str]):
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, env=env, bufsize=1)
        self.lines: queue.Queue[str] = queue.Queue()
        self.seen: list[str] = []
        self.stderr: list[str] = []
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=lambda: self.stderr.extend(self.proc.stderr), daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            self.on_line(line)
            self.lines.put(line)

    def on_line(self, line: str) -> None:
        """Called on the reader thread for every line as it comes."""

    def describe(self) -> str:
        """What a failed expect reports besides the pattern."""
        return f"seen {self.seen[-30:]}; stderr {''.join(self.stderr)[-2000:]}"

    def expect(self, pattern: str, timeout: float = 20.0) -> re.Match:
        """The next line matching `pattern`; the lines before it are passed over."""
        deadline = time.monotonic() + timeout
        rx = re.compile(pattern)
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no line matching {pattern!r} within {timeout} s; {self.describe()}")
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            self.seen.append(line)
            m = rx.search(line)
            if m:
                return m

    def write(self, line: str) -> None:
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def close(self, timeout: float = 15.0) -> None:
        """Asks the program to quit; kills it if it does not."""
        if self.proc.poll() is None:
            try:
                self.write("quit")
                self.proc.wait(timeout=timeout)
            except Exception:
                self.proc.kill()
                self.proc.wait()
