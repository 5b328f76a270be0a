"""Mouth-to-ear latency and key-off-to-tail times between two of our stations, printed
as figures (a harness, not a test).

    MV_BUILD=$PWD/build $MV_VENV/bin/python tests/system/mouth_to_ear_harness.py [CLICKS] [KEYUPS] [OVERS]

A private PulseAudio server carries one 4-channel null sink, "bus", on one clock:
channel 1 is station A's microphone (the clicks played into the remapped sink "clicks",
read back by A through a remapped source of the bus monitor), channels 3 and 4 are
station B's speaker (the remapped sink "speaker_b"). The stations run with their default
capture settings (noise suppression and echo cancellation on). A recorder on the bus monitor
sees each click and what B's speaker played for it in the same stream, so the delay
between the two onsets is the mouth-to-ear latency: A's capture and transmit chain,
the local LiveKit server, B's receive mix and playback.

Two start orders, the CLICKS of each spread over OVERS transmissions (default 4): the
receiver's jitter buffer settles on its own delay at the start of every transmission, so
one transmission alone gives one draw of it, not the typical figure.
  speaker first: B's speaker runs before A keys up;
  speaker late:  B's speaker sink is suspended while A already transmits, then resumed
                 (B heard A before its speaker ran).

The bus runs at 48000 Hz: at 44100 Hz the null sink's clock ran 0.2 % fast (its
half-millisecond blocks are timed in whole microseconds), a drift no real device has,
which the receiver's jitter buffer absorbs by letting its delay grow.
Then KEYUPS key-ups with the roger beep on: from A's key-off (its Transmitting(false)
event) to the moment B's mixer has queued the tail, found by polling B.
"""
from __future__ import annotations

import array
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import wave
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parents[1] / "tools"))

import stack  # noqa: E402
from sound_server import PulseAudio  # noqa: E402
from voice_peers import Station, wait_until  # noqa: E402

BIN = Path(os.environ.get("MV_BUILD", HERE.parents[1] / "build")) / "bin"
RATE = 48000
FREQUENCY = 146_520_000
CLICK_EVERY_S = 0.5


# Every device on the one 4-channel null sink "bus", so all of them share one clock.
BUS_DEVICES = (
    "load-module module-null-sink sink_name=bus channels=4 rate=48000 "
    "channel_map=front-left,front-right,rear-left,rear-right sink_properties=device.description=Bus\n"
    "load-module module-remap-sink sink_name=clicks master=bus channels=1 master_channel_map=front-left "
    "channel_map=mono remix=no sink_properties=device.description=Clicks\n"
    "load-module module-remap-sink sink_name=speaker_b master=bus channels=2 "
    "master_channel_map=rear-left,rear-right channel_map=front-left,front-right remix=no "
    "sink_properties=device.description=SpeakerB\n"
    "load-module module-remap-source source_name=mic_a master=bus.monitor channels=1 "
    "master_channel_map=front-left channel_map=mono remix=no source_properties=device.description=MicA\n"
    "load-module module-null-sink sink_name=speaker_a sink_properties=device.description=SpeakerA\n"
    "set-default-sink speaker_a\nset-default-source mic_a\n")


