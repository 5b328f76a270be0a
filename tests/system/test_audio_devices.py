"""The audio device layer, the microphone and speaker streams and the capture thread
against a real sound server: a private PulseAudio server with a null sink and a null
source, reached through ALSA's pulse plugin as the default device, as PortAudio sees it
on a desktop."""
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

import stack
from conftest import BIN

NATIVE = BIN / "system_audio_devices"


class PulseAudio(stack.Server):
    """A PulseAudio server of its own, on a socket in a private folder."""

    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="mv-pulse-"))
        home = self.dir / "home"
        runtime = self.dir / "run"
        home.mkdir()
        runtime.mkdir(mode=0o700)
        self.socket = self.dir / "native"
        script = self.dir / "default.pa"
        script.write_text(
            "load-module module-null-sink sink_name=radio_out sink_properties=device.description=RadioOut\n"
            "load-module module-null-source source_name=radio_in description=RadioIn\n"
            f"load-module module-native-protocol-unix auth-anonymous=1 socket={self.socket}\n"
            "set-default-sink radio_out\n"
            "set-default-source radio_in\n")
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
        super().__init__(["pulseaudio", "-n", "-F", str(script), "--daemonize=no", "--exit-idle-time=-1",
                          "--disallow-exit", "--disable-shm=yes", "--system=false", "--use-pid-file=no",
                          "--log-target=stderr"], "pulseaudio", env=self.env)
        stack.wait_until(lambda: not self.alive() or self.answers(), 15, "pulseaudio")
        if not self.alive():
            raise RuntimeError("pulseaudio exited:\n" + self.log_text())

    def answers(self) -> bool:
        return subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode == 0

    def stop(self) -> None:
        super().stop()
        shutil.rmtree(self.dir, ignore_errors=True)
        Path(self.log.name).unlink(missing_ok=True)


@pytest.fixture(scope="module")
def pulse():
    if shutil.which("pulseaudio") is None:
        pytest.skip("pulseaudio is not installed (scripts/setup installs it)")
    server = PulseAudio()
    try:
        yield server
    finally:
        server.stop()


def run_native(pulse, test_filter: str, extra_env: dict | None = None) -> subprocess.CompletedProcess:
    env = dict(pulse.env, **(extra_env or {}))
    env.pop("MV_VOICE_FAKE", None)
    result = subprocess.run([str(NATIVE), f"--gtest_filter={test_filter}"], env=env, capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stdout[-4000:] + result.stderr[-4000:]
    assert "[  PASSED  ]" in result.stdout
    return result


@pytest.mark.parametrize("case", [
    "ListsBothDirectionsWithTheDefaults",
    "DefaultConfigurationIsUsableAndDirectionChecked",
    "NamedDeviceIsFoundAndAVanishedNameFallsBackToTheDefault",
    "MicrophoneDeliversChunksUntilReleased",
    "SpeakerStreamDrainsTheFeederQueue",
    "CaptureThreadRunsOnTheDeviceAndDrainsTheFarEnd",
])
def test_devices_on_a_sound_server(pulse, case):
    run_native(pulse, f"AudioDevices.{case}")


def test_speaker_stream_plays_into_the_server(pulse):
    """While the feeder runs, the server shows our stream on its null sink."""
    proc = subprocess.Popen([str(NATIVE), "--gtest_filter=AudioDevices.SpeakerStreamDrainsTheFeederQueue"],
                            env=pulse.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        seen = False
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and proc.poll() is None:
            inputs = subprocess.run(["pactl", "list", "short", "sink-inputs"], env=pulse.env,
                                    capture_output=True, text=True).stdout
            if inputs.strip():
                seen = True
                break
            time.sleep(0.05)
        assert seen, "no playback stream reached the server"
    finally:
        out, err = proc.communicate(timeout=60)
    assert proc.returncode == 0, out[-4000:] + err[-4000:]
