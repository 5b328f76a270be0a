"""How many transmissions arrive whole between two of our stations (a harness that prints
figures, not a test):

    MV_BUILD=$PWD/build $MV_VENV/bin/python tests/system/transmissions_harness.py [SHORT] [LONG_SECONDS] [RUNS]

Two voice stations (the real voice hub, libpulse devices on a private sound server, the
real LiveKit server) on one frequency with the roger beep on. Station A's microphone is
fed a voice; station B's speaker is recorded. Each run then gives:
  SHORT (100) short transmissions: A keys up, a 200 ms voice burst enters its microphone
        0.3 s later, A releases 0.1 s after the burst; the next one follows 0.6 s after
        the key-off. A transmission arrives whole when B's speaker plays at least 90 % of
        the burst, partly when it plays some, and is lost when it plays none of it. Those
        heard whole but with a gap inside are counted too.
  LONG_SECONDS (15) of speech in one transmission: the share of its voice that B's
        speaker played, and the longest stretch of voice that it did not play.
RUNS (1) repeats both with fresh stations and a fresh room. MV_HARNESS_TALKER_CORES (a
taskset list) keeps A's threads on those cores, to share them with a load the caller puts
there; MV_HARNESS_TALKER_THREADS (name prefixes, comma-separated) picks some of them, e.g.
LiveKit's network, encoder and runtime threads: a talker whose packets leave in uneven
bursts, which grows the listener's jitter buffer, while its microphone keeps up.
With MV_HARNESS_KEEP set to a
folder, what B's speaker played is saved there as WAV files, with the stations' standard
error and the times (CLOCK_MONOTONIC ns) at which each voice entered A's microphone.

Voice is told from the squelch bursts, tails and roger beeps by its harmonics: the test
voice is a 140 Hz harmonic series, the cues are noise or single tones.
"""
from __future__ import annotations

import contextlib
import os
import subprocess
import sys
import time
import uuid
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parents[1] / "tools"))

import stack  # noqa: E402
from radio_desk import RATE, Feed, Listener, add_station_devices, save_wav, voice_signal  # noqa: E402
from sound_server import PulseAudio  # noqa: E402
from voice_peers import Station, wait_until  # noqa: E402

BIN = Path(os.environ.get("MV_BUILD", HERE.parents[1] / "build")) / "bin"
FREQUENCY = 146_520_000
PITCH = 140.0
HOP = RATE // 100  # 10 ms
WINDOW = 4 * HOP
# B's speaker is silent between voices (one frequency: no hiss, squelch closed).
HEARD = 0.005


def burst(seconds: float = 0.2, level: float = 0.3) -> np.ndarray:
    """A steady voice-like sound (the 140 Hz harmonic series) with 10 ms ramps."""
    t = np.arange(int(seconds * RATE)) / RATE
    tone = sum(np.sin(2 * np.pi * PITCH * k * t) / k for k in range(1, 25))
    ramp = np.ones(len(t))
    ramp[:HOP] = np.linspace(0, 1, HOP)
    ramp[-HOP:] = np.linspace(1, 0, HOP)
    return (level * tone * ramp / np.max(np.abs(tone))).astype(np.float32)


def voiced(samples: np.ndarray) -> np.ndarray:
    """For every 10 ms step, whether the 40 ms from there carry the test voice: loud enough,
    with its 3rd to 6th harmonics standing well above the spectrum between them."""
    if len(samples) < WINDOW:
        return np.zeros(0, bool)
    freqs = np.fft.rfftfreq(WINDOW, 1 / RATE)
    on = [int(np.argmin(abs(freqs - PITCH * k))) for k in range(3, 7)]
    off = [int(np.argmin(abs(freqs - PITCH * (k + 0.5)))) for k in range(3, 7)]
    starts = np.arange(0, len(samples) - WINDOW + 1, HOP)
    frames = np.stack([samples[s:s + WINDOW] for s in starts])
    power = np.abs(np.fft.rfft(frames * np.hanning(WINDOW), axis=1)) ** 2
    level = np.sqrt(np.mean(np.square(frames, dtype=np.float64), axis=1))
    ratio = power[:, on].mean(axis=1) / (power[:, off].mean(axis=1) + 1e-12)
    return (level >= HEARD) & (ratio >= 20)


def runs_of(flags: np.ndarray) -> int:
    """The stretches of voice, a hole of one step (a window on the edge of a click) not
    counting as a gap."""
    filled = flags.copy()
    filled[1:-1] |= flags[:-2] & flags[2:]
    return int(np.count_nonzero(filled[1:] & ~filled[:-1]) + (1 if len(filled) and filled[0] else 0))


def short_result(sent: np.ndarray, heard: np.ndarray) -> tuple[float, int, float | None]:
    """The share of the burst heard, the pieces it came in, and its delay (s)."""
    want = np.count_nonzero(voiced(sent))
    got = voiced(heard)
    first = np.nonzero(got)[0]
    return (min(1.0, np.count_nonzero(got) / want), runs_of(got),
            first[0] * HOP / RATE if len(first) else None)


def speech_result(sent: np.ndarray, heard: np.ndarray, latest: float = 1.0) -> tuple[float, int, float]:
    """Aligns the heard voice with the sent one at the delay (up to `latest` s) where most of it
    is heard, allowing 20 ms either way; gives that share, the longest stretch not heard (ms)
    and the delay (s)."""
    want = voiced(sent)
    got = voiced(heard)
    best = (-1.0, 0, 0.0)
    for lag in range(int(latest * 100)):
        window = got[lag:lag + len(want)]
        if len(window) < len(want):
            break
        near = window | np.roll(window, 1) | np.roll(window, -1) | np.roll(window, 2) | np.roll(window, -2)
        flags = near[want]
        share = float(np.mean(flags))
        if share > best[0]:
            longest = run = 0
            for hit in flags:
                run = 0 if hit else run + 1
                longest = max(longest, run)
            best = (share, 10 * longest, lag / 100)
    return best