def click_track(path: Path, clicks: int) -> None:
    """A 1 kHz burst of 20 ms at half scale every CLICK_EVERY_S, after 0.5 s of silence."""
    period = int(CLICK_EVERY_S * RATE)
    samples = array.array("h", bytes(2 * (RATE // 2 + period * clicks)))
    for n in range(clicks):
        start = RATE // 2 + n * period
        for i in range(RATE // 50):
            samples[start + i] = int(16000 * math.sin(2 * math.pi * 1000 * i / RATE))
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(samples.tobytes())


def onsets(signal: list[float], threshold: float, hold: int) -> list[int]:
    """Sample positions where |x| first reaches threshold after at least `hold` quiet samples."""
    found, quiet = [], hold
    for i, x in enumerate(signal):
        if abs(x) >= threshold:
            if quiet >= hold:
                found.append(i)
            quiet = 0
        else:
            quiet += 1
    return found


def delays_ms(recording: Path) -> list[float]:
    with wave.open(str(recording), "rb") as w:
        data = array.array("h", w.readframes(w.getnframes()))
    mouth = [data[i] / 32768 for i in range(0, len(data), 4)]
    ear = [data[i] / 32768 for i in range(2, len(data), 4)]
    peak = max((abs(x) for x in ear), default=0.0)
    mouth_peak = max((abs(x) for x in mouth), default=0.0)
    print(f"  {recording.name}: {len(mouth) / RATE:.1f} s recorded, mouth peak {mouth_peak:.2f}, "
          f"ear peak {peak:.2f}", file=sys.stderr)
    if peak == 0.0:
        return []
    sent = onsets(mouth, 0.1, RATE // 10)
    heard = onsets(ear, 0.05, RATE // 10)
    out = []
    for t in sent:
        after = [h for h in heard if t <= h < t + int(CLICK_EVERY_S * RATE)]
        if after:
            out.append((after[0] - t) * 1000 / RATE)
    return out


def summary(name: str, values: list[float]) -> str:
    if not values:
        return f"{name:34s} no samples"
    ms = sorted(values)
    p90 = ms[min(len(ms) - 1, int(round(0.9 * (len(ms) - 1))))]
    return (f"{name:34s} median {statistics.median(ms):7.1f} ms   p90 {p90:7.1f} ms   "
            f"min {ms[0]:7.1f} ms   max {ms[-1]:7.1f} ms   (n={len(ms)})")


def measure_clicks(bus: PulseAudio, work: Path, clicks: int, overs: int, speaker_late: bool, a: Station,
                   b: Station) -> list[float]:
    delays: list[float] = []
    for n in range(overs):
        share = clicks // overs + (1 if n < clicks % overs else 0)
        if share:
            over = measure_over(bus, work, share, speaker_late, a, b, n)
            if over:
                print(f"    over {n}: median {statistics.median(over):.1f} ms", file=sys.stderr)
            delays += over
            time.sleep(1.0)
    return delays


def measure_over(bus: PulseAudio, work: Path, clicks: int, speaker_late: bool, a: Station, b: Station,
                 over: int) -> list[float]:
    track = work / "clicks.wav"
    click_track(track, clicks)
    recording = work / f"{'late' if speaker_late else 'first'}-{over}.wav"
    if speaker_late:
        bus.pactl("suspend-sink", "speaker_b", "1")
    a.send("ptt 1")
    if speaker_late:
        time.sleep(1.0)  # B receives and buffers while its speaker stands still
        bus.pactl("suspend-sink", "speaker_b", "0")
    time.sleep(1.0)  # past the squelch-open cue
    rec = subprocess.Popen(["parec", "-d", "bus.monitor", "--file-format=wav", "--format=s16le", f"--rate={RATE}",
                            "--channels=4", "--channel-map=front-left,front-right,rear-left,rear-right",
                            "--latency-msec=10", str(recording)], env=bus.env)
    time.sleep(0.3)
    subprocess.run(["paplay", "-d", "clicks", "--latency-msec=10", str(track)], env=bus.env, check=True)
    time.sleep(1.0)
    rec.terminate()
    rec.wait(timeout=10)
    a.send("ptt 0")
    return delays_ms(recording)


def measure_tails(a: Station, b: Station, room: str, keyups: int) -> tuple[list[float], int]:
    times, missed = [], 0
    base = len(a.events_named("transmitting 0"))
    for n in range(base, base + keyups):
        a.send("ptt 1")
        b.wait_speaker(room, "station-a", lambda s: s["key"] == "1" and int(s["samples"]) > 0)
        time.sleep(0.3)
        a.send("ptt 0")
        wait_until(lambda: len(a.events_named("transmitting 0")) > n, what="key-off")
        off = int(a.events_named("transmitting 0")[n].rsplit("=", 1)[1])
        deadline = time.monotonic() + 1.5
        while True:
            s = b.speakers().get((room, "station-a"))
            if s and s["key"] == "0" and s["tail"] == "0":
                times.append((time.monotonic_ns() - off) / 1e6)
                break
            if time.monotonic() > deadline:
                missed += 1
                break
            time.sleep(0.002)
        time.sleep(0.3)
    return times, missed


def main() -> int:
    clicks = int(sys.argv[1]) if len(sys.argv) > 1 else 25
    keyups = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    overs = max(1, int(sys.argv[3]) if len(sys.argv) > 3 else 4)
    bus = PulseAudio(BUS_DEVICES)
    livekit = stack.LiveKit()
    service = stack.DevService(livekit.url)
    work = Path(tempfile.mkdtemp(prefix="mv-m2e-work-"))
    a = b = None
    try:
        room = "m2e"
        a = Station(BIN / "system_voice_station", sound_env=bus.env)
        b = Station(BIN / "system_voice_station", sound_env=bus.env)
        # A opens the server's default devices when it needs them: its speaker at
        # connect, its microphone at key-up. B's speaker is chosen by name, as a person
        # picks it in the radio's menu (a stream on the default device would follow the
        # desktop's default), and opens at connect.
        b.send("devices - SpeakerB")
        for station, identity in ((b, "station-b"), (a, "station-a")):
            station.join(service, room, identity, FREQUENCY, roger=True)
            station.send("enable 1")
        b.wait_speaker(room, "station-a", lambda s: s is not None and s["f"] == str(FREQUENCY))
        time.sleep(1.0)
        first = measure_clicks(bus, work, clicks, overs, False, a, b)
        time.sleep(1.0)
        late = measure_clicks(bus, work, clicks, overs, True, a, b)
        time.sleep(1.0)
        tails, missed = measure_tails(a, b, room, keyups)
        print(summary("mouth-to-ear, speaker first", first))
        print(summary("mouth-to-ear, speaker late", late))
        print(summary("key-off -> tail queued at B", tails))
        print(f"{'key-ups without a tail in 1.5 s':34s} {missed} of {keyups}; "
              f"within 150 ms: {sum(1 for t in tails if t <= 150)} of {keyups}")
    finally:
        for station in (a, b):
            if station:
                station.close()
        service.stop()
        livekit.stop()
        bus.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
