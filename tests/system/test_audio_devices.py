"""The audio device layer, the microphone and speaker streams and the capture thread
against a real sound server: a private PulseAudio server with a null sink and a null
source, reached through libpulse as on a PulseAudio or PipeWire desktop."""
import contextlib
import os
import shlex
import signal
import subprocess
import time
import wave
from pathlib import Path

import pytest

from conftest import BIN
from desktop import Recording
from sound_server import RADIO_DEVICES, PulseAudio

NATIVE = BIN / "system_audio_devices"


def run_native(sound, test_filter: str, extra_env: dict | None = None) -> subprocess.CompletedProcess:
    env = dict(sound.env, **(extra_env or {}))
    env.pop("MV_VOICE_FAKE", None)
    result = subprocess.run([str(NATIVE), f"--gtest_filter={test_filter}"], env=env, capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stdout[-4000:] + result.stderr[-4000:]
    assert "[  PASSED  ]" in result.stdout
    return result


@pytest.mark.parametrize("case", [
    "ListsBothDirectionsWithTheDefaults",
    "DefaultConfigurationIsUsableAndDirectionChecked",
    "NamedDeviceIsFoundAndAVanishedNameFallsBackToTheDefault",
    "ListsFollowTheServerWhileAStreamIsOpen",
    "MicrophoneDeliversChunksUntilReleased",
    "SpeakerStreamAsksTheFeederForAudio",
    "AnOutputStreamThatRunsDryKeepsMoreForAWhile",
    "CaptureThreadRunsOnTheDeviceAndDrainsTheFarEnd",
    "StreamsMoveWhenTheirDeviceIsUnplugged",
])
def test_devices_on_a_sound_server(sound, case):
    run_native(sound, f"AudioDevices.{case}")


@pytest.mark.parametrize("case", ["AStreamWithNowhereToMoveEndsAndSaysSo", "AMicrophoneLeftWithOnlyASpeakersMonitorEnds"])
def test_streams_that_cannot_move_end(case):
    """On a server whose only devices the test adds and removes, our streams end when
    they have nowhere (fit) to go."""
    server = PulseAudio(devices="")
    try:
        result = run_native(server, f"OnlyDevices.{case}")
        assert "[  SKIPPED ]" not in result.stdout
    finally:
        server.stop()


@pytest.mark.parametrize("case", ["DeviceListsGiveUpInsteadOfWaitingForIt", "OpenStreamsCloseAtOnce"])
def test_a_frozen_server_holds_up_no_list_and_no_close(closing, case):
    """On a server of its own, which the test program stops (SIGSTOP) and lets go on."""
    server = _sound_server(closing)
    closing.callback(os.kill, server.proc.pid, signal.SIGCONT)
    result = run_native(server, f"FrozenServer.{case}", {"MV_SOUND_SERVER_PID": str(server.proc.pid)})
    assert "[  SKIPPED ]" not in result.stdout
    print("\n" + "\n".join(line for line in result.stdout.splitlines() if line.startswith("frozen server")))


def test_speaker_stream_plays_into_the_server(sound):
    """While the feeder runs, the server shows our stream on its null sink."""
    proc = subprocess.Popen([str(NATIVE), "--gtest_filter=AudioDevices.SpeakerStreamAsksTheFeederForAudio"],
                            env=sound.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        seen = False
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and proc.poll() is None:
            inputs = subprocess.run(["pactl", "list", "short", "sink-inputs"], env=sound.env,
                                    capture_output=True, text=True).stdout
            if inputs.strip():
                seen = True
                break
            time.sleep(0.05)
        assert seen, "no playback stream reached the server"
    finally:
        out, err = proc.communicate(timeout=60)
    assert proc.returncode == 0, out[-4000:] + err[-4000:]


# Two stations on the real LiveKit server, each a hub with the synthetic microphone and
# speaker in its own process: what one transmits, the other's mixer receives.

def _station_pair_available() -> bool:
    return (BIN / "system_voice_station").exists()


def _level_of(peer, identity: str, seconds: float) -> float:
    """The loudest 10 ms of `identity`'s radio track over `seconds`, as the peer hears it
    (RMS on the 0..1 scale)."""
    import asyncio
    import math

    from livekit import rtc

    async def listen():
        publication = None
        for p in peer.room.remote_participants.values():
            if p.identity == identity:
                publication = next((t for t in p.track_publications.values() if t.name == "radio"), None)
        if publication is None or publication.track is None:
            return 0.0
        stream = rtc.AudioStream(publication.track, sample_rate=48000, num_channels=1)
        loudest = 0.0
        try:
            async def read():
                nonlocal loudest
                async for event in stream:
                    samples = event.frame.data
                    if len(samples):
                        rms = math.sqrt(sum((s / 32768.0) ** 2 for s in samples) / len(samples))
                        loudest = max(loudest, rms)
            await asyncio.wait_for(read(), seconds)
        except asyncio.TimeoutError:
            pass
        finally:
            await stream.aclose()
        return loudest

    return peer.call(listen(), seconds + 10)


def test_a_keyed_station_is_heard_by_another(service):
    if not _station_pair_available():
        pytest.skip("system_voice_station is not built")
    import uuid

    from voice_peers import Peer, Station, room_token, wait_until

    room = "r-" + uuid.uuid4().hex[:10]
    a = Station(BIN / "system_voice_station")
    b = Station(BIN / "system_voice_station")
    listener = None
    try:
        token_a, url = room_token(service, f"sess-a-{room}", "station-a", room)
        token_b, _ = room_token(service, f"sess-b-{room}", "station-b", room)
        a.send("attrs 146520000 0")
        a.send(f"active {room}")
        a.send(f"connect {room} {url} {token_a}")
        b.send("enable 1")
        b.send(f"connect {room} {url} {token_b}")
        a.wait_event(f"connected {room}")
        b.wait_event(f"connected {room}")
        token_l, _ = room_token(service, f"sess-l-{room}", "listener", room)
        listener = Peer(url, token_l)
        # Subscribed, not only announced: a publication without its track yet reads as silence.
        wait_until(lambda: getattr(listener.remote_track("station-a"), "track", None) is not None,
                   what="station A's track at the listener")

        a.send("ptt 1")
        a.wait_event("transmitting 1")
        # B's mixer keys the speaker and receives its audio under this connection's track key.
        b.wait_speaker(room, "station-a",
                       lambda s: s and s["key"] == "1" and s["track"].startswith("1:TR_") and int(s["samples"]) > 0)
        # What goes out is the synthetic voice through the capture chain, not silence.
        keyed_level = _level_of(listener, "station-a", 2.5)
        assert keyed_level > 0.01, keyed_level

        a.send("ptt 0")
        a.wait_event("transmitting 0")
        b.wait_speaker(room, "station-a", lambda s: s and s["key"] == "0")
        # Once the transmission's tail has played out, the muted track carries nothing.
        time.sleep(1.0)
        assert _level_of(listener, "station-a", 1.0) < 0.01
    finally:
        if listener is not None:
            listener.close()
        a.close()
        b.close()


# A station on real devices while they come and go, each on a sound server of its own:
# station A's microphone "MicA", the default one, hears whatever plays into the sink
# feed_A, and the test speaks into it with a voice-like sound. A server restarted after
# a crash comes up with the same devices.

VOX_THRESHOLD = "0.01"
STATION_DEVICES = RADIO_DEVICES + (
    "load-module module-null-sink sink_name=feed_A rate=48000 sink_properties=device.description=FeedA\n"
    "load-module module-remap-source master=feed_A.monitor source_name=mic_A "
    "source_properties=device.description=MicA\n"
    "set-default-source mic_A\n")


def _module_of(server: PulseAudio, argument: str) -> str:
    """The index of the loaded module whose arguments hold `argument`."""
    for line in server.pactl("list", "short", "modules").stdout.splitlines():
        if argument in line:
            return line.split()[0]
    raise AssertionError(f"no module with {argument}")


needs_station = pytest.mark.skipif(not _station_pair_available(), reason="system_voice_station is not built")


@pytest.fixture
def closing():
    """Closes what a test hands it (stations, feeds, sound servers) at its end, last first."""
    with contextlib.ExitStack() as stack:
        yield stack


def _speak_into_mic_a(server: PulseAudio, closing):
    """A minute of voice into MicA; returns the feed."""
    from radio_desk import Feed, voice_signal

    feed = Feed(server.env, "A")
    closing.callback(feed.close)
    feed.play(voice_signal(60.0))
    return feed


def _station(server: PulseAudio, closing, **env: str):
    from voice_peers import Station

    station = Station(BIN / "system_voice_station", sound_env=dict(server.env, **env))
    closing.callback(station.close)
    return station


def _sound_server(closing, devices: str = RADIO_DEVICES) -> PulseAudio:
    server = PulseAudio(devices)
    closing.callback(server.stop)
    return server


def _speaking_station(server: PulseAudio, closing):
    """Station A on the server's devices, fed a long voice and keyed by VOX; returns the
    station and the feed."""
    feed = _speak_into_mic_a(server, closing)
    station = _station(server, closing)
    station.send("enable 1")
    station.send("active r-devices")
    station.send(f"vox {VOX_THRESHOLD}")
    station.wait_event("transmitting 1", 30)
    return station, feed


def _hears_a_cue(server: PulseAudio, station, sink: str) -> None:
    """The station's power-on cue reaches the sink (its monitor records it)."""
    from radio_desk import Listener, rms, wait_for

    ear = Listener(server.env, f"{sink}.monitor")
    try:
        start = time.monotonic()
        station.send("cue 6")
        wait_for(lambda: rms(ear.since(start)[0]) > 0.005, 30, f"the station's cue was not heard on {sink}")
    finally:
        ear.close()


def _device_of_our_stream(server: PulseAudio, kind: str) -> str | None:
    """The sink ("sink") or source ("source") that the station's speaker or microphone
    stream runs on, if the server has it."""
    stream, header, media = {"sink": ("sink-inputs", "Sink Input #", "radio speaker"),
                             "source": ("source-outputs", "Source Output #", "radio microphone")}[kind]
    devices = {line.split()[0]: line.split()[1]
               for line in server.pactl("list", "short", f"{kind}s").stdout.splitlines()}
    for block in server.pactl("list", stream).stdout.split(header)[1:]:
        if f'media.name = "{media}"' in block:
            index = next(line.split(":", 1)[1].strip() for line in block.splitlines()
                         if line.strip().startswith(f"{kind.capitalize()}:"))
            return devices.get(index)
    return None


def _sink_of_our_stream(server: PulseAudio) -> str | None:
    """The sink that the station's speaker stream plays into, if the server has it."""
    return _device_of_our_stream(server, "sink")


def _plug(server: PulseAudio, script: str) -> None:
    """Runs the lines of a PulseAudio script (as RADIO_DEVICES) through pactl."""
    for line in script.splitlines():
        assert server.pactl(*shlex.split(line)).returncode == 0, line


@needs_station
def test_an_unplugged_microphone_ends_a_vox_transmission(closing):
    """VOX keyed on the voice in MicA; MicA goes: the stream moves to the remaining
    microphone (silent here), and the gate closes as silence came."""
    server = _sound_server(closing, STATION_DEVICES)
    station, _ = _speaking_station(server, closing)
    unplugged = time.monotonic_ns()
    assert server.pactl("unload-module", _module_of(server, "source_name=mic_A")).returncode == 0
    ended = station.wait_event("transmitting 0", 30)
    print(f"\nmicrophone unplugged during VOX: transmission ended after {(ended - unplugged) / 1e6:.0f} ms")


@needs_station
def test_an_unplugged_speaker_moves_and_keeps_playing(closing):
    """The station plays into the default speaker Headset; Headset goes: its stream
    moves to the speaker that is left, where the station is heard."""
    from voice_peers import wait_until

    server = _sound_server(closing)
    server.pactl("load-module", "module-null-sink", "sink_name=headset", "rate=48000",
                 "sink_properties=device.description=Headset")
    assert server.pactl("set-default-sink", "headset").returncode == 0
    station = _station(server, closing)
    station.send("enable 1")
    wait_until(lambda: _sink_of_our_stream(server) == "headset", 30, "the speaker stream on Headset")
    assert server.pactl("unload-module", _module_of(server, "sink_name=headset")).returncode == 0
    wait_until(lambda: _sink_of_our_stream(server) == "radio_out", 30, "the speaker stream moved to RadioOut")
    _hears_a_cue(server, station, "radio_out")


@needs_station
def test_a_restarted_sound_server_brings_both_directions_back(closing):
    """The sound server crashes while VOX keys the station: the transmission ends. Once
    the server is back, with nothing done to the station, its microphone keys it again
    and its speaker is heard."""
    from voice_peers import wait_until

    server = _sound_server(closing, STATION_DEVICES)
    station, feed = _speaking_station(server, closing)
    timings = {}

    def while_away():
        timings["ended"] = station.wait_event("transmitting 0", 30)

    crashed = time.monotonic_ns()
    server.crash_and_restart(between=while_away)
    back = time.monotonic_ns()
    feed.close()
    _speak_into_mic_a(server, closing)
    wait_until(lambda: len(station.events_named("transmitting 1")) >= 2, 30, "VOX keyed the station again")
    rekeyed = int(station.events_named("transmitting 1")[1].rsplit("=", 1)[1])
    wait_until(lambda: _sink_of_our_stream(server) == "radio_out", 30, "the speaker stream back")
    _hears_a_cue(server, station, "radio_out")
    print(f"\nsound server crashed during VOX: transmission ended after {(timings['ended'] - crashed) / 1e6:.0f} ms;"
          f" keyed again {(rekeyed - back) / 1e6:.0f} ms after the server was back")


@needs_station
def test_devices_that_appear_after_power_on_are_opened(closing):
    """The station powers on and sets VOX while the server has no speaker and no
    microphone; once they are plugged in, with nothing done to the station, VOX keys it
    on the voice in MicA and its speaker is heard."""
    from radio_desk import Feed, voice_signal
    from voice_peers import wait_until

    server = _sound_server(closing, devices="")
    # The station notes each failed open on standard error, for the report of a failure.
    station = _station(server, closing, MV_VOICE_LOG="1")
    station.send("enable 1")
    station.send("active r-devices")
    station.send(f"vox {VOX_THRESHOLD}")
    _plug(server, STATION_DEVICES)
    plugged = time.monotonic_ns()
    streams_on = lambda: (_device_of_our_stream(server, "sink"), _device_of_our_stream(server, "source"))  # noqa: E731
    try:
        wait_until(lambda: streams_on() == ("radio_out", "mic_A"), 30, "both streams open")
    except AssertionError as e:
        raise AssertionError(f"{e}: speaker and microphone on {streams_on()}; the station said "
                             f"{''.join(station.stderr)[-3000:]!r}") from None
    opened = time.monotonic_ns()
    feed = Feed(server.env, "A")
    closing.callback(feed.close)
    spoken = feed.play(voice_signal(60.0))
    keyed = station.wait_event("transmitting 1", 30)
    _hears_a_cue(server, station, "radio_out")
    print(f"\ndevices plugged after power-on: both streams open after {(opened - plugged) / 1e6:.0f} ms,"
          f" VOX keyed {keyed / 1e6 - spoken * 1e3:.0f} ms after the voice began")


@needs_station
def test_a_speaker_chosen_while_no_speaker_exists_opens_once_plugged(closing):
    """The only speaker goes and the user chooses Headset, which is not there: once
    Headset is plugged in, the station is heard on it."""
    from voice_peers import wait_until

    server = _sound_server(closing)
    station = _station(server, closing)
    station.send("enable 1")
    wait_until(lambda: _sink_of_our_stream(server) == "radio_out", 30, "the speaker stream on RadioOut")
    assert server.pactl("unload-module", _module_of(server, "sink_name=radio_out")).returncode == 0
    station.send("devices - Headset")
    plugged = time.monotonic_ns()
    _plug(server, "load-module module-null-sink sink_name=headset rate=48000 sink_properties=device.description=Headset")
    wait_until(lambda: _sink_of_our_stream(server) == "headset", 30, "the speaker stream on Headset")
    print(f"\nHeadset chosen while away: its stream seen {(time.monotonic_ns() - plugged) / 1e6:.0f} ms after it came")
    _hears_a_cue(server, station, "headset")


@needs_station
@pytest.mark.parametrize("how", ["suspended", "frozen"])
def test_a_microphone_that_stops_delivering_ends_a_vox_transmission(closing, how):
    """VOX keyed on the voice in MicA; then no more blocks come: MicA is suspended, or
    the whole sound server stands still. The gate closes as silence would close it."""
    server = _sound_server(closing, STATION_DEVICES)
    station, _ = _speaking_station(server, closing)
    stopped = time.monotonic_ns()
    if how == "suspended":
        assert server.pactl("suspend-source", "mic_A", "1").returncode == 0
    else:
        os.kill(server.proc.pid, signal.SIGSTOP)
        closing.callback(os.kill, server.proc.pid, signal.SIGCONT)
    ended = station.wait_event("transmitting 0", 30)
    print(f"\nmicrophone {how} during VOX: transmission ended after {(ended - stopped) / 1e6:.0f} ms")


@needs_station
def test_a_chosen_device_that_comes_back_is_used_again(closing):
    """The user chose Headset and HeadsetMic; they go, and the streams move to RadioOut
    and RadioIn; they come back, and the streams are on them again."""
    from voice_peers import wait_until

    headset = ("load-module module-null-sink sink_name=headset rate=48000 sink_properties=device.description=Headset\n"
               "load-module module-null-source source_name=headset_mic description=HeadsetMic\n")
    server = _sound_server(closing)
    _plug(server, headset)
    station = _station(server, closing)
    station.send("devices HeadsetMic Headset")
    station.send("enable 1")
    station.send("vox 0.5")  # opens the microphone

    def on(sink: str, source: str):
        return lambda: _device_of_our_stream(server, "sink") == sink and _device_of_our_stream(server, "source") == source

    wait_until(on("headset", "headset_mic"), 30, "the streams on Headset and HeadsetMic")
    for argument in ("sink_name=headset", "source_name=headset_mic"):
        assert server.pactl("unload-module", _module_of(server, argument)).returncode == 0
    wait_until(on("radio_out", "radio_in"), 30, "the streams moved to RadioOut and RadioIn")
    plugged = time.monotonic_ns()
    _plug(server, headset)
    wait_until(on("headset", "headset_mic"), 30, "the streams back on Headset and HeadsetMic")
    print(f"\nchosen devices back: both streams on them {(time.monotonic_ns() - plugged) / 1e6:.0f} ms after they came")
    _hears_a_cue(server, station, "headset")


# The feeder stalls (a busy machine, a long render) and the speaker runs dry: what is
# rendered after the stall must still play, whole and in order, after a gap.

STALL_BLOCKS = 600
STALLS = [(100, 10), (200, 20), (300, 30), (400, 40), (500, 60)]  # (before block, ms)


def marked_blocks(wav: Path, blocks: int) -> tuple[dict[int, int], dict[int, tuple[int, int]]]:
    """For each block of system_speaker_stalls found in the recording: how many frames
    of it played, and where its first and last frame lie."""
    import numpy as np

    with wave.open(str(wav)) as w:
        frames = np.frombuffer(w.readframes(w.getnframes()), "<i2").reshape(-1, w.getnchannels())
    values = frames[:, 0].astype(np.int64)
    index = np.round((values - 1000) / 4).astype(np.int64)
    marked = (values != 0) & (np.abs(values - 1000 - 4 * index) <= 1) & (index >= 0) & (index < blocks)
    counts: dict[int, int] = {}
    spans: dict[int, tuple[int, int]] = {}
    for at in np.nonzero(marked)[0]:
        n = int(index[at])
        counts[n] = counts.get(n, 0) + 1
        first, _ = spans.get(n, (int(at), int(at)))
        spans[n] = (first, int(at))
    return counts, spans


def test_a_stalled_feeder_loses_no_rendered_sample(sound, tmp_path):
    """Stalls of 10 to 60 ms: each gives a gap of silence, and every block rendered
    after it plays whole.

    The sink does not rewind: a sink that rewinds rewrites what it has mixed ahead when a
    stream starts or comes back, and its monitor cannot take back what it has already
    recorded, so the recording misses the rewritten start (a client that never ran dry
    lost its first two blocks there): it would not show what plays."""
    module = sound.pactl("load-module", "module-null-sink", "sink_name=stall_sink", "rate=48000", "channels=2",
                         "norewinds=1", "sink_properties=device.description=StallSink").stdout.strip()
    assert module, "pactl could not add the sink"
    wav = tmp_path / "stalls.wav"
    try:
        with Recording(sound.env, "stall_sink", wav, channels=2):
            env = dict(sound.env)
            env.pop("MV_VOICE_FAKE", None)
            done = subprocess.run([str(BIN / "system_speaker_stalls"), "StallSink", str(STALL_BLOCKS),
                                   *(f"{block}:{ms}" for block, ms in STALLS)],
                                  env=env, capture_output=True, text=True, timeout=180)
            assert done.returncode == 0 and "played" in done.stdout, done.stdout + done.stderr
    finally:
        sound.pactl("unload-module", module)

    counts, spans = marked_blocks(wav, STALL_BLOCKS)
    frames = 480
    lost = {n: frames - counts.get(n, 0) for n in range(STALL_BLOCKS) if counts.get(n, 0) != frames}
    figures = []
    for block, ms in STALLS:
        gap = (spans[block][0] - spans[block - 1][1] - 1) / 48 if block in spans and block - 1 in spans else None
        cut = sum(frames - counts.get(n, 0) for n in range(block, block + 10))
        figures.append(f"stall {ms} ms: gap {gap if gap is None else round(gap, 1)} ms, "
                       f"{cut} frames lost in the 10 blocks after it")
    print("\n" + "\n".join(figures))
    assert not lost, f"blocks cut short or missing (frames lost): {dict(list(lost.items())[:20])}"
    order = [spans[n][0] for n in range(STALL_BLOCKS)]
    assert order == sorted(order), "blocks played out of order"


# A sound server that stands still (SIGSTOP) answers nothing, and each request of a
# client waits out libpulse's own time-out of about 30 s. The station's calls must not
# wait for it: neither while the stream watch is trying a device nor when they close
# a stream on it.

FROZEN_CALL_LIMIT = 5.0  # s; a call takes about a millisecond, one waiting on the server 30 s


def _connections_waiting(server: PulseAudio) -> int:
    """Clients that have connected to the server's socket and are not yet taken in:
    while the server stands still, each is a client asking it something."""
    out = subprocess.run(["ss", "-xlH", "src", str(server.socket)], capture_output=True, text=True).stdout
    return sum(int(fields[2]) for fields in map(str.split, out.splitlines()) if fields[1] == "LISTEN")


def _freeze(server: PulseAudio, closing) -> None:
    os.kill(server.proc.pid, signal.SIGSTOP)
    closing.callback(os.kill, server.proc.pid, signal.SIGCONT)


def _timed(station, line: str) -> float:
    """Seconds until the station has answered the command."""
    start = time.monotonic()
    station.write(line)
    station.expect(rf"^ok {line.split()[0]} at=\d+$", 120)
    return time.monotonic() - start


@needs_station
def test_a_frozen_sound_server_holds_up_no_call(closing):
    """The station is on with VOX set on a server without devices, so the stream watch
    tries both streams once a second; the server stands still while it tries. Power-off,
    power-on, a push-to-talk press and release and a device choice all return at once.
    Once the server goes on, the devices plugged in open as before. Frozen again with
    both streams open, power-off (closing the microphone) and quit (closing the speaker)
    return at once too."""
    from voice_peers import wait_until

    from voice_peers import Station

    server = _sound_server(closing, devices="")
    # The station notes each failed open on standard error.
    station = Station(BIN / "system_voice_station", sound_env=dict(server.env, MV_VOICE_LOG="1"))
    closing.callback(station.close)
    station.send("enable 1")
    station.send("active r-devices")
    station.send(f"vox {VOX_THRESHOLD}")

    def speaker_tries() -> int:
        return "".join(station.stderr).count("device open: speakers")

    # Frozen just after a look has tried both streams (the speaker last), so that the
    # next try, a second later, asks the frozen server from its start.
    tried = speaker_tries()
    wait_until(lambda: speaker_tries() > tried, 30, "the stream watch trying the speaker")
    _freeze(server, closing)
    # Nothing else connects to this server: a waiting connection is the watch's try.
    wait_until(lambda: _connections_waiting(server) > 0, 30, "the stream watch asking the frozen server")
    taken = {}
    for line in ("enable 0", "enable 1", "ptt 1", "ptt 0", "devices MicA RadioOut"):
        taken[line] = _timed(station, line)
    os.kill(server.proc.pid, signal.SIGCONT)
    _plug(server, STATION_DEVICES)
    wait_until(lambda: _device_of_our_stream(server, "sink") == "radio_out"
               and _device_of_our_stream(server, "source") == "mic_A", 30, "both streams open")

    os.kill(server.proc.pid, signal.SIGSTOP)
    for line in ("devices - -", "enable 0", "end"):
        taken[f"{line} (streams open)"] = _timed(station, line)
    print("\nwith the sound server frozen: " + ", ".join(f"{line} {s * 1000:.0f} ms" for line, s in taken.items()))
    assert all(s < FROZEN_CALL_LIMIT for s in taken.values()), taken


@needs_station
def test_a_chosen_speaker_that_refuses_to_open_falls_back_to_the_default(closing):
    """The chosen speaker Spdif is there but takes no PCM: the station is heard on the
    default speaker meanwhile. Once Spdif takes PCM, the station is heard on it."""
    from voice_peers import wait_until

    spdif = "load-module module-null-sink sink_name=spdif rate=48000 sink_properties=device.description=Spdif"
    server = _sound_server(closing)
    _plug(server, spdif + " formats=ac3-iec61937")
    station = _station(server, closing)
    station.send("devices - Spdif")
    station.send("enable 1")
    wait_until(lambda: _sink_of_our_stream(server) == "radio_out", 30, "the speaker stream on RadioOut")
    _hears_a_cue(server, station, "radio_out")
    assert server.pactl("unload-module", _module_of(server, "sink_name=spdif")).returncode == 0
    _plug(server, spdif)
    wait_until(lambda: _sink_of_our_stream(server) == "spdif", 30, "the speaker stream on Spdif")
    _hears_a_cue(server, station, "spdif")
