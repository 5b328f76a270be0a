"""The radio's own cost and its voice delay, measured on two real radio programs (a harness that
prints figures, not a test):

    MV_BUILD=$PWD/build $MV_VENV/bin/python tests/system/whole_radio_harness.py [IDLE_SECONDS] [OVERS]

It starts a desktop (Xvfb and openbox), a sound server with a speaker and a microphone for each
radio, a keyring, the LiveKit server and the dev web service at the program's built-in base URL,
then two radios on one frequency, signed in and in their rooms, and prints:
  idle: radio A's CPU time as % of one core and its resident memory over IDLE_SECONDS (60) of
        standing by, powered and online;
  mouth-to-ear: over OVERS (20) transmissions from A, the delay from the voice entering A's
        microphone to the same voice at B's speaker, median and 90th percentile. It is taken at
        syllable ends, from the sound servers' clocks (both devices are null sinks, which render
        without a device's own latency).
Goals: idle at most 8 % of one core and 150 MB; mouth-to-ear at most 120 ms median.
"""
from __future__ import annotations

import contextlib
import fcntl
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from urllib.parse import urlsplit

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parents[1] / "tools"))

from desktop import Desktop, wait_for  # noqa: E402
from radio_desk import (Feed, Listener, MediaServer, Over, Station, WebService, add_station_devices,  # noqa: E402
                        built_in_base, percentile)
from sound_server import PulseAudio  # noqa: E402
from test_session_store import CLI, name_has_owner, start_bus  # noqa: E402

BUILD = Path(os.environ.get("MV_BUILD", HERE.parents[1] / "build"))
PROGRAM = BUILD / "bin" / "system_radio"
HZ = 146_550_000
ROOM = "mv_1465"


@contextlib.contextmanager
def keyring():
    """gnome-keyring on a bus of its own; yields the environment that reaches it."""
    home = Path(tempfile.mkdtemp(prefix="mv-harness-keyring-"))
    (home / "run").mkdir(mode=0o700)
    env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / "data"), XDG_RUNTIME_DIR=str(home / "run"),
               XDG_CONFIG_HOME=str(home / "config"), XDG_CACHE_HOME=str(home / "cache"))
    env.pop("DISPLAY", None)
    bus, address = start_bus(env)
    env["DBUS_SESSION_BUS_ADDRESS"] = address
    daemon = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    daemon.stdin.write(b"harness")
    daemon.stdin.close()
    try:
        wait_for(lambda: name_has_owner(env, "org.freedesktop.secrets"), 20, "the Secret Service")
        yield env
    finally:
        for proc in (daemon, bus):
            proc.terminate()
            proc.wait(timeout=10)


def thread_cpu(pid: int) -> dict[str, float]:
    """CPU seconds so far of each of the process's threads, summed by thread name."""
    spent: dict[str, float] = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        with contextlib.suppress(OSError):
            name = (task / "comm").read_text().strip()
            fields = (task / "stat").read_text().rsplit(")", 1)[1].split()
            spent[name] = spent.get(name, 0.0) + (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return spent


def main() -> int:
    idle_seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 60.0
    overs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    base = urlsplit(built_in_base(BUILD))
    if base.hostname not in ("127.0.0.1", "localhost") or not base.port:
        print(f"the tests' program is built for {base.geturl()}; build it with -DMV_TEST_API_BASE=http://127.0.0.1:8788")
        return 1
    with contextlib.ExitStack() as stack:
        desktop = Desktop()
        stack.callback(desktop.stop)
        sound = PulseAudio()
        stack.callback(sound.stop)
        for name in ("A", "B"):
            add_station_devices(sound.env, name)
        keys = stack.enter_context(keyring())
        media = MediaServer()
        stack.callback(media.stop)
        lock = stack.enter_context(open(f"/tmp/mv-api-base-{base.port}.lock", "w"))
        fcntl.flock(lock, fcntl.LOCK_EX)
        web = WebService(media.url, base.port)
        stack.callback(web.stop)
        web.control(sessions={"harness-b": {"identity": "harness-b", "allowed": True, "reason": None}})
        folder = Path(tempfile.mkdtemp(prefix="mv-harness-"))
        env = dict(keys, DISPLAY=desktop.display, XDG_CONFIG_HOME=str(folder / "config"),
                   PULSE_SERVER=sound.env["PULSE_SERVER"])
        env.pop("MV_VOICE_FAKE", None)
        radios = {}
        for name, token, key, position in (("A", "dev-session", "CapsLock", [0.0, 0.0]),
                                           ("B", "harness-b", "F12", [440.0, 500.0])):
            subprocess.run([str(CLI), "store", name.lower(), token], env=keys, check=True, capture_output=True)
            radios[name] = Station(PROGRAM, desktop, name.lower(), env, folder / "config").start(
                {"hz": HZ, "input": f"Mic{name}", "output": f"Speaker{name}", "ptt_key": key, "position": position})
            stack.callback(radios[name].stop)
        for identity in ("dev-user", "harness-b"):
            wait_for(lambda: ROOM in media.rooms_of(identity), 60, f"{identity} in {ROOM}")
        feed = Feed(sound.env, "A")
        stack.callback(feed.close)
        ear = Listener(sound.env, "out_B.monitor")
        stack.callback(ear.close)

        a = radios["A"]
        time.sleep(5)  # past the start-up's work: the update check, device lists, first frames
        cpu, wall, threads = a.cpu_seconds(), time.monotonic(), thread_cpu(a.proc.pid)
        rss = []
        while time.monotonic() - wall < idle_seconds:
            rss.append(a.rss_kb() / 1024)
            time.sleep(1)
        elapsed = time.monotonic() - wall
        cpu_percent = 100 * (a.cpu_seconds() - cpu) / elapsed
        by_thread = {name: 100 * (spent - threads.get(name, 0.0)) / elapsed
                     for name, spent in thread_cpu(a.proc.pid).items()}
        print(f"idle over {idle_seconds:.0f} s: CPU {cpu_percent:.1f} % of one core; resident memory "
              f"{statistics.mean(rss):.0f} MB mean, {max(rss):.0f} MB peak (goals: 8 %, 150 MB)", flush=True)
        print("  by thread: " + ", ".join(f"{name} {share:.1f} %" for name, share in
                                          sorted(by_thread.items(), key=lambda kv: -kv[1]) if share >= 0.1))

        delays = []
        for _ in range(overs):
            heard = Over(desktop, a, "Caps_Lock", feed, ear, voice_seconds=1.5)
            delay = heard.onset()
            if delay is not None:
                delays.append(1000 * delay)
        if delays:
            print(f"mouth-to-ear over {len(delays)} of {overs} transmissions: median {statistics.median(delays):.0f} ms, "
                  f"p90 {percentile(delays, 0.9):.0f} ms, min {min(delays):.0f} ms, max {max(delays):.0f} ms "
                  f"(goal: 120 ms median)")
        else:
            print("mouth-to-ear: B heard none of A's transmissions")
        print(f"after the transmissions: resident memory {a.rss_kb() / 1024:.0f} MB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