def kept(name: str) -> Path | None:
    """Where to keep a recording or log called `name`, when MV_HARNESS_KEEP names a folder."""
    if folder := os.environ.get("MV_HARNESS_KEEP"):
        Path(folder).mkdir(parents=True, exist_ok=True)
        return Path(folder) / name
    return None


def keep(name: str, samples: np.ndarray) -> None:
    if path := kept(f"{name}.wav"):
        save_wav(path, samples)


def keep_text(name: str, lines: list[str]) -> None:
    if path := kept(name):
        path.write_text("".join(line if line.endswith("\n") else line + "\n" for line in lines))


def key(station: Station, on: bool) -> None:
    before = len(station.events_named(f"transmitting {int(on)}"))
    station.send(f"ptt {int(on)}")
    wait_until(lambda: len(station.events_named(f"transmitting {int(on)}")) > before, 10,
               f"transmitting {int(on)}")


def pin(pid: int, cores: str, names: str | None) -> None:
    """Keeps the process's threads whose names begin with one of `names` (comma-separated;
    all of them when None) on `cores`."""
    for task in Path(f"/proc/{pid}/task").iterdir():
        name = (task / "comm").read_text().strip()
        if names is None or any(name.startswith(n) for n in names.split(",")):
            subprocess.run(["taskset", "-p", "-c", cores, task.name], check=True, capture_output=True)


def short_transmissions(a: Station, feed: Feed, ear: Listener, count: int, fed: list[str]) -> dict[str, int]:
    voice = burst()
    tally = {"whole": 0, "with a gap": 0, "partly": 0, "lost": 0}
    for n in range(count):
        key(a, True)
        time.sleep(0.3)
        played = feed.play(voice)
        fed.append(f"{int(played * 1e9)} short {n}")
        wait_until(lambda: not feed.busy(), 10, "the burst played")
        time.sleep(0.1)
        key(a, False)
        time.sleep(0.6)
        heard, _ = ear.since(played)
        keep(f"short-{n:03d}", heard)
        share, pieces, delay = short_result(voice, heard)
        kind = "whole" if share >= 0.9 else "partly" if share > 0 else "lost"
        tally[kind] += 1
        if kind == "whole" and pieces > 1:
            tally["with a gap"] += 1
        if kind != "whole" or pieces > 1:
            print(f"    transmission {n}: {kind}, {100 * share:.0f} % of the burst heard in {pieces} pieces"
                  + (f", from {1000 * delay:.0f} ms" if delay is not None else ""), file=sys.stderr)
    return tally


def long_speech(a: Station, feed: Feed, ear: Listener, seconds: float, fed: list[str]) -> tuple[float, int, float]:
    voice = voice_signal(seconds)
    key(a, True)
    time.sleep(0.3)
    played = feed.play(voice)
    fed.append(f"{int(played * 1e9)} speech")
    wait_until(lambda: not feed.busy(), seconds + 10, "the speech played")
    time.sleep(0.3)
    key(a, False)
    time.sleep(1.0)
    heard, _ = ear.since(played)
    keep("speech", heard)
    return speech_result(voice, heard)


def run(count: int, seconds: float) -> None:
    with contextlib.ExitStack() as later:
        sound = PulseAudio()
        later.callback(sound.stop)
        for name in ("A", "B"):
            add_station_devices(sound.env, name)
        livekit = stack.LiveKit()
        later.callback(livekit.stop)
        service = stack.DevService(livekit.url)
        later.callback(service.stop)
        room = "tx-" + uuid.uuid4().hex[:8]
        stations = {}
        # Each station names its own devices: a stream on the server's default would follow
        # the default wherever it goes next. A opens its microphone at its first key-up.
        for name in ("B", "A"):
            station = Station(BIN / "system_voice_station", sound_env=sound.env)
            later.callback(station.close)
            station.send(f"devices Mic{name} Speaker{name}")
            station.join(service, room, f"station-{name.lower()}", FREQUENCY, roger=True)
            station.send("enable 1")
            stations[name] = station
        a, b = stations["A"], stations["B"]
        # A first key-up opens A's microphone and starts its threads.
        key(a, True)
        key(a, False)
        if cores := os.environ.get("MV_HARNESS_TALKER_CORES"):
            pin(a.proc.pid, cores, os.environ.get("MV_HARNESS_TALKER_THREADS"))
        b.wait_speaker(room, "station-a", lambda s: s is not None and s["f"] == str(FREQUENCY))
        feed = Feed(sound.env, "A")
        later.callback(feed.close)
        ear = Listener(sound.env, "out_B.monitor")
        later.callback(ear.close)
        time.sleep(1.0)
        fed: list[str] = []
        later.callback(lambda: (keep_text("fed.txt", fed), keep_text("a.txt", a.stderr), keep_text("b.txt", b.stderr)))
        if count:
            tally = short_transmissions(a, feed, ear, count, fed)
            print(f"short transmissions: {tally['whole']} of {count} whole ({tally['with a gap']} of them with a "
                  f"gap), {tally['partly']} partly heard, {tally['lost']} lost", flush=True)
        if seconds:
            share, gap, delay = long_speech(a, feed, ear, seconds, fed)
            print(f"{seconds:.0f} s of speech: {100 * share:.1f} % of its voice heard, longest stretch not heard "
                  f"{gap} ms, {1000 * delay:.0f} ms late", flush=True)


def main() -> int:
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 15.0
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    for n in range(runs):
        print(f"run {n + 1} of {runs}", flush=True)
        run(count, seconds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
