"""The global push-to-talk keys against a real X server (Xvfb): the XInput2 hook
thread, its watchdog on the server's idle times, and the ptt thread keying a real
voice hub in a room of the real LiveKit server."""
from __future__ import annotations

import os
import re
import resource
import subprocess
import sys
import threading
import time
import uuid
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from conftest import BIN  # noqa: E402
from desktop import Xvfb  # noqa: E402
from line_program import LineProgram  # noqa: E402
from voice_peers import KEY_OFF, KEY_ON, Peer, room_token, wait_until  # noqa: E402
from x_proxy import XProxy  # noqa: E402

HELPER = BIN / "system_global_keys"

# Runs a program with descriptors 3 to 1102 already open, as when a parent hands many down.
CROWDED = """
import os, sys
while os.open("/dev/null", os.O_RDONLY | os.O_CLOEXEC) < 1102:
    pass
for fd in range(3, 1103):
    os.set_inheritable(fd, True)
os.execv(sys.argv[1], sys.argv[1:])
"""


class Program(LineProgram):
    """A system_global_keys run, its standard output line by line."""

    def __init__(self, args: list[str], env: dict[str, str], crowded: bool = False):
        self.mode = args[0]
        wrapper = [sys.executable, "-c", CROWDED] if crowded else []
        super().__init__([*wrapper, str(HELPER), *args], env)

    def saw(self, pattern: str, timeout: float = 15.0, since: int = 0):
        """Like expect, but a line already passed over (from index `since` on) counts too."""
        if not any(re.search(pattern, line) for line in self.seen[since:]):
            self.expect(pattern, timeout)

    def send(self, line: str):
        self.write(line)
        if self.mode == "radio":
            self.expect(rf"^ok {line.split()[0]} ")


def inject(x: Xvfb, *args) -> int:
    """One input through XTest; returns the time it was sent (CLOCK_MONOTONIC ns)."""
    out = subprocess.run([str(HELPER), "inject", *map(str, args)], env=x.env, check=True, capture_output=True,
                         text=True, timeout=10).stdout
    return int(out.split("at=")[1])


def button_map(x: Xvfb, kind: str, swaps: dict[int, int]):
    """Sets the pointer button map `kind` ("core" or "xtest") to the identity with each button
    in `swaps` turned into its value."""
    subprocess.run([str(HELPER), "buttonmap", kind, *(f"{b}={m}" for b, m in swaps.items())], env=x.env, check=True,
                   timeout=10)


def thread_names(pid: int) -> list[str]:
    return [(task / "comm").read_text().strip() for task in Path(f"/proc/{pid}/task").iterdir()]


def key_lines(program: Program) -> list[str]:
    return [line.rsplit(" at=", 1)[0] for line in program.seen if line.startswith("key ")]


@pytest.fixture
def xserver():
    x = Xvfb(1280, 1024, 24)
    yield x
    x.stop()
    x.release_display()


@pytest.fixture
def programs():
    made: list[Program] = []

    def start(args: list[str], env: dict[str, str], crowded: bool = False) -> Program:
        p = Program(args, env, crowded)
        made.append(p)
        return p

    yield start
    for p in made:
        p.close()


# X keycodes: the evdev code + 8.
KEYS = [(38, "KeyA"), (66, "CapsLock"), (62, "ShiftRight"), (105, "ControlRight"), (108, "AltRight"),
        (104, "NumpadEnter"), (127, "Pause"), (107, "PrintScreen"), (71, "F5"), (19, "Digit0")]
# Left button and the wheel name nothing: the sentinel after them shows they gave no event.
BUTTONS = [(2, "Mouse1"), (3, "Mouse2"), (1, None), (4, None), (5, None), (8, "Mouse3"), (9, "Mouse4")]


