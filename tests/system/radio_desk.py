"""What the whole-radio tests and their harness share: the media server and the web service
that can be stopped and started again on their ports, the sound devices of two stations on
one sound server, the radio program as a person runs it, and readings of what a person or a
peer perceives (the window's pixels, the sound at a speaker, the rooms on the media server).
"""
from __future__ import annotations

import ctypes
import json
import math
import os
import re
import socket
import subprocess
import sys
import threading
import time
import urllib.request
import wave
from dataclasses import dataclass, field
from pathlib import Path
from urllib.parse import urlsplit

import numpy as np

import media_view
import stack
from desktop import Desktop, Image, wait_for

RATE = 48000
NOISE = r"^(ALSA lib|Cannot connect to server|jack server|JackShm|$)"


# -- the servers ----------------------------------------------------------------------

class MediaServer:
    """The LiveKit server on ports of its own that stay the same across stop() and start()."""

    def __init__(self):
        self.port = stack.free_port()
        self.rtc_udp_port = stack.free_port(socket.SOCK_DGRAM)
        self.url = f"ws://127.0.0.1:{self.port}"
        self.server = None
        self.start()

    def start(self) -> None:
        self.server = stack.Server(stack.livekit_command(self.port, self.rtc_udp_port), "livekit")
        self.server.wait_ready(lambda: stack.http_ok(f"http://127.0.0.1:{self.port}/"), 30, "livekit-server")

    def stop(self) -> None:
        self.server.stop()

    def rooms_of(self, identity: str) -> set[str]:
        """The rooms in which `identity` is a participant now."""
        return media_view.rooms_of(self.url, identity)

    def tracks_in(self, room: str) -> dict[str, list[tuple[str, bool]]]:
        """Each participant of the room with its published tracks' names and muted flags."""
        return media_view.tracks_in(self.url, room)


class WebService:
    """The dev web service on a fixed port (the one built into the program); restartable."""

    def __init__(self, livekit_url: str, port: int):
        self.livekit_url = livekit_url
        self.port = port
        self.service = None
        self.start()

    def start(self) -> None:
        self.service = stack.DevService(self.livekit_url, self.port)

    def stop(self) -> None:
        self.service.stop()

    def control(self, **changes) -> dict:
        return self.service.control(**changes)

    def requests(self, path: str) -> list[dict]:
        return [r for r in self.control()["requests"] if urlsplit(r["path"]).path == path]

    def identity_of(self, session: str) -> str:
        """The identity that a browser sign-in's session was given."""
        with urllib.request.urlopen(f"{self.service.base}/_auth/state", timeout=5) as answer:
            return json.loads(answer.read())["identities"][session]


class BrokenService:
    """Stands on the web service's port while it is away: reads each request's first line, notes
    when it came, and hangs up without an answer, as a network failure does."""

    def __init__(self, port: int):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(16)
        self.seen: list[tuple[float, str]] = []  # (monotonic time, request line)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(5)
                try:
                    line = conn.makefile("rb").readline().decode("latin-1").strip()
                except OSError:
                    line = ""
                self.seen.append((time.monotonic(), line))

    def times(self, path: str) -> list[float]:
        return [t for t, line in self.seen if len(line.split()) > 1 and urlsplit(line.split()[1]).path == path]

    def close(self):
        self.sock.close()
        self.thread.join(timeout=5)


def built_in_base(build: Path) -> str:
    """The web-service base URL built into the tests' program (system_radio)."""
    cache = (build / "CMakeCache.txt").read_text()
    return re.search(r"^MV_TEST_API_BASE:\w+=(.*)$", cache, re.M).group(1).strip()


# -- sound ----------------------------------------------------------------------------

