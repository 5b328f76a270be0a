"""Update check, signed download and installer start against the dev web service.

Key pairs and signatures are made with the real minisign tool at test time.
"""
from __future__ import annotations

import base64
import errno
import json
import os
import shutil
import stat
import subprocess
import time
from pathlib import Path

import pytest

from conftest import BIN

TAG = "linux-x86_64"


def run_native(name: str, *args: str, env: dict | None = None, timeout: float = 60) -> list[dict]:
    proc = subprocess.run([str(BIN / f"system_{name}"), *args], capture_output=True, text=True,
                          timeout=timeout, env=env)
    assert proc.returncode in (0, 1), proc.stderr
    return [json.loads(line) for line in proc.stdout.splitlines()]


class Keys:
    """A minisign key pair made for the tests; sign() gives the base64 the feed carries."""

    def __init__(self, folder: Path, name: str):
        self.folder = folder
        self.pub = folder / f"{name}.pub"
        self.key = folder / f"{name}.key"
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", self.pub, "-s", self.key],
                       check=True, capture_output=True)
        self.public_b64 = base64.b64encode(self.pub.read_bytes()).decode()

    def sign(self, data: bytes, legacy: bool = False) -> str:
        target = self.folder / "payload.bin"
        target.write_bytes(data)
        sig = self.folder / "payload.bin.minisig"
        sig.unlink(missing_ok=True)
        subprocess.run(["minisign", "-S", *(["-l"] if legacy else []), "-s", self.key, "-m", target,
                        "-x", sig, "-t", "timestamp:1 file:payload.bin"], check=True, capture_output=True)
        return base64.b64encode(sig.read_bytes()).decode()


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    folder = tmp_path_factory.mktemp("keys")
    return Keys(folder, "trusted"), Keys(folder, "other")


@pytest.fixture
def tmpdir_env(tmp_path):
    temp = tmp_path / "temp"
    temp.mkdir()
    return temp, dict(os.environ, TMPDIR=str(temp))


INSTALLER = bytes(range(256)) * 800  # 204,800 bytes


def offer_file(service, path: str, data: bytes, **how):
    service.control(update={"files": {path: dict(body_b64=base64.b64encode(data).decode(), **how)}})


def download(service, release: dict, public_key: str, env: dict) -> tuple[list[float], dict]:
    lines = run_native("update_download", service.base, json.dumps(release), public_key, env=env)
    *progress, result = lines
    assert all(set(p) == {"progress"} for p in progress), lines
    return [p["progress"] for p in progress], result


# -- update check -------------------------------------------------------------------------

def check(service) -> dict:
    [out] = run_native("update_check", service.base)
    return out


def set_release(service, release):
    service.control(update={"releases": {TAG: release}})


def test_check_without_release_is_none(service):
    assert check(service) == {"result": "none"}
    [request] = [r for r in service.control()["requests"] if r["path"].startswith("/api/update/")]
    assert request["path"] == f"/api/update/{TAG}"
    headers = {k.lower(): v for k, v in request["headers"].items()}
    assert "authorization" not in headers
    assert headers.get("user-agent") != "marovane-radio/0.1.0"


@pytest.mark.parametrize("version, offered", [
    ("0.2.0", True), ("v0.1.1", True), ("0.1.0", False), ("0.1", False), ("0.1.0-rc1", False),
    ("0.0.9", False), ("0.10.0", True),
])
def test_check_offers_only_newer_versions(service, version, offered):
    release = {"version": version, "notes": "Mejoras", "url": "/downloads/setup.exe", "signature": "c2ln"}
    set_release(service, release)
    expected = {"result": "release", **release} if offered else {"result": "none"}
    assert check(service) == expected


def test_check_release_without_notes_has_empty_notes(service):
    set_release(service, {"version": "0.2.0", "url": "u", "signature": "s", "extra": [1, 2]})
    assert check(service) == {"result": "release", "version": "0.2.0", "notes": "", "url": "u", "signature": "s"}