@pytest.mark.parametrize("grab", [False, True], ids=["other-window-focused", "other-client-grabs"])
def test_keys_and_buttons_reach_the_key_channel_whatever_window_has_focus(xserver, programs, grab):
    hooks = programs(["hooks"], xserver.env)
    hooks.expect(r"^hook ok=1 permission=0 ")
    window = programs(["focus"] + (["grab"] if grab else []), xserver.env)
    window.expect(r"^ready ")

    expected = []
    for code, name in KEYS:
        inject(xserver, "key", code, 1)
        inject(xserver, "key", code, 0)
        expected += [f"key {name} 1", f"key {name} 0"]
    for button, name in BUTTONS:
        inject(xserver, "button", button, 1)
        inject(xserver, "button", button, 0)
        if name:
            expected += [f"key {name} 1", f"key {name} 0"]
    inject(xserver, "key", 78, 1)  # sentinel
    hooks.expect(r"^key ScrollLock 1 ")
    assert key_lines(hooks) == expected + ["key ScrollLock 1"]

    # The hooks took nothing away from the window that has the keyboard.
    window.expect(r"^got key 78 1 ")
    got = [line.rsplit(" at=", 1)[0] for line in window.seen if line.startswith("got key")]
    assert got == [f"got key {c} {s}" for c, _ in KEYS for s in (1, 0)] + ["got key 78 1"]
    inject(xserver, "key", 78, 0)


def test_a_restart_installs_the_hooks_anew(xserver, programs):
    hooks = programs(["hooks"], xserver.env)
    hooks.expect(r"^hook ok=1 ")
    inject(xserver, "key", 66, 1)  # held across the restart
    hooks.expect(r"^key CapsLock 1 ")
    hooks.send("restart")
    hooks.expect(r"^hook ok=1 ")
    inject(xserver, "key", 66, 0)
    inject(xserver, "button", 9, 1)
    inject(xserver, "button", 9, 0)
    hooks.expect(r"^key Mouse4 0 ")
    assert key_lines(hooks) == ["key CapsLock 1", "key CapsLock 0", "key Mouse4 1", "key Mouse4 0"]
    assert "".join(hooks.stderr) == ""


def test_without_a_display_the_hooks_report_and_retry_every_two_seconds(programs):
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    hooks = programs(["hooks"], env)
    times = [int(hooks.expect(r"^hook ok=0 permission=0 at=(\d+)$", 10).group(1)) for _ in range(3)]
    gaps = [(b - a) / 1e9 for a, b in zip(times, times[1:])]
    assert all(gap >= 1.9 for gap in gaps), gaps
    assert "".join(hooks.stderr) == "keys: no X display: DISPLAY is not set\n"
    assert hooks.proc.poll() is None, "the program goes on without global keys"


def test_a_lost_x_server_ends_the_hooks_not_the_program(xserver, programs):
    hooks = programs(["hooks"], xserver.env)
    hooks.expect(r"^hook ok=1 ")
    xserver.stop_and_hold_display()
    hooks.expect(r"^hook ok=0 ")
    hooks.expect(r"^hook ok=0 ", 10)  # the retry 2 s later writes no second line
    assert "".join(hooks.stderr) == f'keys: cannot open the X display "{xserver.display}"\n'
    assert hooks.proc.poll() is None


def test_the_hooks_run_on_descriptors_past_the_select_limit(xserver, programs):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < 1200:
        pytest.skip(f"the descriptor limit is {hard}")
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard if hard != resource.RLIM_INFINITY else 4096, hard))
    try:
        hooks = programs(["hooks"], xserver.env, crowded=True)
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    hooks.expect(r"^hook ok=1 ")
    inject(xserver, "key", 38, 1)
    inject(xserver, "key", 38, 0)
    hooks.expect(r"^key KeyA 0 ")
    hooks.send("restart")  # the wake-up pipe ends the event loop
    hooks.expect(r"^hook ok=1 ")
    inject(xserver, "button", 9, 1)
    inject(xserver, "button", 9, 0)
    hooks.expect(r"^key Mouse4 0 ")
    assert key_lines(hooks) == ["key KeyA 1", "key KeyA 0", "key Mouse4 1", "key Mouse4 0"]
    assert len([line for line in hooks.seen if line.startswith("hook ")]) == 2
    assert "".join(hooks.stderr) == ""