def add_station_devices(sound_env: dict, name: str) -> None:
    """Gives station `name` a speaker "Speaker<name>" and a microphone "Mic<name>" on the sound
    server. The microphone is a source remapped from the monitor of the sink "feed_<name>", so
    whatever plays into that sink reaches the station as its voice. The sinks run at 48000 Hz:
    at 44100 Hz a null sink's clock runs 0.2 % fast (its short blocks are timed in whole
    microseconds), a drift that would pile up in the receivers' jitter buffers."""
    for args in (["module-null-sink", f"sink_name=out_{name}", "rate=48000",
                  f"sink_properties=device.description=Speaker{name}"],
                 ["module-null-sink", f"sink_name=feed_{name}", "rate=48000",
                  f"sink_properties=device.description=Feed{name}"],
                 ["module-remap-source", f"master=feed_{name}.monitor", f"source_name=mic_{name}",
                  f"source_properties=device.description=Mic{name}"]):
        subprocess.run(["pactl", "load-module", *args], env=sound_env, check=True, capture_output=True, timeout=20)


def voice_envelope(seconds: float, seed: int = 7) -> np.ndarray:
    """Syllables of 120..300 ms with pauses of 40..150 ms between them, in an irregular rhythm
    (so that it lines up with a delayed copy of itself at one delay only)."""
    rng = np.random.default_rng(seed)
    envelope = np.zeros(int(seconds * RATE), np.float32)
    at = 0
    while at < len(envelope):
        length = int(rng.uniform(0.12, 0.3) * RATE)
        edge = min(length // 4, RATE // 50)
        syllable = np.ones(length, np.float32) * rng.uniform(0.6, 1.0)
        ramp = 0.5 - 0.5 * np.cos(np.linspace(0, np.pi, edge))
        syllable[:edge] *= ramp
        syllable[-edge:] *= ramp[::-1]
        envelope[at:at + length] = syllable[:len(envelope) - at]
        at += length + int(rng.uniform(0.04, 0.15) * RATE)
    return envelope


def voice_signal(seconds: float, level: float = 0.3) -> np.ndarray:
    """A voice-like sound: a 140 Hz harmonic series up to 3.4 kHz in syllables."""
    t = np.arange(int(seconds * RATE)) / RATE
    tone = sum(np.sin(2 * np.pi * 140 * k * t) / k for k in range(1, 25))
    signal = tone * voice_envelope(seconds)
    return (level * signal / np.max(np.abs(signal))).astype(np.float32)


def loudness(samples: np.ndarray, window_ms: int = 20, hop_ms: int = 2) -> np.ndarray:
    """The RMS over a sliding window of window_ms, every hop_ms."""
    power = np.concatenate([[0.0], np.cumsum(np.square(samples, dtype=np.float64))])
    width, hop = RATE * window_ms // 1000, RATE * hop_ms // 1000
    starts = np.arange(0, max(0, len(samples) - width + 1), hop)
    return np.sqrt((power[starts + width] - power[starts]) / width)


def falling_edges(samples: np.ndarray) -> np.ndarray:
    """The times (s) at which the sound's loudness falls through 30 % of its loud level and stays
    below for 30 ms: syllable ends."""
    levels = loudness(samples)
    if not len(levels):
        return np.zeros(0)
    loud = levels >= 0.3 * np.percentile(levels, 95)
    edges = [i + 1 for i in np.nonzero(loud[:-1] & ~loud[1:])[0] if not np.any(loud[i + 1:i + 16])]
    return 0.002 * np.array(edges, dtype=float)


def delay_of(sent: np.ndarray, heard: np.ndarray, longest: float = 1.0) -> float | None:
    """The median delay (s) from each syllable end in `sent` to the next one in `heard`; None when
    `heard` has none. Syllable ends are used because a voice path may clip syllable starts."""
    ends = falling_edges(heard)
    delays = [ends[ends >= t][0] - t for t in falling_edges(sent) if np.any((ends >= t) & (ends < t + longest))]
    return float(np.median(delays)) if delays else None


class _SampleSpec(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32), ("channels", ctypes.c_uint8)]


class _BufferAttr(ctypes.Structure):
    _fields_ = [(name, ctypes.c_uint32) for name in ("maxlength", "tlength", "prebuf", "minreq", "fragsize")]