@pytest.mark.parametrize("body", [
    '{"version":"0.2.0","notes":null,"url":"u","signature":"s"}',
    '{"version":"0.2.0","version":"0.3.0","url":"u","signature":"s"}',
    '{"version":"0.2.0","url":"u"}',
    '{"version":2,"url":"u","signature":"s"}',
    '{"version":"0.2.0","url":"u","signature":"s"} x',
    "<html>not json</html>",
    "",
])
def test_check_unreadable_release_is_an_error(service, body):
    service.control(override={f"/api/update/{TAG}": {"status": 200, "body": body}})
    assert check(service)["result"] == "error"


@pytest.mark.parametrize("body", [
    b'{"version":"\xff\xfe' + b"\xc3" * 5000 + b'"}',
    b"\x00" * 100 + b"\xe2\x82",
])
def test_check_error_text_is_short_utf8_whatever_the_server_sent(service, body):
    service.control(override={f"/api/update/{TAG}": {"status": 200, "body_b64": base64.b64encode(body).decode()}})
    out = check(service)
    assert out["result"] == "error"
    assert len(out["text"].encode()) <= 200


@pytest.mark.parametrize("status, result", [(404, "none"), (500, "error"), (403, "error"), (401, "error"),
                                            (429, "error")])
def test_check_status(service, status, result):
    service.control(override={f"/api/update/{TAG}": {"status": status, "body": "{}"}})
    assert check(service)["result"] == result


def test_check_follows_redirects(service):
    service.control(override={f"/api/update/{TAG}": {"status": 302, "headers": {"Location": "/api/update/moved"}}},
                    update={"releases": {"moved": {"version": "0.3.0", "url": "u", "signature": "s"}}})
    assert check(service)["version"] == "0.3.0"


def test_check_base_url_trailing_slashes_are_dropped(service):
    set_release(service, {"version": "0.2.0", "url": "u", "signature": "s"})
    [out] = run_native("update_check", service.base + "///")
    assert out["version"] == "0.2.0"


def test_check_unreachable_service_is_an_error():
    [out] = run_native("update_check", "http://127.0.0.1:9")
    assert out["result"] == "error"


def test_check_gives_up_after_15_seconds(service):
    service.control(override={f"/api/update/{TAG}": {"status": 200, "delay": 30, "body": "{}"}})
    started = time.monotonic()
    assert check(service)["result"] == "error"
    assert time.monotonic() - started < 29  # ended by its own time-out, not the server's answer


# -- download -------------------------------------------------------------------------------

def release_for(url: str, signature: str, version: str = "0.2.0") -> dict:
    return {"version": version, "url": url, "signature": signature}


def test_download_reports_each_percent_once_then_saves(service, keys, tmpdir_env):
    trusted, _ = keys
    temp, env = tmpdir_env
    offer_file(service, "/downloads/radio-setup-0.2.0.exe", INSTALLER, chunk=1000, delay=0.0005)
    progress, result = download(service, release_for("/downloads/radio-setup-0.2.0.exe",
                                                     trusted.sign(INSTALLER)), trusted.public_b64, env)
    saved = temp / "radio-update-0.2.0" / "radio-setup-0.2.0.exe"
    assert result == {"path": str(saved)}
    assert saved.read_bytes() == INSTALLER
    assert stat.S_IMODE(saved.stat().st_mode) == 0o700
    assert stat.S_IMODE(saved.parent.stat().st_mode) == 0o700
    percents = [int(p * 100) for p in progress]
    assert len(progress) > 10
    assert percents == sorted(set(percents)), "one message per whole percent, rising"
    assert progress[-1] == 1.0 and progress.count(1.0) == 1
    assert all(0.0 <= p <= 1.0 for p in progress)
    # No credentials travel with the download.
    [request] = [r for r in service.control()["requests"] if r["path"].startswith("/downloads/")]
    assert "authorization" not in {k.lower() for k in request["headers"]}


def test_download_without_length_reports_only_the_end(service, keys, tmpdir_env):
    trusted, _ = keys
    _, env = tmpdir_env
    offer_file(service, "/downloads/setup.exe", INSTALLER, content_length=False, chunk=4096)
    progress, result = download(service, release_for("/downloads/setup.exe", trusted.sign(INSTALLER)),
                                trusted.public_b64, env)
    assert progress == [1.0]
    assert Path(result["path"]).read_bytes() == INSTALLER