def test_a_stray_event_from_the_x_server_ends_nothing(xserver, programs):
    """An event numbered past every request sent: the hook starts anew on a fresh connection and
    the watchdog reads on. (Only once a connection is open: Xlib's own opening cannot be spared.)"""
    proxy = XProxy(xserver.display)
    try:
        env = dict(xserver.env, DISPLAY=proxy.display)
        watch = programs(["watch", "nohook"], env)
        watch.expect(r"^pass ")
        hooks = programs(["hooks"], env)
        hooks.expect(r"^hook ok=1 ")
        # The watchdog's connection and the hook's; the hooks' own watchdog connects later.
        assert proxy.stray_event(proxy.links[:2]) == 2
        hooks.expect(r"^hook ok=1 ")
        inject(xserver, "key", 38, 1)
        inject(xserver, "key", 38, 0)
        hooks.expect(r"^key KeyA 0 ")
        passes_until(watch, 3)
        for program in (watch, hooks):
            assert program.proc.poll() is None
            assert "".join(program.stderr) == ""
    finally:
        proxy.close()


# A key and a button that key the station, as injected and as the hook names them.
HELD = [("key", 66, "CapsLock"), ("button", 9, "Mouse4")]


@pytest.mark.parametrize("let_go_while_down", [True, False], ids=["let-go-while-down", "held-throughout"])
@pytest.mark.parametrize("kind, code, name", HELD, ids=[name for *_, name in HELD])
def test_a_release_lost_with_the_hooks_connection_is_sent_once_it_is_back(xserver, programs, kind, code, name,
                                                                           let_go_while_down):
    """The hook's connection drops while a key is down and comes back later: a key let go
    meanwhile is let go as soon as the hook is back; one still held stays down."""
    proxy = XProxy(xserver.display)
    try:
        hooks = programs(["hooks"], dict(xserver.env, DISPLAY=proxy.display))
        hooks.expect(r"^hook ok=1 ")
        inject(xserver, kind, code, 1)
        hooks.expect(rf"^key {name} 1 ")
        mark = len(hooks.seen)
        proxy.go_down()
        if let_go_while_down:
            inject(xserver, kind, code, 0)
        proxy.come_back()
        hooks.saw(r"^hook ok=1 ", since=mark)
        inject(xserver, "key", 78, 1)  # sentinel: the hook reads input again
        hooks.expect(r"^key ScrollLock 1 ")
        let_go = [f"key {name} 0"] if let_go_while_down else []
        assert key_lines(hooks) == [f"key {name} 1", *let_go, "key ScrollLock 1"]
        inject(xserver, "key", 78, 0)
        if not let_go_while_down:
            inject(xserver, kind, code, 0)
            hooks.expect(rf"^key {name} 0 ")
        assert "".join(hooks.stderr) == ""
    finally:
        proxy.close()


def passes_until(program: Program, count: int) -> list[str]:
    """Waits for `count` more watchdog passes; returns their results."""
    return [program.expect(r"^pass \d+ restart=(\d)").group(1) for _ in range(count)]