class SimpleStream:
    """One mono 48 kHz s16 stream of the sound server through libpulse-simple, with 10 ms buffers,
    so that the test knows when each sample is played or was recorded."""
    PLAYBACK, RECORD = 1, 2
    BLOCK = RATE // 100  # samples

    def __init__(self, server: str, direction: int, device: str, name: str):
        lib = ctypes.CDLL("libpulse-simple.so.0")
        lib.pa_simple_new.restype = ctypes.c_void_p
        lib.pa_simple_get_latency.restype = ctypes.c_uint64
        for fn in ("pa_simple_write", "pa_simple_read", "pa_simple_get_latency", "pa_simple_free"):
            getattr(lib, fn).argtypes = [ctypes.c_void_p] + ([ctypes.c_void_p, ctypes.c_size_t]
                                                             if fn in ("pa_simple_write", "pa_simple_read") else []) \
                + ([ctypes.POINTER(ctypes.c_int)] if fn != "pa_simple_free" else [])
        self.lib = lib
        spec = _SampleSpec(3, RATE, 1)  # PA_SAMPLE_S16LE
        size = 2 * self.BLOCK
        none = 0xFFFFFFFF
        attr = (_BufferAttr(none, 2 * size, size, size, none) if direction == self.PLAYBACK
                else _BufferAttr(none, none, none, none, size))
        error = ctypes.c_int(0)
        self.handle = lib.pa_simple_new(server.encode(), b"radio-test", direction, device.encode(), name.encode(),
                                        ctypes.byref(spec), None, ctypes.byref(attr), ctypes.byref(error))
        if not self.handle:
            raise RuntimeError(f"no {name} stream on {device}: error {error.value}")

    def latency(self) -> float:
        return self.lib.pa_simple_get_latency(self.handle, ctypes.byref(ctypes.c_int(0))) / 1e6

    def write(self, data: bytes) -> None:
        if self.lib.pa_simple_write(self.handle, data, len(data), ctypes.byref(ctypes.c_int(0))) < 0:
            raise RuntimeError("the sound server took no more samples")

    def read(self) -> bytes:
        data = ctypes.create_string_buffer(2 * self.BLOCK)
        if self.lib.pa_simple_read(self.handle, data, len(data), ctypes.byref(ctypes.c_int(0))) < 0:
            raise RuntimeError("the sound server gave no more samples")
        return data.raw

    def close(self) -> None:
        if self.handle:
            self.lib.pa_simple_free(self.handle)
            self.handle = None


class Feed:
    """Plays samples into a station's feed sink, which is its microphone's source, through one
    stream kept running with silence; play() returns the monotonic time at which its first sample
    reaches the sink."""

    def __init__(self, sound_env: dict, name: str):
        self.stream = SimpleStream(sound_env["PULSE_SERVER"], SimpleStream.PLAYBACK, f"feed_{name}", "voice")
        self.lock = threading.Lock()
        self.queue: list[bytes] = []
        self.pending: list[threading.Event] = []
        self.stopped = False
        self.started_at: dict[int, float] = {}
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        silence = bytes(2 * SimpleStream.BLOCK)
        while not self.stopped:
            with self.lock:
                block, marker = self.queue.pop(0) if self.queue else (silence, None)
            if marker is not None:
                # Written now, it plays once what the stream holds has played.
                self.started_at[marker[0]] = time.monotonic() + self.stream.latency()
                marker[1].set()
            try:
                self.stream.write(block)
            except RuntimeError:
                return

    def play(self, samples: np.ndarray) -> float:
        data = (np.clip(samples, -1, 1) * 32767).astype("<i2").tobytes()
        size = 2 * SimpleStream.BLOCK
        blocks = [data[i:i + size].ljust(size, b"\0") for i in range(0, len(data), size)]
        started = threading.Event()
        key = id(started)
        with self.lock:
            self.queue.append((blocks[0], (key, started)))
            self.queue.extend((b, None) for b in blocks[1:])
        if not started.wait(10):
            raise AssertionError("the feed did not start playing")
        return self.started_at.pop(key)

    def busy(self) -> bool:
        with self.lock:
            return bool(self.queue)

    def close(self):
        self.stopped = True
        self.thread.join(timeout=5)
        self.stream.close()