def test_download_of_length_zero(service, keys, tmpdir_env):
    trusted, _ = keys
    _, env = tmpdir_env
    offer_file(service, "/downloads/empty.exe", b"")
    progress, result = download(service, release_for("/downloads/empty.exe", trusted.sign(b"")),
                                trusted.public_b64, env)
    assert progress == [1.0]
    assert Path(result["path"]).read_bytes() == b""


def test_download_cut_off_is_network_and_writes_nothing(service, keys, tmpdir_env):
    trusted, _ = keys
    temp, env = tmpdir_env
    offer_file(service, "/downloads/setup.exe", INSTALLER, chunk=4096, cut_after=100_000)
    progress, result = download(service, release_for("/downloads/setup.exe", trusted.sign(INSTALLER)),
                                trusted.public_b64, env)
    assert result == {"error": "Network"}
    assert all(p < 1.0 for p in progress)
    assert list(temp.iterdir()) == []


@pytest.mark.parametrize("how", ["other key", "altered byte", "legacy", "no key", "not base64"])
def test_download_with_bad_signature_writes_nothing(service, keys, tmpdir_env, how):
    trusted, other = keys
    temp, env = tmpdir_env
    offer_file(service, "/downloads/setup.exe", INSTALLER)
    altered = INSTALLER[:-1] + b"\x00"
    signature, public_key = {
        "other key": (other.sign(INSTALLER), trusted.public_b64),
        "altered byte": (trusted.sign(altered), trusted.public_b64),
        "legacy": (trusted.sign(INSTALLER, legacy=True), trusted.public_b64),
        "no key": (trusted.sign(INSTALLER), ""),
        "not base64": ("not base64!", trusted.public_b64),
    }[how]
    progress, result = download(service, release_for("/downloads/setup.exe", signature), public_key, env)
    assert result == {"error": "BadSignature"}
    assert 1.0 in progress  # the whole body arrived before the check
    assert list(temp.iterdir()) == []


def test_download_trusts_only_the_build_key(service, keys, tmpdir_env):
    # This build's key is not the test's (and is empty unless configured): nothing is trusted.
    trusted, _ = keys
    temp, env = tmpdir_env
    offer_file(service, "/downloads/setup.exe", INSTALLER)
    _, result = download(service, release_for("/downloads/setup.exe", trusted.sign(INSTALLER)), "--built-in-key", env)
    assert result == {"error": "BadSignature"}
    assert list(temp.iterdir()) == []


@pytest.mark.parametrize("url", ["/downloads/missing.exe", "HTTP://127.0.0.1/downloads/setup.exe"])
def test_download_failures_are_network(service, keys, tmpdir_env, url):
    trusted, _ = keys
    temp, env = tmpdir_env
    offer_file(service, "/downloads/setup.exe", INSTALLER)
    progress, result = download(service, release_for(url, trusted.sign(INSTALLER)), trusted.public_b64, env)
    assert (progress, result) == ([], {"error": "Network"})


def test_download_from_unreachable_host_is_network(keys, tmpdir_env):
    trusted, _ = keys
    _, env = tmpdir_env
    lines = run_native("update_download", "http://127.0.0.1:9",
                       json.dumps(release_for("/downloads/setup.exe", trusted.sign(INSTALLER))),
                       trusted.public_b64, env=env)
    assert lines == [{"error": "Network"}]


def test_download_with_absurd_length_ends_with_an_error(service, keys, tmpdir_env):
    trusted, _ = keys
    _, env = tmpdir_env
    offer_file(service, "/downloads/setup.exe", INSTALLER, content_length=10**15, cut_after=1000)
    progress, result = download(service, release_for("/downloads/setup.exe", trusted.sign(INSTALLER)),
                                trusted.public_b64, env)
    assert (progress, result) == ([], {"error": "Network"})


def test_endless_download_stops_at_its_cap(service, keys, tmpdir_env):
    trusted, _ = keys
    temp, env = tmpdir_env
    service.control(update={"files": {"/downloads/endless.exe": {"endless": True}}})
    progress, result = download(service, release_for("/downloads/endless.exe", trusted.sign(INSTALLER)),
                                trusted.public_b64, env)
    assert (progress, result) == ([], {"error": "Network"})
    assert list(temp.iterdir()) == []


