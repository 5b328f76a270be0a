"""The panel's tick against the real web service and LiveKit server: access, rooms
that follow the dial, rejoining after the media server comes back, and signing out."""
import json
import queue
import subprocess
import threading
import time

import pytest

import stack
from media_view import participants
from conftest import BIN
from test_session_store import cli, keyring  # noqa: F401  (the keyring fixture)

DRIVER = BIN / "system_panel_tick"
PROFILE = "panel-tick"


class Radio:
    """The driver process: commands in, status and channel lines out."""

    def __init__(self, args, env):
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, env=env)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()
        self.status = None
        self.channels = {}

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def wait_for(self, condition, what, timeout=60):
        deadline = time.monotonic() + timeout
        while not condition():
            remaining = deadline - time.monotonic()
            assert remaining > 0, f"{what} not seen; last lines: {self.seen[-10:]}"
            try:
                line = self.lines.get(timeout=remaining)
            except queue.Empty:
                continue
            self.seen.append(line)
            if line.startswith("status "):
                self.status = line.split(" ", 1)[1]
            elif line.startswith("channels"):
                self.channels = dict(item.split("=") for item in line.split()[1:])

    def wait_channels(self, names, state, timeout=60):
        self.wait_for(lambda: set(self.channels) == set(names) and all(s == state for s in self.channels.values()),
                      f"{sorted(names)} all {state}", timeout)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


def wait_rooms(livekit_url, expected, timeout=30):
    deadline = time.monotonic() + timeout
    while True:
        try:
            rooms = participants(livekit_url)
        except Exception as error:  # the server may still be starting
            rooms = error
        if rooms == expected:
            return
        assert time.monotonic() < deadline, f"rooms {rooms} never became {expected}"
        time.sleep(0.2)


@pytest.fixture
def media():
    """A LiveKit server and a dev service of this test's own, so the server can be restarted."""
    livekit = stack.LiveKit()
    service = stack.DevService(livekit.url)
    yield livekit, service
    service.stop()
    livekit.stop()


def test_the_tick_follows_access_the_dial_and_the_media_server(media, keyring, tmp_path):  # noqa: F811
    livekit, service = media
    env = dict(keyring, MV_VOICE_FAKE="1", XDG_CONFIG_HOME=str(tmp_path / "config"))
    cli(env, "store", PROFILE, "dev-session")
    radio = Radio([str(DRIVER), service.base, PROFILE], env)
    try:
        radio.wait_for(lambda: radio.status == "Checking", "the stored token being checked")
        radio.wait_for(lambda: radio.status == "Online", "access granted")
        # 146.52 MHz: the rooms of bins 1464 and 1465 are asked, connected and joined.
        radio.wait_for(lambda: "Requested" in radio.channels.values(), "token requests")
        radio.wait_channels({"mv_1464", "mv_1465"}, "Connected")
        assert any("mv_1465=Connecting" in line for line in radio.seen), radio.seen
        wait_rooms(livekit.url, {"mv_1464": ["dev-user"], "mv_1465": ["dev-user"]})

        # One MHz up: after the retune the old rooms are left and the new ones joined.
        radio.send("mhz 1")
        radio.wait_channels({"mv_1474", "mv_1475"}, "Connected")
        wait_rooms(livekit.url, {"mv_1474": ["dev-user"], "mv_1475": ["dev-user"]})

        # The media server goes away and comes back on the same ports: the radio rejoins.
        args = livekit.proc.args
        livekit.kill()
        radio.wait_for(lambda: radio.channels and "Connected" not in radio.channels.values(),
                       "the rooms being lost", timeout=90)
        restarted = stack.Server(args, "livekit-again")
        try:
            radio.wait_channels({"mv_1474", "mv_1475"}, "Connected", timeout=120)
            wait_rooms(livekit.url, {"mv_1474": ["dev-user"], "mv_1475": ["dev-user"]})

            radio.send("signout")
            radio.wait_for(lambda: radio.status == "SignedOut" and not radio.channels, "signed out")
            wait_rooms(livekit.url, {})
            assert cli(env, "load", PROFILE) == {"token": None}
        finally:
            restarted.stop()

        radio.send("quit")
        assert radio.proc.wait(timeout=30) == 0
        saved = json.loads((tmp_path / "config" / "MarovaneRadio" / PROFILE / "settings.json").read_text())
        assert saved["hz"] == 147_520_000
        assert saved["position"] == [10.0, 20.0]
        assert "dev-session" not in radio.proc.stderr.read()
    finally:
        radio.close()
        cli(env, "delete", PROFILE)
