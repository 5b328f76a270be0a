"""The whole radio as a person uses it: two radio programs (two profiles, two processes) on one
desktop (Xvfb with openbox), a sound server of their own with a speaker and a microphone for each,
the real LiveKit server, the dev web service at the program's built-in base URL and a private
keyring. The tests drive the radios only with xdotool and read only what a person or a peer can
perceive: the windows' pixels, the settings files, the keyring, the media server's rooms, the
sound at each speaker and the web service's request log.

The tests run in order and share the two radios: first start and sign-in, push-to-talk between
the radios, off-channel listening and the memory scan, the media server's and the web service's
loss and recovery, a signed update (with a build of its own that trusts a key made here), sign-out,
and a soak. The soak lasts MV_SOAK_SECONDS (75 s by default, as CI runs it); the full soak is

    MV_SOAK_SECONDS=600 MV_BUILD=$PWD/build $MV_VENV/bin/python -m pytest -q \
        tests/system/test_whole_radio.py -k soak

(run alone, the soak starts the two radios itself, as every test does when the tests before it
left them down). The update tests build the program once more, into $MV_UPDATE_BUILD (default:
the build folder's name + "-update-test"), with a public key made by minisign here; only the file
that reads the key compiles anew. The suite takes about 3 minutes. The figures (idle cost, mouth-to-ear) come from tests/system/whole_radio_harness.py.
"""
from __future__ import annotations

import base64
import fcntl
import os
import re
import shutil
import subprocess
import time
from pathlib import Path
from urllib.parse import urlsplit

import numpy as np
import pytest

from conftest import BUILD, RADIO
from desktop import wait_for
from radio_desk import (ALERT, BANNER, CYAN, GREEN, RATE, RX_TAG, SESSION_BUTTON, Feed, Listener, MediaServer, Over,
                        Station, WebService, BrokenService, add_station_devices, built_in_base, rms, save_wav, stand_in_browser,
                        voice_and_hiss)
from test_session_store import cli as session_cli
from test_update import Keys
from test_session_store import keyring  # noqa: F401  (fixture)

PROGRAM = RADIO
HZ = 146_550_000
ROOM = "mv_1465"
STATION_B = "station-b"
TOKEN_B = "station-b-session"
PTT_A = "Caps_Lock"            # A's bound key "CapsLock"; B is bound to "F12"
MOUTH_TO_EAR: list[float] = []
MEMORIES_B = [{"hz": HZ + 200_000}, {"hz": HZ}, None, None]

pytestmark = pytest.mark.skipif(not PROGRAM.exists(), reason="the radio program is not built")


class Rig:
    """The servers, the sound devices and the radios of one run; A's microphone feed and B's speaker."""

    def __init__(self, desktop, sound_env, keyring_env, folder: Path, media: MediaServer, web: WebService):
        self.desktop = desktop
        self.sound_env = sound_env
        self.keyring_env = keyring_env
        self.folder = folder
        self.media = media
        self.web = web
        self.config = folder / "config"
        self.browser, self.browser_log = stand_in_browser(folder)
        self.identities = {"dev-session": "dev-user"}  # A's session token -> its room identity
        self.stations: dict[str, Station] = {}
        self.feed = Feed(sound_env, "A")
        self.ear_b = Listener(sound_env, "out_B.monitor")

    def env(self) -> dict:
        env = dict(self.keyring_env)
        env.update(DISPLAY=self.desktop.display, XDG_CONFIG_HOME=str(self.config), BROWSER=str(self.browser),
                   PULSE_SERVER=self.sound_env["PULSE_SERVER"], TMPDIR=str(self.folder / "tmp"))
        env.pop("MV_VOICE_FAKE", None)  # the real sound devices
        return env

    def start(self, name: str, settings: dict | None = None, program: Path = PROGRAM) -> Station:
        (self.folder / "tmp").mkdir(exist_ok=True)
        old = self.stations.get(name)
        if old is not None:
            old.stop()
        station = Station(program, self.desktop, name.lower(), self.env(), self.config)
        self.stations[name] = station.start(settings)
        return station

    def token(self, profile: str):
        return session_cli(self.keyring_env, "load", profile)["token"]

    def stop(self):
        for station in self.stations.values():
            station.stop()
        self.feed.close()
        self.ear_b.close()


