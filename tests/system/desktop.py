"""A desktop of its own for the system tests that drive windows, keys and sound as a person does.

`Desktop` is an Xvfb server on a display number that Xvfb picks itself, with openbox as the
window manager; it runs windows through xdotool, finds and measures them, and takes
screenshots as `Image`s. `Recording` captures what a sound server's sink plays, through the
sink's monitor, into a WAV file. The fixtures `desktop` and `sound` are registered in conftest.py.
"""
from __future__ import annotations

import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from dataclasses import dataclass
from pathlib import Path

import pytest

import stack
from sound_server import PulseAudio

X_PIXELS = Path(__file__).with_name("x_pixels.py")


def wait_for(check, timeout: float, what: str):
    """Returns check()'s first true answer; fails the test if none comes within timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        answer = check()
        if answer:
            return answer
        if time.monotonic() >= deadline:
            raise AssertionError(f"{what} within {timeout} s")
        time.sleep(0.02)


@dataclass(frozen=True)
class Geometry:
    x: int
    y: int
    width: int
    height: int


@dataclass(frozen=True)
class Image:
    """A screenshot: rows of 8-bit RGB, top to bottom."""
    width: int
    height: int
    rgb: bytes

    def pixel(self, x: int, y: int) -> tuple[int, int, int]:
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError(f"({x}, {y}) is outside {self.width}x{self.height}")
        at = (y * self.width + x) * 3
        return tuple(self.rgb[at:at + 3])

    def save_png(self, path: Path) -> Path:
        rows = b"".join(b"\0" + self.rgb[y * self.width * 3:(y + 1) * self.width * 3] for y in range(self.height))

        def chunk(kind: bytes, data: bytes) -> bytes:
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 1))
                               + chunk(b"IEND", b""))
        return Path(path)


def image_from_x_pixels(data: bytes) -> Image:
    """Reads x_pixels.py's output for a TrueColor image with 32 bits a pixel, as Xvfb's 24-bit
    screens give, or 24."""
    header, pixels = data.split(b"\n", 1)
    width, height, bits_per_pixel, bytes_per_line, byte_order, red_mask, green_mask, blue_mask = map(int, header.split())
    if bits_per_pixel not in (24, 32):
        raise ValueError(f"the image has {bits_per_pixel} bits a pixel; only 24 and 32 are read")
    size = bits_per_pixel // 8
    if len(pixels) != height * bytes_per_line:
        raise ValueError("the image is cut short")
    if bytes_per_line != width * size:
        pixels = b"".join(pixels[y * bytes_per_line:y * bytes_per_line + width * size] for y in range(height))
    rgb = bytearray(width * height * 3)
    for channel, mask in enumerate((red_mask, green_mask, blue_mask)):
        shift = (mask & -mask).bit_length() - 1
        if mask >> shift != 0xFF or shift % 8:
            raise ValueError(f"the image has a colour mask {mask:#x} that is not a whole byte")
        byte = shift // 8 if byte_order == 0 else size - 1 - shift // 8  # 0: least significant byte first
        rgb[channel::3] = pixels[byte::size]
    return Image(width, height, bytes(rgb))


class Xvfb(stack.Server):
    """An X server on a free display number, without a window manager; `env` points a
    program at it."""

    def __init__(self, width: int, height: int, depth: int):
        read_end, write_end = os.pipe()
        try:
            super().__init__(["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp", "-br",
                              "-screen", "0", f"{width}x{height}x{depth}"], "xvfb", pass_fds=(write_end,))
        except BaseException:
            os.close(read_end)
            raise
        finally:
            os.close(write_end)  # ours; Xvfb holds its own copy
        try:
            self.display = f":{self._read_display(read_end)}"
            self.env = {k: v for k, v in os.environ.items() if k not in ("XAUTHORITY", "WAYLAND_DISPLAY")}
            self.env["DISPLAY"] = self.display
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_end)

    def _read_display(self, fd: int, timeout: float = 15) -> int:
        """Xvfb writes its display number and a newline once it accepts clients."""
        text = b""
        deadline = time.monotonic() + timeout
        while not text.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise RuntimeError(f"Xvfb gave no display number within {timeout} s (log: {self.log.name})")
            more = os.read(fd, 16)
            if not more:
                raise RuntimeError(f"Xvfb exited (log: {self.log.name}):\n" + self.log_text())
            text += more
        return int(text)

    def stop_and_hold_display(self) -> None:
        """Ends the X server as a crash or log-out would, and keeps its display number from
        other X servers on this machine until release_display(): a client that tries to
        reconnect finds no server there, never somebody else's. An X server looking for a free
        number takes the first whose abstract socket it can bind and whose lock file names no
        live process; both are held here, the socket bound but not listening, so that a
        connection to it is refused at once."""
        self.stop()
        number = self.display.lstrip(":")
        holder = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        holder.bind(f"\0/tmp/.X11-unix/X{number}")
        self.held = [holder]
        lock = Path(f"/tmp/.X{number}-lock")
        # The X servers' own lock format: the owner's pid in ten columns.
        fd = os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
        with os.fdopen(fd, "w") as f:
            f.write(f"{os.getpid():10d}\n")
        self.held_lock = lock

    def release_display(self) -> None:
        for holder in getattr(self, "held", []):
            holder.close()
        self.held = []
        if lock := getattr(self, "held_lock", None):
            lock.unlink(missing_ok=True)
            self.held_lock = None


class Desktop:
    """An X server with openbox on it; stop() ends both."""

    def __init__(self, width: int = 1280, height: int = 1024, depth: int = 24):
        self.size = (width, height)
        self.home = Path(tempfile.mkdtemp(prefix="mv-desktop-"))
        self.xvfb = None
        self.openbox = None
        try:
            self.xvfb = Xvfb(width, height, depth)
            self.display = self.xvfb.display
            self.env = dict(self.xvfb.env, XDG_CONFIG_HOME=str(self.home / "config"),
                            XDG_CACHE_HOME=str(self.home / "cache"))
            self._take_up_the_keyboard()
            self.openbox = stack.Server(["openbox", "--sm-disable"], "openbox", env=self.env)
            self.openbox.wait_ready(self._managed, 15, "openbox")
        except BaseException:
            self.stop(keep_logs=True)
            raise

    def _take_up_the_keyboard(self) -> None:
        """Types one key before the window manager starts. The X server takes the first key
        that xdotool types for a new keyboard and announces a new keyboard map, on which openbox
        lets go of its key bindings and grabs them again: a chord of its own (Alt+F4) typed in
        that gap would reach the focused window instead. Typed here, nobody is there to see it."""
        self.xdotool("key", "Shift_L")

    def _managed(self) -> bool:
        """Openbox has taken over once the root names its supporting window."""
        done = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env, capture_output=True,
                              text=True)
        return "window id #" in done.stdout

    def stop(self, keep_logs: bool = False) -> None:
        for server in (self.openbox, self.xvfb):
            if server is not None:
                server.stop()
                if not keep_logs:
                    Path(server.log.name).unlink(missing_ok=True)
        shutil.rmtree(self.home, ignore_errors=True)

    def run(self, *args: str, timeout: float = 30) -> str:
        """Runs an X client on this display; fails on a non-zero exit and returns its output."""
        done = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=timeout)
        if done.returncode != 0:
            raise AssertionError(f"{' '.join(args)} exited {done.returncode}: {done.stderr.strip()}")
        return done.stdout

    def xdotool(self, *args: str) -> str:
        return self.run("xdotool", *args)

    def activate(self, window: int) -> None:
        """Asks the window manager to activate the window; returns once the window manager
        reports it active and it holds the keyboard focus, so that what is typed next reaches it
        (or the window manager's own bindings, with it as their target)."""
        self.xdotool("windowactivate", "--sync", str(window))
        wait_for(lambda: self._window_of("getactivewindow") == window == self._window_of("getwindowfocus"), 15,
                 f"window {window} did not become active and focused")

    def _window_of(self, query: str) -> int | None:
        done = subprocess.run(["xdotool", query], env=self.env, capture_output=True, text=True, timeout=30)
        return int(done.stdout) if done.returncode == 0 and done.stdout.strip().isdigit() else None

    def window_manager(self) -> str:
        check = self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").split()[-1]
        return self.run("xprop", "-id", check, "_NET_WM_NAME").split("=", 1)[1].strip().strip('"')

    def find_windows(self, name: str | None = None, cls: str | None = None) -> list[int]:
        """The visible windows whose title or WM_CLASS class matches the regular expression."""
        if (name is None) == (cls is None):
            raise ValueError("give a name or a class")
        args = ["--name", name] if name is not None else ["--class", cls]
        done = subprocess.run(["xdotool", "search", "--onlyvisible", *args], env=self.env, capture_output=True,
                              text=True, timeout=30)
        return [int(line) for line in done.stdout.split()]

    def wait_window(self, name: str | None = None, cls: str | None = None, timeout: float = 15) -> int:
        """Waits until exactly one visible window matches and returns its id."""
        found = wait_for(lambda: self.find_windows(name, cls), timeout,
                         f"no window with {'name' if name is not None else 'class'} {name or cls!r} showed")
        if len(found) != 1:
            raise AssertionError(f"{len(found)} windows match {name or cls!r}")
        return found[0]

    def geometry(self, window: int) -> Geometry:
        """Where the window's inside lies on the screen, and its size."""
        fields = dict(line.split("=", 1) for line in self.xdotool("getwindowgeometry", "--shell", str(window)).split())
        return Geometry(int(fields["X"]), int(fields["Y"]), int(fields["WIDTH"]), int(fields["HEIGHT"]))

    def screenshot(self, window: int | None = None, png: Path | None = None) -> Image:
        """The whole screen, or the inside of one window; also saved as a PNG file when asked.
        Other windows that come and go meanwhile do not disturb it."""
        target = [] if window is None else [str(window)]
        done = subprocess.run([sys.executable, str(X_PIXELS), *target], env=self.env, capture_output=True, timeout=30)
        if done.returncode != 0:
            raise AssertionError(f"x_pixels exited {done.returncode}: {done.stderr.decode(errors='replace').strip()}")
        image = image_from_x_pixels(done.stdout)
        if png is not None:
            image.save_png(png)
        return image


class Recording:
    """Records what a PulseAudio sink plays, from its monitor, into a WAV file.

    Use as a context manager: it returns once the recording stream is connected, and on
    leaving it stops the recorder, which then finishes the file."""

    def __init__(self, env: dict, sink: str, wav: Path, rate: int = 48000, channels: int = 1):
        self.env = env
        self.wav = Path(wav)
        self.args = ["parec", "-d", f"{sink}.monitor", "--file-format=wav", "--format=s16le", f"--rate={rate}",
                     f"--channels={channels}", "--latency-msec=20", str(self.wav)]
        self.proc = None

    def _streams(self) -> str:
        return subprocess.run(["pactl", "list", "short", "source-outputs"], env=self.env, capture_output=True,
                              text=True).stdout

    def __enter__(self) -> Recording:
        before = self._streams().splitlines()
        self.proc = subprocess.Popen(self.args, env=self.env, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_for(lambda: self.proc.poll() is not None or len(self._streams().splitlines()) > len(before), 10,
                 "the recorder did not connect")
        if self.proc.poll() is not None:
            raise AssertionError(f"parec exited {self.proc.returncode}: {self.proc.stderr.read().decode()}")
        return self

    def __exit__(self, *exc) -> None:
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stderr.close()


@pytest.fixture(scope="module")
def desktop():
    """An X server (1280x1024, 24 bits) with openbox, shared by a module's tests: close your windows."""
    for tool in ("Xvfb", "openbox", "xdotool", "xprop"):
        if shutil.which(tool) is None:
            pytest.skip(f"{tool} is not installed (scripts/setup installs it)")
    screen = Desktop()
    try:
        yield screen
    finally:
        screen.stop()


@pytest.fixture(scope="module")
def sound():
    """A PulseAudio server of its own with the null sink radio_out (and its monitor) and the
    null source radio_in as defaults; its env points a program at it."""
    if shutil.which("pulseaudio") is None or shutil.which("parec") is None:
        pytest.skip("pulseaudio is not installed (scripts/setup installs it)")
    server = PulseAudio()
    try:
        yield server
    finally:
        server.stop()
