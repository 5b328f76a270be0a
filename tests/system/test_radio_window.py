"""The radio program as a user runs it: its window on an X server with a window manager,
the synthetic audio devices, the dev web service at the build's base URL, the real
LiveKit server and a private keyring. The test drives the window with xdotool and reads
what a user or a peer can see: the window, the settings file, the web service's request
log and the media server's rooms.
"""
from __future__ import annotations

import fcntl
import json
import re
import subprocess
import time
from pathlib import Path
from urllib.parse import urlsplit

import pytest

import media_view
import stack
from conftest import BUILD, RADIO
from desktop import Desktop
from test_session_store import cli as session_cli
from test_session_store import keyring  # noqa: F401  (fixture)

PROGRAM = RADIO
# Lines that the audio libraries print while PortAudio looks for devices.
NOISE = r"^(ALSA lib|Cannot connect to server|jack server|JackShm|$)"
PROFILE = "window-test"
START_HZ = 146_520_000

def wait_for(check, timeout: float = 20.0, what: str = "condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


# -- the desktop: Xvfb and openbox, as large as a common monitor -------------------------

@pytest.fixture(scope="module")
def screen(desktop):  # noqa: F811  (the shared fixture only says the tools are there)
    """A 1920 x 1080 desktop of this module's own: the window opens at 1x and 2x on it."""
    made = Desktop(1920, 1080)
    try:
        yield made
    finally:
        made.stop()


def run_x(screen: Desktop, *args: str) -> str:
    done = subprocess.run(list(args), capture_output=True, text=True, env=screen.env, timeout=20)
    return done.stdout


# -- the web service at the base URL built into the program --------------------------

def built_in_base() -> str:
    cache = (BUILD / "CMakeCache.txt").read_text()
    return re.search(r"^MV_TEST_API_BASE:\w+=(.*)$", cache, re.M).group(1).strip()


@pytest.fixture(scope="module")
def web(livekit):
    """The dev service on the built-in base URL's port. Test runs that share the machine
    take turns on that port through a lock file."""
    base = urlsplit(built_in_base())
    if base.scheme != "http" or base.hostname not in ("127.0.0.1", "localhost") or not base.port:
        pytest.skip(f"the program is built for {built_in_base()}, not for a local web service")
    port = base.port
    with open(f"/tmp/mv-api-base-{port}.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        stack.check_port_free(port)
        service = stack.DevService(livekit.url, port)
        try:
            yield service
        finally:
            service.stop()


def requests_seen(web, path: str) -> list[dict]:
    return [r for r in web.control()["requests"] if urlsplit(r["path"]).path == path]


# -- the media server's view ---------------------------------------------------------

def rooms_of(livekit, identity: str) -> set[str]:
    return media_view.rooms_of(livekit.url, identity)


# -- the program ----------------------------------------------------------------------

class Radio:
    def __init__(self, screen: Desktop, env: dict, config: Path):
        self.screen = screen
        self.config = config
        self.proc = subprocess.Popen([str(PROGRAM), "--profile", PROFILE], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.window = wait_for(self._find_window, 30, "the radio window")
        wait_for(lambda: "IsViewable" in run_x(screen, "xwininfo", "-id", self.window), 20, "the window mapped")

    def _find_window(self):
        assert self.proc.poll() is None, self.proc.communicate()
        found = self.screen.find_windows(cls="^MarovaneRadio$")
        return str(found[0]) if found else None

    def geometry(self) -> tuple[int, int, int, int]:
        g = self.screen.geometry(int(self.window))
        return g.x, g.y, g.width, g.height

    def xdo(self, *args: str):
        self.screen.xdotool(*args)

    def at(self, x: float, y: float):
        """Moves the pointer to panel position (x, y)."""
        self.xdo("mousemove", "--window", self.window, str(int(x)), str(int(y)))

    def click(self, x: float, y: float, button: int = 1):
        self.at(x, y)
        self.xdo("click", str(button))

    def key(self, *names: str):
        self.xdo("key", "--delay", "30", *names)

    def settings(self) -> dict:
        path = self.config / "MarovaneRadio" / PROFILE / "settings.json"
        try:
            return json.loads(path.read_text())
        except (FileNotFoundError, json.JSONDecodeError):
            return {}

    def wait_settings(self, check, what: str) -> dict:
        return wait_for(lambda: (s := self.settings()) and check(s) and s, 20, what)

    def activate(self):
        """Gives the window the focus, through the window manager."""
        self.screen.activate(int(self.window))

    def close_by_window_manager(self) -> int:
        """Alt+F4, which openbox turns into a close request to the active window."""
        self.activate()
        self.key("alt+F4")
        return self.proc.wait(timeout=20)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        # What the program said, for a failing test's report.
        errors = [line for line in self.proc.stderr.read().splitlines() if not re.match(NOISE, line)]
        if errors:
            print("radio stderr:", *errors, sep="\n  ")


@pytest.fixture
def radio(screen, web, keyring, tmp_path):  # noqa: F811
    """Starts the program with settings written beforehand; stops it after the test."""
    started: list[Radio] = []
    config = tmp_path / "config"
    browser_log = tmp_path / "browser.log"
    browser = tmp_path / "browser"
    browser.write_text(f"#!/bin/sh\necho \"$1\" >> {browser_log}\n")
    browser.chmod(0o755)

    def start(settings: dict | None = None, token: str | None = None) -> Radio:
        session_cli(keyring, "delete", PROFILE)
        if token:
            session_cli(keyring, "store", PROFILE, token)
        if settings is not None:
            folder = config / "MarovaneRadio" / PROFILE
            folder.mkdir(parents=True, exist_ok=True)
            (folder / "settings.json").write_text(json.dumps(settings, indent=2))
        env = dict(keyring, DISPLAY=screen.display, MV_VOICE_FAKE="1", XDG_CONFIG_HOME=str(config),
                   BROWSER=str(browser))
        started.append(Radio(screen, env, config))
        return started[-1]

    web.control(reset=True)
    yield start
    for r in started:
        r.stop()


# -- the tests -------------------------------------------------------------------------

def test_opens_signed_out_on_top_at_the_saved_position_and_stores_it_on_close(radio, web):
    r = radio({"position": [100.0, 100.0], "on_top": True})
    assert r.geometry() == (100, 100, 820, 430)
    wait_for(lambda: "_NET_WM_STATE_ABOVE" in run_x(r.screen, "xprop", "-id", r.window, "_NET_WM_STATE"), 10,
             "the window kept above the others from the start")
    assert run_x(r.screen, "xdotool", "getwindowname", r.window).strip() == "Radio"
    assert 'WM_CLASS(STRING) = "MarovaneRadio", "MarovaneRadio"' in run_x(r.screen, "xprop", "-id", r.window)

    # Without a stored token the sign-in screen shows its button; no account check runs.
    r.click(300, 255)
    wait_for(lambda: requests_seen(web, "/api/auth/sign-in/social"), 20, "the sign-in to start")
    assert requests_seen(web, "/api/me") == []

    assert r.close_by_window_manager() == 0
    assert r.settings()["position"] == [100.0, 100.0]


def test_opens_centred_when_off_screen_minimises_and_quits_from_its_buttons(radio):
    r = radio({"position": [1800.0, 900.0]})
    assert r.geometry() == (550, 325, 820, 430)
    # Without "on top" saved, the window is not kept above the others.
    assert "_NET_WM_STATE_ABOVE" not in run_x(r.screen, "xprop", "-id", r.window, "_NET_WM_STATE")

    r.click(768, 24)  # minimise
    wait_for(lambda: "Iconic" in run_x(r.screen, "xprop", "-id", r.window, "WM_STATE"), 10, "the window minimised")
    r.activate()
    wait_for(lambda: "Normal" in run_x(r.screen, "xprop", "-id", r.window, "WM_STATE"), 10, "the window restored")

    r.click(792, 24)  # close
    assert r.proc.wait(timeout=20) == 0
    assert r.settings()["position"] == [550.0, 325.0]


def test_online_radio_joins_its_rooms_and_follows_the_panel(radio, web, livekit):
    r = radio({"hz": START_HZ, "position": [200.0, 150.0]}, token="dev-session")
    me = wait_for(lambda: requests_seen(web, "/api/me"), 20, "the account check")
    assert len(me) == 1 and me[0]["headers"].get("Authorization") == "Bearer dev-session"
    wait_for(lambda: {"mv_1464", "mv_1465"} <= rooms_of(livekit, "dev-user"), 30, "the rooms of 146.5200 MHz")

    # The wheel over the dial tunes one 5 kHz step up.
    r.at(700, 150)
    r.xdo("click", "4")
    r.wait_settings(lambda s: s["hz"] == START_HZ + 5000, "the tuned frequency saved")

    # A right click on M1 stores the tuned frequency.
    r.click(273, 389, button=3)
    r.wait_settings(lambda s: (s["memories"][0] or {}).get("hz") == START_HZ + 5000, "memory 1 saved")

    # The menu: open it, move the cursor to "SIEMPRE ENCIMA" and switch it on.
    r.click(750, 389)
    r.key(*["Up"] * 8, "Return")
    r.wait_settings(lambda s: s["on_top"] is True, "always on top saved")
    wait_for(lambda: "_NET_WM_STATE_ABOVE" in run_x(r.screen, "xprop", "-id", r.window, "_NET_WM_STATE"), 10,
             "the window kept above the others")
    # A click on a menu row: "SUPRESIÓN RUIDO" (row 5 while the cursor sits on row 8).
    r.click(300, 174 + 22 * 5 + 11 - 22 * 3)
    r.wait_settings(lambda s: s["noise_suppression"] is False, "noise suppression switched off")

    # Typing a frequency: "escape" closes the menu, a digit opens the entry.
    r.key("Escape", "4", "3", "3", "period", "5", "Return")
    r.wait_settings(lambda s: s["hz"] == 433_500_000, "the typed frequency saved")
    wait_for(lambda: "mv_4335" in rooms_of(livekit, "dev-user"), 30, "the room of 433.5000 MHz")

    # Power off leaves every room; power on joins again.
    r.click(700, 300)
    wait_for(lambda: not rooms_of(livekit, "dev-user"), 30, "the rooms left")
    r.click(700, 300)
    wait_for(lambda: "mv_4335" in rooms_of(livekit, "dev-user"), 30, "the room joined again")

    # Dragging the panel body moves the window through the window manager.
    before = r.geometry()
    r.at(10, 200)
    r.xdo("mousedown", "1")
    r.xdo("mousemove_relative", "--sync", "60", "40")
    r.xdo("mousemove_relative", "--sync", "60", "40")
    r.xdo("mouseup", "1")
    moved = wait_for(lambda: (g := r.geometry())[:2] != before[:2] and g, 10, "the window moved")
    # The first click after a drag reaches the panel: the mode button switches to VOX.
    r.click(202, 389)
    r.wait_settings(lambda s: s["mode"] == "vox", "the mode switched after the drag")

    assert r.close_by_window_manager() == 0
    assert r.settings()["position"] == [float(moved[0]), float(moved[1])]


def test_a_double_scale_display_gets_a_window_twice_as_large_with_the_same_panel(radio, screen):
    screen.run("xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", "Xft.dpi:\t192\n")
    try:
        r = radio({"hz": START_HZ})
    finally:
        screen.run("xprop", "-root", "-remove", "RESOURCE_MANAGER")
    # Centred on the 960 x 540 logical pixels of the 1920 x 1080 screen.
    assert r.geometry() == (140, 110, 1640, 860)
    # The dial's centre at (700, 150) panel pixels lies at (1400, 300) device pixels.
    r.at(1400, 300)
    r.xdo("click", "4")
    r.wait_settings(lambda s: s["hz"] == START_HZ + 5000, "the tuned frequency saved")
    assert r.close_by_window_manager() == 0
    assert r.settings()["position"] == [70.0, 55.0]


# -- the pointer when the window loses the focus ----------------------------------------

@pytest.fixture
def other_window(screen):
    """Another program's window in the screen's far corner, away from the radio: its id."""
    proc = subprocess.Popen(["xlogo", "-geometry", "200x150+1650+880"], env=screen.env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        yield str(screen.wait_window(name="^xlogo$"))
    finally:
        proc.kill()
        proc.wait()


def on_the_air(livekit, room: str = "mv_1465") -> bool:
    """Whether the radio's track in its transmit room is unmuted."""
    return any(not muted for _, muted in media_view.tracks_in(livekit.url, room).get("dev-user", []))


def screen_point(r: Radio, x: float, y: float) -> tuple[int, int]:
    """Where panel position (x, y) lies on the screen."""
    left, top, _, _ = r.geometry()
    return left + int(x), top + int(y)


def enter(r: Radio, x: float, y: float):
    """Moves the pointer onto the panel from wherever it is, with a last step inside: SDL
    may take a jump into the window for no move at all and keep the pointer where it left."""
    r.at(x, y + 1)
    r.at(x, y)


def release_over(r: Radio, other: str):
    """Gives the other window the focus with the left button still down, then lets the button
    go over it: the radio sees neither the release nor, once it lost the focus, the pointer."""
    r.screen.activate(int(other))
    r.xdo("mousemove", "--window", other, "20", "20")
    r.xdo("mouseup", "1")


def test_the_transmit_button_let_go_over_another_window_ends_the_transmission(radio, web, livekit, other_window):
    r = radio({"hz": START_HZ, "position": [200.0, 150.0]}, token="dev-session")
    wait_for(lambda: media_view.tracks_in(livekit.url, "mv_1465").get("dev-user"), 30, "the radio's track")
    r.at(92, 389)
    r.xdo("mousedown", "1")
    wait_for(lambda: on_the_air(livekit), 20, "the radio on the air")
    release_over(r, other_window)
    wait_for(lambda: not on_the_air(livekit), 20, "the radio off the air")
    # The next click reaches the panel: the mode button switches to VOX.
    enter(r, 202, 389)
    r.xdo("click", "1")
    r.wait_settings(lambda s: s.get("mode") == "vox", "the mode switched")


def test_the_transmit_button_let_go_and_pressed_again_at_once_over_another_window_ends_the_transmission(
        radio, web, livekit, other_window):
    """The button comes up over the other window and goes down again there before the radio
    looks: the release itself ends the transmission, not the button's state a moment later."""
    transmit_and_press_again_over(radio({"hz": START_HZ, "position": [200.0, 150.0]}, token="dev-session"),
                                  livekit, other_window, "1")


def transmit_and_press_again_over(r: Radio, livekit, other_window: str, left: str) -> None:
    """Holds the transmit button with the button the desktop calls left (`left`, as the
    device numbers it), lets it go over the other window and presses it again there at once:
    the radio goes off the air, and the next click of that button reaches the panel."""
    wait_for(lambda: media_view.tracks_in(livekit.url, "mv_1465").get("dev-user"), 30, "the radio's track")
    r.at(92, 389)
    r.xdo("mousedown", left)
    wait_for(lambda: on_the_air(livekit), 20, "the radio on the air")
    r.screen.activate(int(other_window))
    r.xdo("mousemove", "--window", other_window, "20", "20")
    r.xdo("mouseup", left, "mousedown", left)  # one client, no gap
    try:
        wait_for(lambda: not on_the_air(livekit), 20, "the radio off the air")
    finally:
        r.xdo("mouseup", left)
    # The next click reaches the panel: the mode button switches to VOX.
    enter(r, 202, 389)
    r.xdo("click", left)
    r.wait_settings(lambda s: s.get("mode") == "vox", "the mode switched")


def test_a_dial_let_go_over_another_window_stops_following_the_pointer(radio, other_window):
    r = radio({"hz": START_HZ, "position": [200.0, 150.0]})
    enter(r, 700, 100)
    r.xdo("mousedown", "1")
    # The focus gone and the other window moved under the pointer, the button let go over it.
    r.screen.activate(int(other_window))
    r.xdo("windowmove", "--sync", other_window, *map(str, screen_point(r, 600, 50)))
    r.xdo("mouseup", "1")
    r.xdo("windowmove", "--sync", other_window, "1650", "880")
    # A turn of the pointer around the dial with no button down tunes nothing; one wheel
    # notch over it then tunes one 5 kHz step.
    for x, y in [(760, 150), (700, 210), (640, 150), (700, 90), (760, 150), (700, 210)]:
        r.at(x, y)
    r.xdo("click", "4")
    saved = r.wait_settings(lambda s: s.get("hz", START_HZ) != START_HZ, "the tuned frequency saved")
    assert saved["hz"] == START_HZ + 5000
    r.click(202, 389)
    r.wait_settings(lambda s: s.get("mode") == "vox", "the mode switched")


@pytest.mark.parametrize("focused", [True, False], ids=["focused", "unfocused"])
def test_shift_counts_with_the_wheel_and_clicks_with_or_without_the_focus(radio, other_window, focused):
    r = radio({"hz": START_HZ, "position": [200.0, 150.0]})
    r.screen.activate(int(r.window if focused else other_window))
    # Shift+wheel over the dial: one 1 MHz step.
    r.at(700, 150)
    r.xdo("keydown", "Shift_L")
    r.xdo("click", "4")
    r.xdo("keyup", "Shift_L")
    saved = r.wait_settings(lambda s: s.get("hz", START_HZ) != START_HZ, "the tuned frequency saved")
    assert saved["hz"] == START_HZ + 1_000_000
    # Shift+click on M2 stores the frequency, as a right click does.
    r.at(333, 389)
    r.xdo("keydown", "Shift_L")
    r.xdo("click", "1")
    r.xdo("keyup", "Shift_L")
    saved = r.wait_settings(lambda s: (s.get("memories") or [None, None])[1], "memory 2 saved")
    assert saved["memories"][1]["hz"] == START_HZ + 1_000_000
