"""The desktop the window, key and sound tests stand on: an X server with openbox, windows
found, measured, photographed and typed into, and a sink's sound recorded."""
import math
import os
import select
import struct
import subprocess
import sys
import wave
import zlib

import pytest

from desktop import Desktop, Recording, wait_for

# A window of one colour that prints each key it gets, so the test sees where input lands.
PROBE = """
import sys, tkinter
root = tkinter.Tk(className="MvProbe")
root.title("mv probe")
root.geometry("200x120+300+200")
root.configure(background="#20c060")
root.bind("<Key>", lambda e: print(e.keysym, flush=True))
root.bind("<Map>", lambda e: root.focus_force())
print("ready", flush=True)
root.mainloop()
"""


@pytest.fixture
def probe(desktop):
    try:
        import tkinter  # noqa: F401
    except ImportError:
        pytest.skip("python has no tkinter to open a window with")
    proc = subprocess.Popen([sys.executable, "-c", PROBE], env=desktop.env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        assert proc.stdout.readline() == "ready\n", proc.stderr.read()
        yield proc, desktop.wait_window(cls="MvProbe")
    finally:
        proc.kill()
        proc.wait()


def test_the_screen_is_managed_by_openbox_and_black(desktop, tmp_path):
    assert desktop.window_manager() == "Openbox"
    shot = desktop.screenshot(png=tmp_path / "root.png")
    assert (shot.width, shot.height) == (1280, 1024)
    assert {shot.pixel(x, y) for x, y in [(0, 0), (1279, 1023), (640, 512)]} == {(0, 0, 0)}
    with pytest.raises(IndexError):
        shot.pixel(1280, 0)


def test_a_window_is_found_measured_photographed_and_typed_into(desktop, probe, tmp_path):
    proc, window = probe
    assert desktop.find_windows(name="^mv probe$") == [window]
    where = wait_for(lambda: (g := desktop.geometry(window)).width == 200 and g, 10, "the window kept no size")
    assert (where.width, where.height) == (200, 120)

    inside = desktop.screenshot(window)
    assert (inside.width, inside.height) == (200, 120)
    assert inside.pixel(100, 60) == (0x20, 0xC0, 0x60)
    screen = desktop.screenshot()
    assert screen.pixel(where.x + 100, where.y + 60) == (0x20, 0xC0, 0x60)
    assert screen.pixel(where.x + 100, where.y + 200) == (0, 0, 0)

    desktop.activate(window)
    desktop.xdotool("key", "F8")  # through XTEST, as a keyboard would: to the focused window
    assert proc.stdout.readline() == "F8\n"



# An X client that counts the keyboard changes the X server announces (XKB's new-keyboard and
# map notices) between two lines on its input. Openbox takes each for a new keyboard map and
# grabs its key bindings anew.
KEYBOARD_CHANGES = """
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XPending.argtypes = [ctypes.c_void_p]
x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
x.XkbQueryExtension.argtypes = [ctypes.c_void_p] + [ctypes.POINTER(ctypes.c_int)] * 5
x.XkbSelectEvents.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
display = x.XOpenDisplay(None)
opcode, xkb_event, error, major, minor = (ctypes.c_int(v) for v in (0, 0, 0, 1, 0))
assert x.XkbQueryExtension(display, *map(ctypes.byref, (opcode, xkb_event, error, major, minor)))
KEYBOARD_CHANGED = 0b11  # XkbNewKeyboardNotifyMask | XkbMapNotifyMask
x.XkbSelectEvents(display, 0x100, KEYBOARD_CHANGED, KEYBOARD_CHANGED)  # the core keyboard
x.XSync(display, 0)
print("ready", flush=True)
sys.stdin.readline()
x.XSync(display, 0)
event = ctypes.create_string_buffer(192)
changes = 0
while x.XPending(display):
    x.XNextEvent(display, event)
    changes += ctypes.c_int.from_buffer(event).value == xkb_event.value
print(changes, flush=True)
"""


def test_the_first_key_typed_leaves_the_window_managers_key_bindings_alone():
    """The X server takes the first synthetic key for a new keyboard and announces a keyboard
    mapping change, on which openbox lets go of its key bindings and grabs them again: a chord
    of its own (Alt+F4) typed meanwhile went to the focused window instead. On a desktop that
    change is over before the window manager starts."""
    screen = Desktop(320, 200)
    watcher = subprocess.Popen([sys.executable, "-c", KEYBOARD_CHANGES], env=screen.env, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
    try:
        assert watcher.stdout.readline() == "ready\n"
        screen.xdotool("key", "F8")
        changes, _ = watcher.communicate("typed\n", timeout=30)
        assert changes == "0\n"
    finally:
        watcher.kill()
        watcher.wait()
        screen.stop()

def test_screenshots_round_trip_through_png(desktop, tmp_path):
    shot = desktop.screenshot()
    data = shot.save_png(tmp_path / "root.png").read_bytes()
    assert data.startswith(b"\x89PNG\r\n\x1a\n")
    width, height = struct.unpack(">II", data[16:24])
    assert (width, height) == (1280, 1024)
    start = data.index(b"IDAT") + 4
    length = struct.unpack(">I", data[start - 8:start - 4])[0]
    rows = zlib.decompress(data[start:start + length])
    assert len(rows) == height * (1 + width * 3)


# Windows that open and close without pause (openbox frames and unframes each); a dot a round.
CHURN = """
import sys, tkinter
root = tkinter.Tk(className="MvChurn")
root.withdraw()
def round():
    windows = [tkinter.Toplevel(root) for _ in range(10)]
    for i, window in enumerate(windows):
        window.geometry(f"60x40+{40 * i}+{30 * i}")
    root.update()
    for window in windows:
        window.destroy()
    root.update()
    sys.stdout.write(".")
    sys.stdout.flush()
    root.after(1, round)
root.after(1, round)
root.mainloop()
"""


def test_the_screen_is_photographed_while_other_windows_come_and_go(desktop, probe):
    """Another program's windows going away while the screen is read must not fail the screenshot."""
    _, window = probe
    churn = subprocess.Popen([sys.executable, "-c", CHURN], env=desktop.env, stdout=subprocess.PIPE)
    try:
        for _ in range(40):
            # At least one more round of windows came and went since the last screenshot.
            assert select.select([churn.stdout], [], [], 30)[0] and os.read(churn.stdout.fileno(), 65536), \
                f"the windows stopped coming and going (their program's exit status: {churn.poll()})"
            assert (desktop.screenshot().width, desktop.screenshot(window).width) == (1280, 200)
    finally:
        churn.kill()
        churn.communicate()


def test_a_small_screen_starts_and_stops_whole():
    screen = Desktop(320, 200)
    try:
        shot = screen.screenshot()
        assert (shot.width, shot.height) == (320, 200)
    finally:
        screen.stop()
    assert not screen.xvfb.alive() and not screen.openbox.alive()


def test_what_a_sink_plays_is_recorded(sound, tmp_path):
    rate = 48000
    tone = b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * 440 * n / rate))) for n in range(rate // 2))
    with Recording(sound.env, "radio_out", tmp_path / "out.wav", rate=rate):
        subprocess.run(["pacat", "-p", "-d", "radio_out", "--format=s16le", f"--rate={rate}", "--channels=1"],
                       input=tone, env=sound.env, check=True, timeout=30)
    with wave.open(str(tmp_path / "out.wav")) as wav:
        assert (wav.getframerate(), wav.getnchannels(), wav.getsampwidth()) == (rate, 1, 2)
        frames = wav.readframes(wav.getnframes())
    samples = struct.unpack(f"<{len(frames) // 2}h", frames)
    assert max(samples) > 8000, "the tone did not reach the recording"
