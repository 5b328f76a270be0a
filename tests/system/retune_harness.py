"""How soon a listener sees a station's final frequency after a burst of retunes (a harness
that prints figures, not a test):

    MV_BUILD=$PWD/build $MV_VENV/bin/python tests/system/retune_harness.py [BURSTS] [BUSY_LOOPS]

A voice station (the real voice hub, synthetic audio devices) and a listener (a second real
client) share a room on the real LiveKit server, while BUSY_LOOPS (0) processes spin on the
machine's cores. The station is retuned in bursts of 20 steps, as a turned wheel gives, each
step a new attribute map; the listener's view of the station's "f" attribute is timed from
the last step until it shows the burst's final frequency. BURSTS (20) bursts of each spacing
of the steps: random 0-60 ms, fixed 10 ms, fixed 40 ms, and all 20 in one write. Prints, per
spacing and in all, how many bursts reached the listener within 1 s, the median, the longest,
and those never seen within 15 s; and how many attribute updates the station saw fail.
"""
from __future__ import annotations

import contextlib
import os
import random
import statistics
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parents[1] / "tools"))

from harness_rig import busy_loops, station_and_listener  # noqa: E402
from voice_peers import Peer, Station  # noqa: E402

BIN = Path(os.environ.get("MV_BUILD", HERE.parents[1] / "build")) / "bin"
STATION = "station-a"
START = 146_520_000
STEP = 12_500
STEPS = 20
SEEN_WITHIN = 15.0
PROMPT = 1.0


def spacings(kind: str, rng: random.Random) -> list[float]:
    """The pauses (s) before each step but the first."""
    if kind == "random 0-60 ms":
        return [rng.uniform(0.0, 0.06) for _ in range(STEPS - 1)]
    if kind == "fixed 10 ms":
        return [0.01] * (STEPS - 1)
    if kind == "fixed 40 ms":
        return [0.04] * (STEPS - 1)
    return []


def burst(station: Station, listener: Peer, kind: str, first: int, rng: random.Random) -> float | None:
    """Retunes the station in one burst from `first` upwards; the delay (s) from the last step
    to the listener's view of the final frequency, None when not seen within SEEN_WITHIN."""
    frequencies = [first + n * STEP for n in range(STEPS)]
    final = frequencies[-1]
    if kind == "one write":
        station.write("\n".join(f"attrs {f} 0" for f in frequencies))
        last = 0
        for _ in frequencies:
            last = int(station.expect(r"^ok attrs at=(\d+)$").group(1))
    else:
        pauses = [0.0] + spacings(kind, rng)
        last = 0
        for pause, frequency in zip(pauses, frequencies):
            if pause:
                time.sleep(pause)
            last = station.send(f"attrs {frequency} 0")
    try:
        seen = listener.wait("attributes", lambda d: d[0] == STATION and d[1].get("f") == str(final),
                             timeout=SEEN_WITHIN)
    except AssertionError:
        return None
    return max(0, seen[0] - last) / 1e9


def summary(what: str, delays: list[float | None]) -> str:
    seen = sorted(d for d in delays if d is not None)
    prompt = sum(1 for d in seen if d <= PROMPT)
    if not seen:
        return f"{what}: none of {len(delays)} seen"
    return (f"{what}: {prompt} of {len(delays)} bursts seen within {PROMPT:.0f} s; median "
            f"{1000 * statistics.median(seen):.0f} ms, longest {1000 * seen[-1]:.0f} ms, "
            f"{len(delays) - len(seen)} not seen within {SEEN_WITHIN:.0f} s")


def main() -> int:
    bursts = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    loops = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    rng = random.Random(20)
    kinds = ["random 0-60 ms", "fixed 10 ms", "fixed 40 ms", "one write"]
    with contextlib.ExitStack() as later:
        station, listener = station_and_listener(later, BIN / "system_voice_station", "retune", STATION, START)
        busy_loops(later, loops)
        print(f"{bursts} bursts of {STEPS} retunes per spacing, {loops} busy loops on {os.cpu_count()} cores",
              flush=True)
        failures_before = station.room_failures()
        results: dict[str, list[float | None]] = {kind: [] for kind in kinds}
        first = START
        for n in range(bursts):
            for kind in kinds:
                first += STEPS * STEP
                results[kind].append(burst(station, listener, kind, first, rng))
                time.sleep(0.3)
        for kind in kinds:
            print(summary(kind, results[kind]), flush=True)
        print(summary("all", [d for kind in kinds for d in results[kind]]), flush=True)
        print(f"room operations failed meanwhile: {station.room_failures() - failures_before}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