def settings_for(name: str, **more) -> dict:
    base = {"hz": HZ, "input": f"Mic{name}", "output": f"Speaker{name}", "position": [0.0, 0.0] if name == "A"
            else [440.0, 500.0], "ptt_key": "CapsLock" if name == "A" else "F12"}
    base.update(more)
    return base


@pytest.fixture(scope="module")
def rig(desktop, sound, keyring, tmp_path_factory):  # noqa: F811
    base = urlsplit(built_in_base(BUILD))
    if base.scheme != "http" or base.hostname not in ("127.0.0.1", "localhost") or not base.port:
        pytest.skip(f"the program is built for {base.geturl()}, not for a local web service")
    for name in ("A", "B"):
        add_station_devices(sound.env, name)
    media = MediaServer()
    # Test runs that share the machine take turns on the built-in port.
    with open(f"/tmp/mv-api-base-{base.port}.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        web = WebService(media.url, base.port)
        web.control(sessions={TOKEN_B: {"identity": STATION_B, "allowed": True, "reason": None}})
        the_rig = Rig(desktop, sound.env, keyring, tmp_path_factory.mktemp("whole-radio"), media, web)
        try:
            yield the_rig
        finally:
            the_rig.stop()
            web.stop()
            media.stop()
    if MOUTH_TO_EAR:
        print(f"\nmouth-to-ear between the radios: {', '.join(f'{1000 * t:.0f}' for t in MOUTH_TO_EAR)} ms")


def online_in(rig: Rig, identity: str, room: str = ROOM, timeout: float = 40) -> None:
    wait_for(lambda: room in rig.media.rooms_of(identity), timeout, f"{identity} in room {room}")


def ensure_pair(rig: Rig, **b_settings) -> tuple[Station, Station]:
    """Both radios running, signed in and in the room of HZ (started anew when a test before failed)."""
    for name, token in (("A", None), ("B", TOKEN_B)):
        station = rig.stations.get(name)
        if station is None or station.proc.poll() is not None:
            profile = name.lower()
            if token or rig.token(profile) is None:
                session_cli(rig.keyring_env, "store", profile, token or "dev-session")
            rig.start(name, settings_for(name, **(b_settings if name == "B" else {})))
    return rig.stations["A"], rig.stations["B"]


def a_identity(rig: Rig) -> str:
    return rig.identities[rig.token("a")]


def transmit(rig: Rig, voice_seconds: float = 1.5, watch_b: Station | None = None) -> Over:
    """A transmission from A heard at B."""
    return Over(rig.desktop, rig.stations["A"], PTT_A, rig.feed, rig.ear_b, voice_seconds, watch_b)


# -- 1. first start and sign-in --------------------------------------------------------

def test_first_start_signs_in_through_the_browser_and_joins_the_rooms(rig):
    session_cli(rig.keyring_env, "delete", "a")
    a = rig.start("A", settings_for("A"))
    wait_for(lambda: a.shows(SESSION_BUTTON, CYAN, 0.04), 20, "the sign-in screen's button")
    assert rig.web.requests("/api/me") == []

    a.click(300, 255)
    wait_for(lambda: rig.browser_log.exists() and rig.browser_log.read_text().strip(), 20, "the browser opened")
    token = wait_for(lambda: rig.token("a"), 30, "the session token stored")
    me = wait_for(lambda: [r for r in rig.web.requests("/api/me")
                           if r["headers"].get("Authorization") == f"Bearer {token}"], 20, "the account check")
    assert me
    rig.identities[token] = rig.web.identity_of(token)
    online_in(rig, a_identity(rig))
    wait_for(lambda: not a.shows(SESSION_BUTTON, CYAN, 0.04), 10, "the sign-in screen gone")

    # The token lives in the keyring only: no file of the program's, the desktop's or the keyring's
    # own (which it keeps encrypted) holds it.
    for folder in (rig.config, rig.desktop.home, rig.folder, Path(rig.keyring_env["HOME"])):
        for path in Path(folder).rglob("*"):
            if path.is_file():
                assert token.encode() not in path.read_bytes(), path


# -- 2. push-to-talk between the two radios ---------------------------------------------

def test_push_to_talk_from_a_is_heard_at_b_with_its_cues(rig):
    a, b = ensure_pair(rig, memories=MEMORIES_B)
    online_in(rig, a_identity(rig))
    online_in(rig, STATION_B)
    b.focus()  # A's key works while another window has the focus

    heard = transmit(rig, watch_b=b)
    save_wav(rig.folder / "over-at-b.wav", heard.samples)
    np.save(rig.folder / "over-times.npy", np.array([heard.first, heard.down, heard.play, heard.up]))
    voice, burst, after = rms(heard.voice()), rms(heard.burst()), rms(heard.after_release())
    onset = heard.onset()
    if onset is not None:
        MOUTH_TO_EAR.append(onset)
    print(f"\nB heard: key-on burst {burst:.4f}, voice {voice:.4f}, after release {after:.4f} RMS; "
          f"mouth-to-ear {onset and round(1000 * onset)} ms")
    assert voice > 0.005, "B did not play A's voice"
    voice_part, hiss = voice_and_hiss(heard.voice())
    assert voice_part > 3 * hiss, "B's sound is not A's clean voice"
    assert burst > 0.002, "no key-on burst at B"
    assert after > 0.002, "no tail or roger beep at B after the release"
    assert heard.rx_shown, "B's display did not show RX while A talked"
    # The roger beep: tones at 1.2 and 1.6 kHz in the second after the release.
    after_release = np.abs(np.fft.rfft(heard.after_release()))
    peak = np.fft.rfftfreq(len(heard.after_release()), 1 / RATE)[np.argmax(after_release)]
    assert 1000 < peak < 2000, f"the loudest sound after the release is at {peak:.0f} Hz, not a roger beep"


# -- 3. off-channel listening and the memory scan ----------------------------------------

def tune(station: Station, hz: int) -> None:
    text = f"{hz / 1e6:.4f}"
    station.keys(*[{".": "period"}.get(ch, ch) for ch in text], "Return")
    station.wait_settings(lambda s: s["hz"] == hz, f"{station.profile} tuned to {text}")


def test_b_hears_a_weaker_and_noisier_off_channel_and_nothing_far_off(rig):
    a, b = ensure_pair(rig, memories=MEMORIES_B)
    online_in(rig, STATION_B)
    near = transmit(rig)
    tune(b, HZ + 12_500)
    online_in(rig, STATION_B)
    off = transmit(rig)
    (near_voice, near_hiss), (off_voice, off_hiss) = voice_and_hiss(near.voice()), voice_and_hiss(off.voice())
    print(f"\nvoice and hiss RMS on channel: {near_voice:.5f}, {near_hiss:.5f}; "
          f"12.5 kHz off: {off_voice:.5f}, {off_hiss:.5f}")
    # At 12.5 kHz the model passes the voice at about a fifth of its gain (less than the soft
    # clipping gives back) and adds hiss at more than half the full noise level.
    assert 0.05 * near_voice < off_voice < 0.7 * near_voice
    assert off_hiss > 2 * near_hiss
    assert off_hiss / off_voice > 3 * near_hiss / near_voice

    tune(b, HZ + 30_000)
    far = transmit(rig)
    assert rms(far.samples) < 0.001, "B played something from a station 30 kHz away"


def test_a_memory_scan_on_b_stops_on_a_talking(rig):
    a, b = ensure_pair(rig, memories=MEMORIES_B)
    if b.settings()["hz"] != HZ + 30_000:
        tune(b, HZ + 30_000)
    b.click(666, 389)  # SCAN
    wait_for(lambda: b.shows((634 + 10, 368 + 5, 44, 30), GREEN, 0.01) or b.shows((38, 56, 260, 15), GREEN, 0.02),
             10, "B scanning")
    # While scanning B listens to every memory's rooms.
    online_in(rig, STATION_B, "mv_1467")
    online_in(rig, STATION_B, ROOM)
    heard = transmit(rig, voice_seconds=2.5, watch_b=b)
    assert rms(heard.voice()) > 0.005, "the scan did not stop on A's frequency"
    assert heard.rx_shown
    b.click(666, 389)  # stop scanning
    tune(b, HZ)


# -- 4. loss and recovery -------------------------------------------------------------

def test_radios_rejoin_after_the_media_server_returns(rig):
    a, b = ensure_pair(rig)
    ident = a_identity(rig)
    online_in(rig, ident)
    online_in(rig, STATION_B)
    rig.media.stop()
    time.sleep(10)
    rig.media.start()
    online_in(rig, ident, timeout=90)
    online_in(rig, STATION_B, timeout=90)
    # The radios show their rooms again before the room client has published their
    # tracks anew, so this press often comes while A's track is still away.
    first = transmit(rig)
    tracks = rig.media.tracks_in(ROOM)
    again = transmit(rig)
    assert rms(first.voice()) > 0.005, f"B did not hear the first over after the media server came back: {tracks}"
    assert rms(again.voice()) > 0.005, f"B did not hear A after the media server came back: {tracks}"


def test_without_the_web_service_the_radio_keeps_its_rooms_and_retries_its_account_check(rig):
    a, b = ensure_pair(rig)
    ident = a_identity(rig)
    online_in(rig, ident)
    online_in(rig, STATION_B)
    token_a = rig.token("a")
    rig.web.stop()
    try:
        heard = transmit(rig)
        assert rms(heard.voice()) > 0.005, "B did not hear A with the web service down"
        assert ROOM in rig.media.rooms_of(ident) and ROOM in rig.media.rooms_of(STATION_B)

        # A started while the service is away shows that it has no network and checks again
        # every 5 s.
        a.close()
        broken = BrokenService(rig.web.port)
        try:
            a = rig.start("A", None)
            tries = wait_for(lambda: len(t := broken.times("/api/me")) >= 3 and t, 30, "three account checks")
        finally:
            broken.close()
        gaps = [later - earlier for earlier, later in zip(tries, tries[1:])]
        assert all(4.5 < gap < 8 for gap in gaps), f"account checks {gaps} s apart"
        assert not a.shows(SESSION_BUTTON, CYAN, 0.04), "a network failure signed the radio out"
    finally:
        rig.web.start()
        rig.web.control(sessions={TOKEN_B: {"identity": STATION_B, "allowed": True, "reason": None},
                                  token_a: {"identity": ident, "allowed": True, "reason": None}})
    wait_for(lambda: rig.web.requests("/api/me"), 20, "the account check retried")
    online_in(rig, ident)
    assert rig.token("a") == token_a


# -- 5. a signed update ----------------------------------------------------------------------

def cache_value(name: str) -> str:
    found = re.search(rf"^{name}:\w+=(.*)$", (BUILD / "CMakeCache.txt").read_text(), re.M)
    return found.group(1).strip() if found else ""


@pytest.fixture(scope="module")
def update_build(tmp_path_factory):
    """A key pair made here and a build of the program that trusts its public key: a build folder
    beside the tested one, with the same options, that builds only the program and the library it
    loads (the other objects come from ccache; the key reaches one file)."""
    if shutil.which("minisign") is None:
        pytest.skip("minisign is not installed (scripts/setup installs it)")
    keys = tmp_path_factory.mktemp("update-keys")
    trusted, other = Keys(keys, "trusted"), Keys(keys, "other")
    folder = Path(os.environ.get("MV_UPDATE_BUILD", str(BUILD) + "-update-test"))
    options = [f"-D{name}={cache_value(name)}" for name in ("CMAKE_BUILD_TYPE", "MV_TEST_API_BASE", "MV_LIVEKIT_DIR",
                                                            "MV_SANITIZE", "CMAKE_CXX_COMPILER_LAUNCHER",
                                                            "CMAKE_C_COMPILER_LAUNCHER") if cache_value(name)]
    root = Path(__file__).resolve().parents[2]
    started = time.monotonic()
    for step in (["cmake", "-S", str(root), "-B", str(folder), "-G", cache_value("CMAKE_GENERATOR") or "Ninja",
                  *options, f"-DMV_UPDATE_PUBLIC_KEY={trusted.public_b64}"],
                 ["cmake", "--build", str(folder), "--target", "system_radio", "livekit_ffi_library", "-j", str(min(3, os.cpu_count()))]):
        done = subprocess.run(step, capture_output=True, text=True, timeout=1800)
        assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    print(f"\nthe update test's build took {time.monotonic() - started:.0f} s")
    return folder / "bin" / "system_radio", trusted, other


def offer_update(rig: Rig, keys: Keys, version: str, installer: bytes) -> None:
    path = f"/downloads/radio-setup-{version}.sh"
    rig.web.control(update={
        "releases": {"linux-x86_64": {"version": version, "notes": "pruebas", "url": path,
                                      "signature": keys.sign(installer)}},
        # Slow enough for the progress to show on the banner.
        "files": {path: {"body_b64": base64.b64encode(installer).decode(), "chunk": 16384, "delay": 0.1}}})


def banner_fill(station: Station) -> float | None:
    """The share of the banner's width lit by the download's progress bar; None once the window is gone."""
    try:
        image = station.screen()
    except AssertionError:
        # The window can go a moment before the process does, as the radio quits for the installer.
        try:
            station.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            raise
        return None
    x0, y, width = BANNER[0] + 12, BANNER[1] + BANNER[3] - 3, BANNER[2] - 24
    return sum(image.pixel(x, y)[1] > 70 for x in range(x0, x0 + width)) / width


def installer_script(record: Path) -> bytes:
    """A stand-in installer: it writes down its arguments. Padded to 300 kB, the size of a download."""
    script = f"#!/bin/sh\nprintf '%s\\n' \"$@\" > {record}.tmp && mv {record}.tmp {record}\nexit 0\n"
    return script.encode() + b"#" * 300_000 + b"\n"


def test_a_signed_update_downloads_with_progress_and_starts_the_installer(rig, update_build):
    program, trusted, _ = update_build
    record = rig.folder / "installer-args"
    installer = installer_script(record)
    offer_update(rig, trusted, "9.9.9", installer)
    try:
        a = rig.start("A", settings_for("A"), program=program)
        wait_for(lambda: a.shows(BANNER, CYAN, 0.03), 20, "the update banner")
        a.click(BANNER[0] + BANNER[2] / 2, BANNER[1] + BANNER[3] / 2)
        fills = []
        while not record.exists() and a.proc.poll() is None and len(fills) < 600:
            fills.append(banner_fill(a))
        wait_for(lambda: record.exists(), 30, "the installer started")
        assert any(0.05 < f < 0.95 for f in fills), f"no progress shown on the banner: {fills}"
        assert record.read_text().splitlines() == ["/S", "/R", f"/D={program.parent}"]
        # The radio makes way for the installer.
        assert a.proc.wait(timeout=30) == 0
        downloads = [r for r in rig.web.control()["requests"] if r["path"].startswith("/downloads/")]
        assert len(downloads) == 1
    finally:
        rig.web.control(update={"releases": {"linux-x86_64": None}})


def test_an_update_with_a_bad_signature_is_refused_and_nothing_runs(rig, update_build):
    program, _, other = update_build
    record = rig.folder / "installer-args-refused"
    offer_update(rig, other, "9.9.10", installer_script(record))
    try:
        a = rig.start("A", settings_for("A"), program=program)
        wait_for(lambda: a.shows(BANNER, CYAN, 0.03), 20, "the update banner")
        a.click(BANNER[0] + BANNER[2] / 2, BANNER[1] + BANNER[3] / 2)
        wait_for(lambda: a.shows(BANNER, ALERT, 0.03), 30, "the banner showing the refusal")
        assert a.proc.poll() is None
        assert not record.exists()
        # Nothing reached the disk: no file in the update's folder.
        saved = [p for p in (rig.folder / "tmp").rglob("*") if p.is_file() and "9.9.10" in str(p)]
        assert saved == []
    finally:
        rig.web.control(update={"releases": {"linux-x86_64": None}})
    rig.start("A", settings_for("A"))


# -- 6. sign-out -------------------------------------------------------------------------

def test_sign_out_leaves_the_rooms_and_forgets_the_session(rig):
    a, _ = ensure_pair(rig)
    ident = a_identity(rig)
    online_in(rig, ident)
    a.click(750, 389)  # MENÚ
    a.keys(*["Up"] * 9, "Return")  # CERRAR SESIÓN
    wait_for(lambda: not rig.media.rooms_of(ident), 30, "A out of every room")
    wait_for(lambda: rig.token("a") is None, 20, "the session token deleted")
    wait_for(lambda: rig.web.requests("/api/auth/sign-out"), 20, "the session ended at the service")
    wait_for(lambda: a.shows(SESSION_BUTTON, CYAN, 0.04), 10, "the sign-in screen")
    assert a.close() == 0
    a = rig.start("A")
    wait_for(lambda: a.shows(SESSION_BUTTON, CYAN, 0.04), 20, "the sign-in screen after a restart")


# -- 7. soak -------------------------------------------------------------------------------

SOAK_SECONDS = float(os.environ.get("MV_SOAK_SECONDS", "75"))
# What the soak must leave as it found it in each radio's settings file, whichever of them the
# file holds (one written by the earlier tests has memories, one written at the soak's start not).
KEPT_SETTINGS = ("hz", "memories", "ptt_key", "input", "output")


# The soak's own length, and the usual allowance for its start and the over in flight at its end.
@pytest.mark.timeout(SOAK_SECONDS + 300)
def test_soak_two_radios_on_the_air(rig):
    seconds = SOAK_SECONDS
    a, b = ensure_pair(rig)
    if rig.token("a") is None:
        session_cli(rig.keyring_env, "store", "a", "dev-session")
        a.close()
        a = rig.start("A")
    ident = a_identity(rig)
    online_in(rig, ident)
    online_in(rig, STATION_B)
    transmit(rig, voice_seconds=1.0)  # the first transmission opens the capture chain: start-up ends here
    settings = {name: rig.stations[name].settings() for name in ("A", "B")}
    start_rss = {name: rig.stations[name].rss_kb() for name in ("A", "B")}
    peak = dict(start_rss)
    end = time.monotonic() + seconds
    overs = 0
    while time.monotonic() < end:
        next_key = time.monotonic() + 20
        heard = transmit(rig, voice_seconds=1.0)
        overs += 1
        assert rms(heard.voice()) > 0.005, f"B did not hear transmission {overs}"
        assert not b.shows(RX_TAG, GREEN), "B stuck receiving"
        for name in ("A", "B"):
            peak[name] = max(peak[name], rig.stations[name].rss_kb())
        time.sleep(max(0.0, min(next_key, end) - time.monotonic()))
    print(f"\nsoak {seconds:.0f} s, {overs} overs; resident KiB at start {start_rss}, peak {peak}")
    for name in ("A", "B"):
        assert rig.stations[name].proc.poll() is None
        assert peak[name] <= 1.1 * start_rss[name], f"{name} grew from {start_rss[name]} to {peak[name]} KiB"
        now = rig.stations[name].settings()
        assert {k: now.get(k) for k in KEPT_SETTINGS} == {k: settings[name].get(k) for k in KEPT_SETTINGS}


@pytest.fixture(autouse=True)
def pictures_on_failure(request, rig):
    """Keeps each radio's window as a PNG when a test fails, for its report."""
    yield
    report = getattr(request.node, "rep_call", None)
    if report is not None and report.failed:
        for name, station in rig.stations.items():
            if station.proc.poll() is None:
                path = rig.folder / f"{request.node.name}-{name}.png"
                station.desktop.screenshot(station.window, png=path)
                print(f"radio {name}'s window: {path}")