class Listener:
    """Records a source (a sink's monitor: "<sink>.monitor") continuously, with the time at which
    each sample was recorded on the monotonic clock.

    The times come from counting samples: the sound server's latency figure for a monitor is
    interpolated from stale timing data and was seen drifting by 0.7 s within a second, which put
    the recording's samples hundreds of milliseconds away from when they were played. A block is
    never read before its last sample was recorded, so the earliest "read time minus samples
    recorded so far" over all reads bounds when the first sample was recorded; with 10 ms blocks
    read as they come, that bound is within a block of the truth."""

    def __init__(self, sound_env: dict, source: str):
        self.stream = SimpleStream(sound_env["PULSE_SERVER"], SimpleStream.RECORD, source, "ear")
        self.lock = threading.Lock()
        # Owned by the recording thread, read under the lock:
        self.chunks: list[tuple[int, np.ndarray]] = []  # (count of samples recorded before it, samples)
        self.recorded = 0  # samples recorded so far
        self.origin = float("inf")  # the monotonic time of the stream's first sample (an upper bound)
        self.stopped = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        wait_for(lambda: self.chunks, 10, "the recorder started")

    def _run(self):
        while not self.stopped:
            try:
                data = self.stream.read()
            except RuntimeError:
                return
            now = time.monotonic()
            samples = np.frombuffer(data, "<i2").astype(np.float32) / 32768
            with self.lock:
                self.chunks.append((self.recorded, samples))
                self.recorded += len(samples)
                self.origin = min(self.origin, now - self.recorded / RATE)
                del self.chunks[:-6000]  # the last minute

    def since(self, start: float) -> tuple[np.ndarray, float]:
        """The samples recorded after `start`, and the time of the first of them."""
        with self.lock:
            chunks = [(self.origin + n / RATE, c) for n, c in self.chunks if self.origin + n / RATE >= start]
        if not chunks:
            return np.zeros(0, np.float32), start
        return np.concatenate([c for _, c in chunks]), chunks[0][0]

    def until(self, start: float, end: float) -> np.ndarray:
        """The samples recorded after `start`, once the recording has reached `end`."""
        samples = np.zeros(0, np.float32)

        def reached() -> bool:
            nonlocal samples
            samples, first = self.since(start)
            return first + len(samples) / RATE >= end

        wait_for(reached, 20, "the recording")
        return samples

    def close(self):
        self.stopped = True
        self.thread.join(timeout=5)
        self.stream.close()


def tone(seconds: float, hz: float) -> np.ndarray:
    t = np.arange(int(seconds * RATE)) / RATE
    return np.sin(2 * np.pi * hz * t)


