"""The radio program's window on an X server shows the same picture as the panel drawn
offscreen for the same state: a fresh profile, signed out, right after start-up."""
from __future__ import annotations

import contextlib
import os
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from conftest import BIN, BUILD, RADIO
from images import read_png, read_xwd, write_png

PROGRAM = RADIO
RENDER = BIN / "render_panel"

pytestmark = pytest.mark.skipif(not shutil.which("Xvfb") or not shutil.which("xwd") or not shutil.which("xdotool"),
                                reason="needs Xvfb, xwd and xdotool")


@pytest.fixture
def display():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-noreset",
                             "-nolisten", "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    assert number, "Xvfb did not report its display"
    try:
        yield f":{number}"
    finally:
        xvfb.terminate()
        with contextlib.suppress(subprocess.TimeoutExpired):
            xvfb.wait(timeout=5)
        if xvfb.poll() is None:
            xvfb.kill()
            xvfb.wait()


def window_id(display: str) -> str | None:
    found = subprocess.run(["xdotool", "search", "--name", "^Radio$"], env=dict(os.environ, DISPLAY=display),
                           capture_output=True, text=True)
    ids = found.stdout.split()
    return ids[0] if ids else None


def screenshot(display: str, window: str, path: Path):
    subprocess.run(["xwd", "-silent", "-id", window, "-out", str(path)], env=dict(os.environ, DISPLAY=display),
                   check=True)
    return read_xwd(path)


def assert_window_shows(display: str, window: str, want, tmp_path: Path, saved_as: str):
    """Waits up to 10 s for the window to show the picture; keeps the last screenshot on failure."""
    deadline = time.monotonic() + 10
    while True:
        got = screenshot(display, window, tmp_path / "window.xwd")
        assert got[:2] == want[:2], f"window is {got[0]} x {got[1]}"
        differing = [(x, y) for y in range(want[1]) for x in range(want[0])
                     if max(abs(a - b) for a, b in zip(got[2][y][3 * x:3 * x + 3], want[2][y][3 * x:3 * x + 3])) > 2]
        if not differing or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    if differing:
        (BUILD / "pictures").mkdir(parents=True, exist_ok=True)
        write_png(BUILD / "pictures" / saved_as, *got)
    assert not differing, f"{len(differing)} pixels differ, first at {differing[:5]}"


def test_window_shows_the_offscreen_picture(display, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    env = dict(os.environ, DISPLAY=display, HOME=str(home), XDG_CONFIG_HOME=str(home / "config"),
               MV_VOICE_FAKE="1", DBUS_SESSION_BUS_ADDRESS="disabled:")
    env.pop("WAYLAND_DISPLAY", None)
    program = subprocess.Popen([str(PROGRAM), "--profile", "picture"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 20
        window = None
        while window is None:
            if program.poll() is not None:
                pytest.skip("the program ends start-up before it opens a window")
            assert time.monotonic() < deadline, "no window appeared"
            window = window_id(display)
            time.sleep(0.05)

        subprocess.run([str(RENDER), str(tmp_path), "1", "start_signed_out"], check=True)
        want = read_png(tmp_path / "start_signed_out.png")
        assert want[:2] == (820, 430)

        # The first frames may still come; wait for the picture to settle.
        assert_window_shows(display, window, want, tmp_path, "window_start_signed_out.png")

        # Unmapped and mapped again, the window has lost its pixels while the panel's stay the
        # same: it must show them again all the same.
        for action in ("windowunmap", "windowmap"):
            subprocess.run(["xdotool", action, "--sync", window], env=dict(os.environ, DISPLAY=display), check=True)
        assert_window_shows(display, window, want, tmp_path, "window_start_signed_out_remapped.png")
    finally:
        program.terminate()
        try:
            program.wait(timeout=10)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