class Warping:
    """Moves the pointer to and fro with `xdotool mousemove` (a pointer warp, which the server
    counts as input of the device that moved the pointer last, yet gives no raw event) until
    the block ends."""

    def __init__(self, x: Xvfb):
        self.env = x.env
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        step = 0
        while not self.stop.is_set():
            step += 1
            subprocess.run(["xdotool", "mousemove", str(100 + step % 300), str(200 + step % 200)], env=self.env,
                           check=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(timeout=10)


def test_the_watchdog_leaves_a_healthy_hook_alone(xserver, programs):
    watch = programs(["watch"], xserver.env)
    watch.expect(r"^pass ")
    # A held key repeats (the server counts it as input, the hook sees one press)...
    inject(xserver, "key", 38, 1)
    results = passes_until(watch, 45)
    inject(xserver, "key", 38, 0)
    # ... a screensaver reset and a pointer warp touch no input device the hook watches.
    inject(xserver, "reset")
    results += passes_until(watch, 5)
    inject(xserver, "warp", 10, 10)
    results += passes_until(watch, 5)
    inject(xserver, "reset")
    results += passes_until(watch, 35)
    # Pointer warps after a button of the XTest pointer: they count as that device's input.
    inject(xserver, "button", 9, 1)
    inject(xserver, "button", 9, 0)
    with Warping(xserver):
        results += passes_until(watch, 45)
    assert set(results) == {"0"}


def test_the_watchdog_restarts_after_more_than_three_seconds_of_unseen_input(xserver, programs):
    watch = programs(["watch", "nohook"], xserver.env)
    watch.expect(r"^pass ")
    assert set(passes_until(watch, 32)) == {"0"}  # past the limit, without input
    inject(xserver, "key", 38, 1)
    inject(xserver, "key", 38, 0)
    watch.expect(r"^pass \d+ restart=1", 5)
    assert set(passes_until(watch, 5)) == {"0"}, "once, then the hooks' tick is fresh"


@pytest.fixture
def on_air(xserver, programs, service):
    """start(key): the radio helper with `key` bound, in a room of its own with a peer that
    hears its track; returns (radio, peer)."""
    peers: list[Peer] = []

    def start(key: str, display: str | None = None) -> tuple[Program, Peer]:
        room = "r-" + uuid.uuid4().hex[:10]
        token, url = room_token(service, f"sess-peer-{room}", "peer-1", room)
        peers.append(Peer(url, token))
        token, url = room_token(service, f"sess-station-{room}", "station-1", room)
        radio = programs(["radio", url, token, room, key],
                         dict(xserver.env, MV_VOICE_FAKE="1", DISPLAY=display or xserver.display))
        radio.saw(r"^event connected ", 30)
        radio.saw(r"^hook ok=1 ")
        wait_until(lambda: peers[-1].remote_track("station-1"), what="radio track at the peer")
        return radio, peers[-1]

    yield start
    for peer in peers:
        peer.close()


def test_the_bound_key_and_a_side_button_key_the_station(xserver, programs, on_air):
    radio, peer = on_air("CapsLock")
    # The system keeps 15 characters of a thread's name.
    assert {"global-keys", "global-keys-wat", "ptt"} <= set(thread_names(radio.proc.pid))
    window = programs(["focus"], xserver.env)
    window.expect(r"^ready ")

    def keyed(press, release, name: str):
        pressed, mark = time.monotonic_ns(), len(radio.seen)
        subprocess.run(["xdotool", *press], env=xserver.env, check=True)
        radio.saw(rf"^ptt-key {name} 1 ", since=mark)
        radio.saw(r"^event transmitting 1 ", since=mark)
        peer.wait("data", lambda d: d == ("station-1", KEY_ON), after=pressed)
        peer.wait("unmuted", lambda d: d == ("station-1", "radio"), after=pressed)
        released, mark = time.monotonic_ns(), len(radio.seen)
        subprocess.run(["xdotool", *release], env=xserver.env, check=True)
        radio.saw(rf"^ptt-key {name} 0 ", since=mark)
        radio.saw(r"^event transmitting 0 ", since=mark)
        peer.wait("data", lambda d: d == ("station-1", KEY_OFF), after=released)
        peer.wait("muted", lambda d: d == ("station-1", "radio"), after=released)

    keyed(["keydown", "Caps_Lock"], ["keyup", "Caps_Lock"], "CapsLock")
    radio.send("bind Mouse3")
    keyed(["mousedown", "8"], ["mouseup", "8"], "Mouse3")

    # While the panel captures a binding, the next press goes to it and keys nothing.
    radio.send("capture 1")
    subprocess.run(["xdotool", "key", "F7"], env=xserver.env, check=True)
    radio.expect(r"^ptt-key F7 1 ")
    subprocess.run(["xdotool", "mousedown", "8"], env=xserver.env, check=True)
    radio.expect(r"^ptt-key Mouse3 1 ")
    subprocess.run(["xdotool", "mouseup", "8"], env=xserver.env, check=True)
    radio.send("capture 0")
    assert len([line for line in radio.seen if line.startswith("event transmitting 1")]) == 2
    assert not [line for line in radio.seen if line.startswith("ptt-key F7 0")]

    # Hooks restarted while the key is held: the next event of any key unkeys.
    mark = len(radio.seen)
    subprocess.run(["xdotool", "mousedown", "8"], env=xserver.env, check=True)
    radio.saw(r"^event transmitting 1 ", since=mark)
    mark = len(radio.seen)
    radio.send("restart")
    radio.saw(r"^hook ok=1 ", since=mark)
    released = time.monotonic_ns()
    subprocess.run(["xdotool", "key", "F7"], env=xserver.env, check=True)
    radio.expect(r"^event transmitting 0 ")
    peer.wait("data", lambda d: d == ("station-1", KEY_OFF), after=released)
    subprocess.run(["xdotool", "mouseup", "8"], env=xserver.env, check=True)


@pytest.mark.parametrize("released_during_capture", [True, False],
                         ids=["released-during-the-capture", "released-after-binding-another-key"])
def test_letting_go_of_the_key_that_keyed_unkeys_around_a_capture(xserver, on_air, released_during_capture):
    radio, peer = on_air("CapsLock")
    mark = len(radio.seen)
    subprocess.run(["xdotool", "keydown", "Caps_Lock"], env=xserver.env, check=True)
    radio.saw(r"^event transmitting 1 ", since=mark)
    radio.send("capture 1")

    def capture_takes(key: str, binds: str):
        """The next press ends the capture as the panel ends it."""
        subprocess.run(["xdotool", "key", key], env=xserver.env, check=True)
        radio.saw(rf"^ptt-key {key} 1 ", since=mark)
        radio.send(f"bind {binds}")
        radio.send("capture 0")

    if not released_during_capture:
        capture_takes("F7", "F7")
    released, mark = time.monotonic_ns(), len(radio.seen)
    subprocess.run(["xdotool", "keyup", "Caps_Lock"], env=xserver.env, check=True)
    radio.saw(r"^event transmitting 0 ", since=mark)
    peer.wait("data", lambda d: d == ("station-1", KEY_OFF), after=released)
    peer.wait("muted", lambda d: d == ("station-1", "radio"), after=released)
    if released_during_capture:
        capture_takes("Escape", "CapsLock")  # Escape keeps the old binding
    assert len([line for line in radio.seen if line.startswith("event transmitting 1")]) == 1


def test_a_held_side_button_stays_keyed_through_pointer_warps(xserver, on_air):
    radio, peer = on_air("Mouse4")
    mark = len(radio.seen)
    subprocess.run(["xdotool", "mousedown", "9"], env=xserver.env, check=True)
    radio.saw(r"^event transmitting 1 ", since=mark)
    with Warping(xserver):
        time.sleep(15)  # several watchdog passes; what is checked below are events
    # Any key event after a restart would release the held binding first.
    subprocess.run(["xdotool", "key", "F7"], env=xserver.env, check=True)
    released = time.monotonic_ns()
    subprocess.run(["xdotool", "mouseup", "9"], env=xserver.env, check=True)
    radio.saw(r"^ptt-key Mouse4 0 ", since=mark)
    radio.saw(r"^event transmitting 0 ", since=mark)
    peer.wait("data", lambda d: d == ("station-1", KEY_OFF), after=released)
    assert len([line for line in radio.seen if line.startswith("event transmitting 0")]) == 1
    assert "reinstalling" not in "".join(radio.stderr)


def test_the_key_let_go_while_the_hooks_connection_is_down_unkeys_once_it_is_back(xserver, on_air):
    proxy = XProxy(xserver.display)
    try:
        radio, peer = on_air("CapsLock", display=proxy.display)
        mark = len(radio.seen)
        inject(xserver, "key", 66, 1)
        radio.saw(r"^event transmitting 1 ", since=mark)
        mark = len(radio.seen)
        proxy.go_down()
        released = time.monotonic_ns()
        inject(xserver, "key", 66, 0)
        proxy.come_back()
        radio.saw(r"^hook ok=1 ", since=mark)
        radio.saw(r"^event transmitting 0 ", since=mark)
        peer.wait("data", lambda d: d == ("station-1", KEY_OFF), after=released)
        peer.wait("muted", lambda d: d == ("station-1", "radio"), after=released)
    finally:
        proxy.close()


# Pointer button maps: the core one that every client sees (what xmodmap sets) and the XTest
# pointer's own (what xinput set-button-map sets), each left-handed and with the side buttons
# swapped. Names and the left button follow the button that the desktop makes of a press.
MAPS = {"left-handed": {1: 3, 3: 1}, "side-buttons-swapped": {8: 9, 9: 8}}
MAP_KINDS = ["core", "xtest"]
NAMES = {2: "Mouse1", 3: "Mouse2", 8: "Mouse3", 9: "Mouse4"}  # by the button after the map


def click_and_hear(x: Xvfb, hooks: Program, button: int) -> tuple[list[str], int]:
    """Clicks the button; the key lines the hook sent for it and how many left-button releases
    it told the panel of. A restart's status follows every word the hook sent before it."""
    mark = len(hooks.seen)
    inject(x, "button", button, 1)
    inject(x, "button", button, 0)
    inject(x, "key", 78, 1)  # sentinel: the click was handled
    inject(x, "key", 78, 0)
    hooks.saw(r"^key ScrollLock 0 ", since=mark)
    hooks.send("restart")
    hooks.saw(r"^hook ok=1 ", since=mark)
    since = hooks.seen[mark:]
    keys = [line.rsplit(" at=", 1)[0] for line in since if line.startswith("key ") and "ScrollLock" not in line]
    return keys, len([line for line in since if line.startswith("left-up")])


@pytest.mark.parametrize("kind", MAP_KINDS)
@pytest.mark.parametrize("layout", MAPS)
def test_buttons_are_named_after_the_button_map_set_while_the_hooks_run(xserver, programs, kind, layout):
    hooks = programs(["hooks"], xserver.env)
    hooks.expect(r"^hook ok=1 ")
    heard, expected = {}, {}
    for swaps in ({}, MAPS[layout]):  # the hooks follow a map changed while they run
        button_map(xserver, kind, swaps)
        try:
            for button in (1, 2, 3, 8, 9):
                mapped = swaps.get(button, button)
                name = NAMES.get(mapped)
                expected[(bool(swaps), button)] = ([f"key {name} 1", f"key {name} 0"] if name else [], int(mapped == 1))
                heard[(bool(swaps), button)] = click_and_hear(xserver, hooks, button)
        finally:
            button_map(xserver, kind, {})
    assert heard == expected


# Under each map: a button held when the hook's connection drops, its name, and its partner,
# the button that the map turns into the held one's number.
HELD_UNDER_MAP = [("left-handed", 1, "Mouse2", 3), ("left-handed", 3, None, 1),
                  ("side-buttons-swapped", 8, "Mouse4", 9), ("side-buttons-swapped", 9, "Mouse3", 8)]


@pytest.mark.parametrize("let_go_while_down", [True, False], ids=["let-go-partner-pressed", "held-throughout"])
@pytest.mark.parametrize("kind", MAP_KINDS)
@pytest.mark.parametrize("layout, button, name, partner", HELD_UNDER_MAP,
                         ids=[f"{layout}-{button}" for layout, button, *_ in HELD_UNDER_MAP])
def test_a_reconnect_under_a_button_map_releases_exactly_the_buttons_let_go(xserver, programs, kind, layout, button,
                                                                             name, partner, let_go_while_down):
    """The hook's connection drops while a button is down and comes back later: a button still
    held stays down, one let go meanwhile is let go, whatever its partner does."""
    button_map(xserver, kind, MAPS[layout])
    proxy = XProxy(xserver.display)
    try:
        hooks = programs(["hooks"], dict(xserver.env, DISPLAY=proxy.display))
        hooks.expect(r"^hook ok=1 ")
        inject(xserver, "button", button, 1)
        inject(xserver, "key", 78, 1)  # sentinel: the hook handled the button
        inject(xserver, "key", 78, 0)
        hooks.expect(r"^key ScrollLock 0 ")
        mark = len(hooks.seen)
        proxy.go_down()
        if let_go_while_down:
            inject(xserver, "button", button, 0)
            inject(xserver, "button", partner, 1)
        proxy.come_back()
        hooks.saw(r"^hook ok=1 ", since=mark)
        inject(xserver, "key", 78, 1)  # sentinel: the hook reads input again
        hooks.expect(r"^key ScrollLock 1 ")
        pressed = [f"key {name} 1"] if name else []
        let_go = [f"key {name} 0"] if name and let_go_while_down else []
        assert key_lines(hooks) == [*pressed, "key ScrollLock 1", "key ScrollLock 0", *let_go, "key ScrollLock 1"]
        inject(xserver, "key", 78, 0)
        inject(xserver, "button", partner if let_go_while_down else button, 0)
        assert "".join(hooks.stderr) == ""
    finally:
        proxy.close()