def tone_ms(samples: np.ndarray, hz: float, others: tuple[float, ...]) -> int:
    """How many milliseconds of `samples` carry the tone at `hz` above each of `others` and
    above the noise between 1200 and 2400 Hz, in 10 ms steps over 20 ms windows (tones
    50 Hz apart fall into bins of their own)."""
    window = RATE // 50
    freqs = np.fft.rfftfreq(window, 1 / RATE)
    bins = {f: int(np.argmin(abs(freqs - f))) for f in (hz, *others)}
    noise = (freqs > 1200) & (freqs < 2400) & ~np.isin(np.arange(len(freqs)), list(bins.values()))
    heard = 0
    for start in range(0, len(samples) - window, RATE // 100):
        power = np.abs(np.fft.rfft(samples[start:start + window] * np.hanning(window))) ** 2
        mine = power[bins[hz]]
        if mine > 1e-3 and all(mine > 10 * power[bins[f]] for f in others) and mine > 30 * np.mean(power[noise]):
            heard += 10
    return heard


def rms(samples: np.ndarray) -> float:
    return float(np.sqrt(np.mean(np.square(samples, dtype=np.float64)))) if len(samples) else 0.0


def frame_levels(samples: np.ndarray, ms: int = 10) -> np.ndarray:
    n = RATE * ms // 1000
    frames = samples[:len(samples) // n * n].reshape(-1, n)
    return np.sqrt(np.mean(np.square(frames, dtype=np.float64), axis=1))


def band_level(samples: np.ndarray, low: float, high: float) -> float:
    """The RMS of the samples' content between low and high Hz."""
    if not len(samples):
        return 0.0
    spectrum = np.fft.rfft(samples * np.hanning(len(samples)))
    freqs = np.fft.rfftfreq(len(samples), 1 / RATE)
    band = (freqs >= low) & (freqs < high)
    return float(np.sqrt(np.sum(np.abs(spectrum[band]) ** 2)) / len(samples))


def voice_and_hiss(samples: np.ndarray, fundamental: float = 140.0, low: float = 250.0,
                   high: float = 3000.0) -> tuple[float, float]:
    """The RMS of the test voice's harmonics and of the hiss between them, from low to high Hz. The
    hiss that falls on the harmonics' bins is estimated from its level between them and taken off."""
    if not len(samples):
        return 0.0, 0.0
    power = np.abs(np.fft.rfft(samples * np.hanning(len(samples)))) ** 2
    freqs = np.fft.rfftfreq(len(samples), 1 / RATE)
    band = (freqs > low) & (freqs < high)
    near = band & (np.abs(freqs - fundamental * np.round(freqs / fundamental)) < 12)
    between = band & ~near
    hiss_per_bin = np.mean(power[between]) if np.any(between) else 0.0
    voice = max(0.0, float(np.sum(power[near]) - hiss_per_bin * np.count_nonzero(near)))
    hiss = float(hiss_per_bin * np.count_nonzero(band))
    scale = np.sqrt(2) / (len(samples) * np.sqrt(np.mean(np.hanning(len(samples)) ** 2)))
    return float(np.sqrt(voice) * scale), float(np.sqrt(hiss) * scale)


# -- pixels ---------------------------------------------------------------------------

def colour_share(image: Image, box: tuple[int, int, int, int], colour: tuple[int, int, int], tolerance: int = 40) -> float:
    """The share of pixels within box (x, y, w, h) that lie within tolerance of colour."""
    x0, y0, w, h = box
    hits = 0
    for y in range(y0, y0 + h):
        for x in range(x0, x0 + w):
            p = image.pixel(x, y)
            if max(abs(p[i] - colour[i]) for i in range(3)) <= tolerance:
                hits += 1
    return hits / (w * h)


CYAN = (0x3E, 0xE6, 0xFF)
GREEN = (0x39, 0xFF, 0x88)
RED = (0xFF, 0x4B, 0x3E)
ALERT = (0xFF, 0x5A, 0x4F)
SESSION_BUTTON = (180, 238, 240, 34)
RX_TAG = (496, 56, 28, 15)
TX_TAG = (530, 56, 28, 15)
BANNER = (548, 13, 196, 21)


# -- the program ----------------------------------------------------------------------

@dataclass
class Station:
    """One radio program, run with its own profile, as a person starts it."""
    program: Path
    desktop: Desktop
    profile: str
    env: dict
    config: Path
    proc: subprocess.Popen = None
    window: int = 0
    errors: list[str] = field(default_factory=list)

    def start(self, settings: dict | None = None) -> Station:
        folder = self.folder()
        if settings is not None:
            folder.mkdir(parents=True, exist_ok=True)
            (folder / "settings.json").write_text(json.dumps(settings, indent=2))
        self.proc = subprocess.Popen([str(self.program), "--profile", self.profile], env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        threading.Thread(target=self._read_errors, args=(self.proc,), daemon=True).start()
        before = set()
        self.window = wait_for(lambda: self._own_window(before), 30, f"the window of radio {self.profile}")
        return self

    def _read_errors(self, proc):
        for line in proc.stderr:
            if not re.match(NOISE, line):
                self.errors.append(line.rstrip())

    def _own_window(self, _):
        assert self.proc.poll() is None, f"radio {self.profile} exited {self.proc.returncode}: {self.errors}"
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)],
                               env=self.desktop.env, capture_output=True, text=True, timeout=20).stdout.split()
        return int(found[0]) if found else 0

    def folder(self) -> Path:
        return self.config / "MarovaneRadio" / self.profile

    def settings(self) -> dict:
        try:
            return json.loads((self.folder() / "settings.json").read_text())
        except (FileNotFoundError, json.JSONDecodeError):
            return {}

    def wait_settings(self, check, what: str, timeout: float = 20) -> dict:
        return wait_for(lambda: (s := self.settings()) and check(s) and s, timeout, what)

    def screen(self) -> Image:
        return self.desktop.screenshot(self.window)

    def shows(self, box, colour, share: float = 0.08) -> bool:
        return colour_share(self.screen(), box, colour) >= share

    def focus(self) -> None:
        self.desktop.activate(self.window)

    def click(self, x: float, y: float, button: int = 1) -> None:
        self.desktop.xdotool("mousemove", "--window", str(self.window), str(int(x)), str(int(y)))
        self.desktop.xdotool("click", str(button))

    def keys(self, *names: str) -> None:
        self.focus()
        self.desktop.xdotool("key", "--delay", "40", *names)

    def rss_kb(self) -> int:
        status = Path(f"/proc/{self.proc.pid}/status").read_text()
        return int(re.search(r"VmRSS:\s+(\d+)", status).group(1))

    def cpu_seconds(self) -> float:
        fields = Path(f"/proc/{self.proc.pid}/stat").read_text().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def close(self) -> int:
        """Quits through the window's close button."""
        self.click(792, 24)
        return self.proc.wait(timeout=30)

    def stop(self) -> None:
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.errors:
            print(f"radio {self.profile} stderr:", *self.errors, sep="\n  ")


