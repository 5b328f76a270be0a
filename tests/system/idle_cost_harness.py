"""CPU, memory and threads of a joined station, printed as figures (a harness, not a test).

    MV_BUILD=$PWD/build $MV_VENV/bin/python tests/system/idle_cost_harness.py [SECONDS]

Station A runs on the devices of a private PulseAudio server, joined to one room with
its track published (muted) and the radio on; a second station B sits in the room.
Three states, each measured over SECONDS: idle (B silent), receiving (B transmits its
synthetic voice) and transmitting (A keyed, its microphone silent). For each: A's share
of one core, its resident memory and thread count, and the share of every thread name.
"""
from __future__ import annotations

import collections
import os
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parents[1] / "tools"))

import stack  # noqa: E402
from sound_server import PulseAudio  # noqa: E402
from voice_peers import Station  # noqa: E402

BIN = Path(os.environ.get("MV_BUILD", HERE.parents[1] / "build")) / "bin"
TICKS = os.sysconf("SC_CLK_TCK")
FREQUENCY = 146_520_000


def thread_ticks(pid: int) -> dict[str, int]:
    """CPU ticks (user + system) per thread name."""
    out: collections.Counter[str] = collections.Counter()
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            stat = (task / "stat").read_text()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        out[name] += int(fields[11]) + int(fields[12])
    return out


def status(pid: int) -> tuple[int, int]:
    rss = threads = 0
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            rss = int(line.split()[1])
        elif line.startswith("Threads:"):
            threads = int(line.split()[1])
    return rss, threads


def measure(name: str, pid: int, seconds: float) -> None:
    before, start = thread_ticks(pid), time.monotonic()
    time.sleep(seconds)
    after, elapsed = thread_ticks(pid), time.monotonic() - start
    rss, threads = status(pid)
    share = {k: (after[k] - before.get(k, 0)) / TICKS / elapsed * 100 for k in after}
    total = sum(share.values())
    print(f"{name:13s} {total:5.1f} % of a core   {rss / 1024:5.1f} MB resident   {threads} threads")
    for thread, pct in sorted(share.items(), key=lambda kv: -kv[1]):
        if pct >= 0.1:
            print(f"    {thread:20s} {pct:5.1f} %")


def main() -> int:
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
    pulse = PulseAudio()
    livekit = stack.LiveKit()
    service = stack.DevService(livekit.url)
    a = b = None
    try:
        room = "idle"
        a = Station(BIN / "system_voice_station", sound_env=pulse.env)
        b = Station(BIN / "system_voice_station")
        for station, identity in ((a, "station-a"), (b, "station-b")):
            station.join(service, room, identity, FREQUENCY, roger=False)
            station.send("enable 1")
        a.wait_speaker(room, "station-b", lambda s: s is not None and s["f"] == str(FREQUENCY))
        time.sleep(2.0)
        pid = a.proc.pid
        measure("idle", pid, seconds)
        b.send("ptt 1")
        time.sleep(1.0)
        measure("receiving", pid, seconds)
        b.send("ptt 0")
        time.sleep(1.0)
        a.send("ptt 1")
        time.sleep(1.0)
        measure("transmitting", pid, seconds)
        a.send("ptt 0")
    finally:
        for station in (a, b):
            if station:
                station.close()
        service.stop()
        livekit.stop()
        pulse.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
