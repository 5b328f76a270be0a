"""How soon a listener hears a station key up right after the station changed its attributes, on
a loaded machine (a harness that prints figures, not a test):

    MV_BUILD=$PWD/build $MV_VENV/bin/python tests/system/keying_harness.py [TRANSMISSIONS] [BUSY_LOOPS]

A voice station (the real voice hub, synthetic audio devices) and a listener (a second real
client) share a room on the real LiveKit server, while BUSY_LOOPS (24) processes spin on the
machine's cores. TRANSMISSIONS (30) times the station switches its roger beep (a new attribute
map, as a menu change or a retune gives) and keys up at once; the listener's key-on message is
timed from the key-up, then the station keys down and the next one follows 0.5 s after the
listener's key-off. Prints how many were heard within 300 ms, the median, the 90th percentile,
the longest, and those not heard within 15 s. The same without the attribute change first, for
comparison.
"""
from __future__ import annotations

import contextlib
import os
import statistics
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parents[1] / "tools"))

from harness_rig import busy_loops, station_and_listener  # noqa: E402
from radio_desk import percentile  # noqa: E402
from voice_peers import KEY_OFF, KEY_ON, Peer, Station  # noqa: E402

BIN = Path(os.environ.get("MV_BUILD", HERE.parents[1] / "build")) / "bin"
FREQUENCY = 146_520_000
STATION = "station-a"
HEARD_WITHIN = 15.0


def keyed(station: Station, listener: Peer, count: int, change_attributes: bool) -> list[float | None]:
    """The listener's key-on delay (s) of each transmission, None for one not heard."""
    delays: list[float | None] = []
    for n in range(count):
        if change_attributes:
            station.send(f"attrs {FREQUENCY} {n % 2}")
        pressed = station.send("ptt 1")
        try:
            heard = listener.wait("data", lambda d: d == (STATION, KEY_ON), timeout=HEARD_WITHIN, after=pressed)
            delays.append((heard[0] - pressed) / 1e9)
        except AssertionError:
            delays.append(None)
        released = station.send("ptt 0")
        with contextlib.suppress(AssertionError):
            listener.wait("data", lambda d: d == (STATION, KEY_OFF), timeout=HEARD_WITHIN, after=released)
        time.sleep(0.5)
    return delays


def summary(what: str, delays: list[float | None]) -> str:
    heard = sorted(d for d in delays if d is not None)
    within = sum(1 for d in heard if d <= 0.3)
    if not heard:
        return f"{what}: none of {len(delays)} heard"
    return (f"{what}: {within} of {len(delays)} keyed at the listener within 300 ms; median "
            f"{1000 * statistics.median(heard):.0f} ms, 90th percentile {1000 * percentile(heard, 0.9):.0f} ms, "
            f"longest {1000 * heard[-1]:.0f} ms, {len(delays) - len(heard)} not heard within {HEARD_WITHIN:.0f} s")


def main() -> int:
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 30
    loops = int(sys.argv[2]) if len(sys.argv) > 2 else 24
    with contextlib.ExitStack() as later:
        station, listener = station_and_listener(later, BIN / "system_voice_station", "keying", STATION, FREQUENCY)
        station.send("ptt 1")
        listener.wait("data", lambda d: d == (STATION, KEY_ON), timeout=30)
        station.send("ptt 0")
        listener.wait("data", lambda d: d == (STATION, KEY_OFF), timeout=30)
        busy_loops(later, loops)
        print(f"{count} transmissions each, {loops} busy loops on {os.cpu_count()} cores", flush=True)
        print(summary("after an attribute change", keyed(station, listener, count, True)), flush=True)
        print(summary("without one", keyed(station, listener, count, False)), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
