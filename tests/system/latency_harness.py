"""Key latency on loopback, printed as figures (a harness, not a test).

    ~/.cache/marovane-radio/venv/bin/python tests/system/latency_harness.py [ROUNDS]

Starts a private LiveKit server and the dev service, runs the voice station with a
Python peer in one room, and measures over ROUNDS push-to-talk presses:
  press -> key-on:  from the set_ptt(true) call to the key-on message at the peer;
  press -> unmute:  from the set_ptt(true) call to the peer's track-unmuted event;
  key-off -> mute:  from the hub turning transmission off (its Transmitting(false)
                    event, 150 ms after the release) to the peer's track-muted event;
  key-off -> key-off message: the same start to the key-off message at the peer.
Both processes read CLOCK_MONOTONIC, so the times compare directly.
"""
from __future__ import annotations

import statistics
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parents[1] / "tools"))

import stack  # noqa: E402
from voice_peers import KEY_OFF, KEY_ON, Peer, Station, room_token, wait_until  # noqa: E402

BIN = Path(__import__("os").environ.get("MV_BUILD", HERE.parents[1] / "build")) / "bin"


def summary(name: str, values_ns: list[int]) -> str:
    ms = sorted(v / 1e6 for v in values_ns)
    p90 = ms[min(len(ms) - 1, int(round(0.9 * (len(ms) - 1))))]
    return (f"{name:28s} median {statistics.median(ms):7.2f} ms   p90 {p90:7.2f} ms   "
            f"min {ms[0]:7.2f} ms   max {ms[-1]:7.2f} ms   (n={len(ms)})")


def main() -> int:
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 30
    livekit = stack.LiveKit()
    service = stack.DevService(livekit.url)
    station = peer = None
    try:
        room = "latency"
        peer_token, url = room_token(service, "sess-peer", "peer", room)
        peer = Peer(url, peer_token)
        station = Station(BIN / "system_voice_station")
        token, url = room_token(service, "sess-station", "station", room)
        station.send(f"active {room}")
        station.send(f"connect {room} {url} {token}")
        station.wait_event(f"connected {room}")
        wait_until(lambda: peer.remote_track("station"), what="station track")
        time.sleep(1.0)

        on, unmute, mute, off = [], [], [], []
        for _ in range(rounds):
            pressed = station.send("ptt 1")
            on.append(peer.wait("data", lambda d: d == ("station", KEY_ON), after=pressed)[0] - pressed)
            unmute.append(peer.wait("unmuted", lambda d: d[0] == "station", after=pressed)[0] - pressed)
            time.sleep(0.2)
            released = station.send("ptt 0")
            stopped = 0
            deadline = time.monotonic() + 10
            while not stopped and time.monotonic() < deadline:
                later = [int(e.rsplit("=", 1)[1]) for e in station.events_named("transmitting 0")]
                later = [t for t in later if t >= released]
                stopped = later[0] if later else 0
                time.sleep(0.005)
            mute.append(peer.wait("muted", lambda d: d[0] == "station", after=released)[0] - stopped)
            off.append(peer.wait("data", lambda d: d == ("station", KEY_OFF), after=released)[0] - stopped)
            time.sleep(0.2)

        print(summary("press -> key-on message", on))
        print(summary("press -> track unmuted", unmute))
        print(summary("key-off -> track muted", mute))
        print(summary("key-off -> key-off message", off))
    finally:
        if station:
            station.close()
        if peer:
            peer.close()
        service.stop()
        livekit.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