def test_download_into_unusable_temp_folder_is_install_with_system_text(service, keys, tmp_path):
    trusted, _ = keys
    blocker = tmp_path / "plain-file"
    blocker.write_text("not a folder")
    env = dict(os.environ, TMPDIR=str(blocker / "temp"))
    offer_file(service, "/downloads/setup.exe", INSTALLER)
    progress, result = download(service, release_for("/downloads/setup.exe", trusted.sign(INSTALLER)),
                                trusted.public_b64, env)
    assert result == {"error": f'Install("{os.strerror(errno.ENOTDIR)}")'}
    assert progress[-1] == 1.0 and progress.count(1.0) == 1  # read to the end; nothing more after the failure


@pytest.mark.parametrize("url, version, folder, name", [
    ("/downloads/radio-setup-0.2.0.exe", "0.2.0", "radio-update-0.2.0", "radio-setup-0.2.0.exe"),
    ("/downloads/", "0.2.0-beta", "radio-update-0.2.0beta", "radio-update"),
    ("/downloads/setup.exe?token=1", "v0.2.0", "radio-update-v0.2.0", "radio-update"),
    ("/downloads/radio%20setup.exe", "../../0.3", "radio-update-....0.3", "radio-update"),
    ("{base}/downloads/abs.exe", "/", "radio-update-", "abs.exe"),
])
def test_download_names(service, keys, tmpdir_env, url, version, folder, name):
    trusted, _ = keys
    temp, env = tmpdir_env
    url = url.format(base=service.base)
    served = url.removeprefix(service.base).split("?")[0]
    offer_file(service, served, INSTALLER)
    progress, result = download(service, release_for(url, trusted.sign(INSTALLER), version),
                                trusted.public_b64, env)
    assert result == {"path": str(temp / folder / name)}
    assert (temp / folder / name).read_bytes() == INSTALLER


def test_download_overwrites_an_earlier_file(service, keys, tmpdir_env):
    trusted, _ = keys
    temp, env = tmpdir_env
    saved = temp / "radio-update-0.2.0" / "setup.exe"
    saved.parent.mkdir()
    saved.write_bytes(b"x" * (len(INSTALLER) * 2))
    offer_file(service, "/downloads/setup.exe", INSTALLER)
    _, result = download(service, release_for("/downloads/setup.exe", trusted.sign(INSTALLER)),
                         trusted.public_b64, env)
    assert result == {"path": str(saved)}
    assert saved.read_bytes() == INSTALLER


# -- installer start ------------------------------------------------------------------------

def test_installer_gets_the_program_folder_with_spaces_as_one_argument(tmp_path):
    folder = tmp_path / "Program Files" / "Marovane  Radio"
    folder.mkdir(parents=True)
    program = folder / "marovane-radio"
    shutil.copy2(BIN / "system_update_installer", program)
    record = tmp_path / "args.json"
    installer = tmp_path / "setup 0.2.0.sh"
    installer.write_text("#!/usr/bin/env python3\n"
                         "import json, os, sys\n"
                         f"open({str(record)!r} + '.tmp', 'w').write(json.dumps("
                         "{'args': sys.argv[1:], 'sid': os.getsid(0), 'pid': os.getpid()}))\n"
                         f"os.rename({str(record)!r} + '.tmp', {str(record)!r})\n")
    installer.chmod(0o755)
    proc = subprocess.run([str(program), str(installer)], capture_output=True, text=True, timeout=30)
    assert (proc.returncode, proc.stdout) == (0, "started\n"), proc.stderr
    deadline = time.monotonic() + 20
    while not record.exists() and time.monotonic() < deadline:
        time.sleep(0.05)
    seen = json.loads(record.read_text())
    assert seen["args"] == ["/S", "/R", f"/D={folder}"]
    assert seen["sid"] == seen["pid"]  # a session of its own


def test_installer_that_cannot_start_gives_the_system_text(tmp_path):
    proc = subprocess.run([str(BIN / "system_update_installer"), str(tmp_path / "missing.exe")],
                          capture_output=True, text=True, timeout=30)
    assert (proc.returncode, proc.stdout) == (1, os.strerror(errno.ENOENT) + "\n")
