"""A PulseAudio server of the test's own, on a socket in a private folder."""
from __future__ import annotations

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import stack

# The null sink radio_out (and its monitor) and the null source radio_in, as defaults.
RADIO_DEVICES = (
    "load-module module-null-sink sink_name=radio_out sink_properties=device.description=RadioOut\n"
    "load-module module-null-source source_name=radio_in description=RadioIn\n"
    "set-default-sink radio_out\n"
    "set-default-source radio_in\n")


class PulseAudio(stack.Server):
    """Runs with `devices` (lines of a PulseAudio script); `env` points a program at it."""

    def __init__(self, devices: str = RADIO_DEVICES):
        self.dir = Path(tempfile.mkdtemp(prefix="mv-pulse-"))
        home = self.dir / "home"
        runtime = self.dir / "run"
        home.mkdir()
        runtime.mkdir(mode=0o700)
        self.socket = self.dir / "native"
        script = self.dir / "default.pa"
        script.write_text(devices + f"load-module module-native-protocol-unix auth-anonymous=1 socket={self.socket}\n")
        # ALSA's default device goes to this server through the pulse plugin.
        (home / ".asoundrc").write_text(
            "pcm.!default { type pulse }\nctl.!default { type pulse }\n")
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(home),
            "XDG_RUNTIME_DIR": str(runtime),
            "PULSE_RUNTIME_PATH": str(runtime),
            "PULSE_SERVER": f"unix:{self.socket}",
        }
        self.args = ["pulseaudio", "-n", "-F", str(script), "--daemonize=no", "--exit-idle-time=-1",
                     "--disallow-exit", "--disable-shm=yes", "--system=false", "--use-pid-file=no",
                     "--log-target=stderr"]
        super().__init__(self.args, "pulseaudio", env=self.env)
        self._wait_serving()

    def _wait_serving(self) -> None:
        stack.wait_until(lambda: not self.alive() or self.pactl("info").returncode == 0, 15, "pulseaudio")
        if not self.alive():
            raise RuntimeError("pulseaudio exited:\n" + self.log_text())

    def crash_and_restart(self, between=None) -> None:
        """Ends the server at once, as a crash would, calls between() if given while it is
        away, and starts it again on the same socket with the devices it started with."""
        self.kill()
        self.log.close()
        Path(self.log.name).unlink(missing_ok=True)
        if between is not None:
            between()
        stack.Server.__init__(self, self.args, "pulseaudio", env=self.env)
        self._wait_serving()

    def pactl(self, *args: str) -> subprocess.CompletedProcess:
        return subprocess.run(["pactl", *args], env=self.env, capture_output=True, text=True)

    def stop(self) -> None:
        super().stop()
        shutil.rmtree(self.dir, ignore_errors=True)
        Path(self.log.name).unlink(missing_ok=True)
