"""The program's start-up as a user starts it."""
import os
import shutil
import subprocess

from conftest import BIN


def test_missing_native_library_prints_one_voice_line_and_exits_zero(tmp_path):
    program = tmp_path / "marovane-radio"
    shutil.copy2(BIN / "marovane-radio", program)
    assert not (tmp_path / "liblivekit_ffi.so").exists()
    env = dict(os.environ, XDG_CONFIG_HOME=str(tmp_path / "config"), HOME=str(tmp_path))
    done = subprocess.run([str(program), "--profile", "startup-test"], capture_output=True, text=True, env=env,
                          timeout=60)
    assert done.returncode == 0
    lines = done.stderr.splitlines(keepends=True)
    assert len(lines) == 1, done.stderr
    assert lines[0].startswith("voice: ") and lines[0].endswith("\n")
    assert "liblivekit_ffi.so" in lines[0]
    assert done.stdout == ""


def test_without_a_display_the_window_cannot_open_and_the_program_fails(tmp_path):
    env = dict(os.environ, XDG_CONFIG_HOME=str(tmp_path / "config"), HOME=str(tmp_path), MV_VOICE_FAKE="1")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    done = subprocess.run([str(BIN / "marovane-radio")], capture_output=True, text=True, env=env, timeout=60)
    assert done.returncode != 0
    lines = done.stderr.splitlines()
    assert len([line for line in lines if line.startswith("window: ")]) == 1, lines
    assert not any(line.startswith("voice: ") for line in lines)