class Over:
    """One transmission heard at another radio: the sender's key held, a voice played into its
    microphone, the key released; then what the listening radio's speaker played throughout."""

    def __init__(self, desktop: Desktop, sender: Station, key: str, feed: Feed, ear: Listener,
                 voice_seconds: float = 1.5, watch: Station | None = None):
        self.start = time.monotonic()
        desktop.xdotool("keydown", key)
        self.down = time.monotonic()
        wait_for(lambda: sender.shows(TX_TAG, RED), 10, "the sender showing TX")
        # The key-on burst ends before the voice starts, so the voice stands alone.
        time.sleep(0.5)
        self.play = feed.play(voice_signal(voice_seconds))
        self.rx_shown = False  # whether the listening radio showed RX while the voice played
        while watch is not None and not self.rx_shown and feed.busy():
            self.rx_shown = watch.shows(RX_TAG, GREEN)
        wait_for(lambda: not feed.busy(), voice_seconds + 10, "the voice played")
        time.sleep(0.3)
        desktop.xdotool("keyup", key)
        self.up = time.monotonic()
        wait_for(lambda: not sender.shows(TX_TAG, RED), 10, "the sender's TX off after the release")
        time.sleep(1.2)  # the tail and the roger beep come within a second of the key-off
        self.samples, self.first = ear.since(self.start)
        self.voice_seconds = voice_seconds

    def part(self, start: float, end: float) -> np.ndarray:
        lo = max(0, int((start - self.first) * RATE))
        hi = max(lo, int((end - self.first) * RATE))
        return self.samples[lo:hi]

    def burst(self) -> np.ndarray:
        return self.part(self.down, self.play)

    def voice(self) -> np.ndarray:
        return self.part(self.play + 0.35, self.play + self.voice_seconds)

    def after_release(self) -> np.ndarray:
        return self.part(self.up, self.up + 1.2)

    def onset(self) -> float | None:
        """Seconds from the voice entering the sender's microphone to the same voice at the speaker."""
        return delay_of(voice_signal(self.voice_seconds), self.part(self.play, self.up + 0.1))


STAND_IN_BROWSER = '''#!{python}
"""Opens the sign-in page as a browser would: follows redirects up to the radio's callback."""
import http.client, sys
from urllib.parse import urlsplit
url = sys.argv[1]
with open({log!r}, "a") as log:
    log.write(url + "\\n")
for _ in range(10):
    parts = urlsplit(url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30)
    conn.request("GET", parts.path + ("?" + parts.query if parts.query else ""))
    reply = conn.getresponse()
    reply.read()
    if reply.status not in (301, 302, 303, 307, 308):
        break
    url = reply.getheader("Location")
'''


def stand_in_browser(folder: Path) -> tuple[Path, Path]:
    script, log = folder / "browser", folder / "browser.log"
    script.write_text(STAND_IN_BROWSER.format(python=sys.executable, log=str(log)))
    script.chmod(0o755)
    return script, log


def percentile(values: list[float], q: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, math.ceil(q * len(ordered)) - 1))]


def save_wav(path: Path, samples: np.ndarray) -> None:
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes((np.clip(samples, -1, 1) * 32767).astype("<i2").tobytes())
