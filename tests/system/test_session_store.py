"""The session token store on a real Secret Service: gnome-keyring-daemon on a private D-Bus."""
import json
import os
import subprocess
import time

import pytest

from conftest import BIN

CLI = BIN / "system_session_store_cli"

BARE_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={dir}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def start_bus(env, config=None):
    args = ["dbus-daemon", "--nofork", "--print-address=1"]
    args += [f"--config-file={config}"] if config else ["--session"]
    bus = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    address = bus.stdout.readline().strip()
    return bus, address


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def name_has_owner(env, name):
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                          "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
                         capture_output=True, text=True, env=env, timeout=5)
    return "boolean true" in out.stdout


def start_keyring(home, password=None, display=None):
    """gnome-keyring-daemon on a bus of its own: with a password, an unlocked login
    keyring; without one, no keyring at all until a user would answer a prompt. With a
    display, its prompts show there and wait for an answer, as on a desktop."""
    runtime = home / "run"
    runtime.mkdir(mode=0o700)
    env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / "data"), XDG_CONFIG_HOME=str(home / "config"),
               XDG_RUNTIME_DIR=str(runtime), XDG_CACHE_HOME=str(home / "cache"))
    env.pop("DISPLAY", None)
    if display:
        env["DISPLAY"] = display
    bus, address = start_bus(env)
    env["DBUS_SESSION_BUS_ADDRESS"] = address
    unlock = ["--unlock"] if password else []
    daemon = subprocess.Popen(["gnome-keyring-daemon", "--foreground", *unlock, "--components=secrets"],
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    if password:
        daemon.stdin.write(password)
    daemon.stdin.close()
    deadline = time.monotonic() + 20
    while not name_has_owner(env, "org.freedesktop.secrets"):
        assert daemon.poll() is None, "gnome-keyring-daemon exited"
        assert time.monotonic() < deadline, "the Secret Service did not come up"
        time.sleep(0.1)
    return env, [daemon, bus]


@pytest.fixture(scope="module")
def keyring(tmp_path_factory):
    """An unlocked login keyring served by gnome-keyring-daemon on a bus of its own."""
    env, procs = start_keyring(tmp_path_factory.mktemp("keyring-home"), b"test-password")
    try:
        yield env
    finally:
        for proc in procs:
            stop(proc)


def cli(env, *args):
    out = subprocess.run([str(CLI), *map(str, args)], capture_output=True, text=True, env=env, timeout=60,
                         check=True)
    return json.loads(out.stdout)


@pytest.fixture
def store(keyring, request):
    """The keyring, with the profiles that a test uses forgotten afterwards."""
    yield keyring
    for profile in ("default", "p1", "p2", "long", "ünï"):
        cli(keyring, "delete", profile)


def test_entry_names(store):
    assert cli(store, "entry", "default") == {"service": "MarovaneRadio", "user": "session:default"}
    assert cli(store, "entry", "") == {"service": "MarovaneRadio", "user": "session:"}
    assert cli(store, "entry", "\\xff") == {"entry": None}  # not UTF-8: the store refuses the name


def test_no_entry_loads_none(store):
    assert cli(store, "load", "p1") == {"token": None}


def test_store_then_load_per_profile(store):
    cli(store, "store", "p1", "token-one")
    assert cli(store, "load", "p1") == {"token": "token-one"}
    assert cli(store, "load", "p2") == {"token": None}
    cli(store, "store", "p2", "token-two")
    cli(store, "store", "p1", "token-one-again")
    assert cli(store, "load", "p1") == {"token": "token-one-again"}
    assert cli(store, "load", "p2") == {"token": "token-two"}


def test_entry_is_found_by_service_and_user_attributes(store):
    cli(store, "store", "default", "seen-by-others")
    out = subprocess.run(["secret-tool", "lookup", "service", "MarovaneRadio", "user", "session:default"],
                         capture_output=True, text=True, env=store, timeout=30)
    assert out.stdout == "seen-by-others"


def test_empty_token_loads_none(store):
    cli(store, "store", "p1", "")
    assert cli(store, "load", "p1") == {"token": None}


def test_delete(store):
    cli(store, "delete", "p1")  # nothing stored: no effect, no error
    cli(store, "store", "p1", "t")
    cli(store, "store", "p2", "u")
    cli(store, "delete", "p1")
    assert cli(store, "load", "p1") == {"token": None}
    assert cli(store, "load", "p2") == {"token": "u"}


@pytest.mark.parametrize("token", ["t\u00f3k\u20acn\U0001F600", "espa\u00f1a", "\u65e5\u672c"])
def test_non_ascii_token_round_trips(store, token):
    cli(store, "store", "ünï", token)
    assert cli(store, "load", "ünï") == {"token": token}


@pytest.mark.parametrize("unit, count, kept", [
    ("a", 1280, True),
    ("a", 1281, False),
    ("\U0001F600", 640, True),    # two UTF-16 code units each
    ("\U0001F600", 641, False),
    ("\u00e9", 1280, True),       # two UTF-8 bytes but one code unit each
    ("\u00e9", 1281, False),
])
def test_token_length_limit_in_utf16_code_units(store, unit, count, kept):
    cli(store, "store", "long", "earlier")
    cli(store, "store-repeat", "long", unit, count)
    assert cli(store, "load", "long") == {"token": unit * count if kept else "earlier"}


def test_credential_client_reports_failures(store):
    assert cli(store, "raw-read", "MarovaneRadio", "session:nobody") == {"result": "NoEntry"}
    assert cli(store, "raw-write", "", "u", "s") == {"result": "Invalid"}
    assert cli(store, "raw-write", "MarovaneRadio", "session:p1", "a\\xffb") == {"result": "Invalid"}
    assert cli(store, "raw-write", "MarovaneRadio", "session:p1", "ok") == {"result": "ok"}
    assert cli(store, "raw-read", "MarovaneRadio", "session:p1") == {"secret": "ok"}


def check_empty_store(env):
    assert cli(env, "load", "p1") == {"token": None}
    cli(env, "store", "p1", "lost")
    assert cli(env, "load", "p1") == {"token": None}
    cli(env, "delete", "p1")


def test_no_session_bus_is_an_empty_store(tmp_path):
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=f"unix:path={tmp_path}/no-bus", HOME=str(tmp_path))
    env.pop("DISPLAY", None)
    check_empty_store(env)


def test_a_bus_without_a_secret_service_is_an_empty_store(tmp_path):
    config = tmp_path / "bus.conf"
    config.write_text(BARE_BUS_CONFIG.format(dir=tmp_path))
    env = dict(os.environ, HOME=str(tmp_path))
    env.pop("DISPLAY", None)
    bus, address = start_bus(env, config)
    try:
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        check_empty_store(env)
    finally:
        stop(bus)


def quick_cli(env, *args):
    """As cli(), but a store that waits for a user's answer fails the test instead of hanging."""
    try:
        return cli_within(env, 15, *args)
    except subprocess.TimeoutExpired:
        pytest.fail(f"the store waited for an answer to {args[0]}: it must never prompt")


def cli_within(env, seconds, *args):
    out = subprocess.run([str(CLI), *map(str, args)], capture_output=True, text=True, env=env, timeout=seconds,
                         check=True)
    return json.loads(out.stdout)


def test_a_keyring_that_needs_creating_is_an_empty_store(tmp_path, desktop):
    """With no login keyring, writing would ask the user for a new password: never wait for it."""
    env, procs = start_keyring(tmp_path, display=desktop.display)
    try:
        assert quick_cli(env, "load", "p1") == {"token": None}
        assert quick_cli(env, "raw-write", "MarovaneRadio", "session:p1", "lost") == {"result": "Unavailable"}
        quick_cli(env, "store", "p1", "lost")
        assert quick_cli(env, "load", "p1") == {"token": None}
        quick_cli(env, "delete", "p1")
    finally:
        for proc in procs:
            stop(proc)


def test_a_locked_keyring_is_unavailable_without_a_prompt(tmp_path, desktop):
    env, procs = start_keyring(tmp_path, b"test-password", display=desktop.display)
    try:
        quick_cli(env, "store", "p1", "kept")
        assert quick_cli(env, "load", "p1") == {"token": "kept"}
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                        "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                        "array:objpath:/org/freedesktop/secrets/collection/login"],
                       env=env, check=True, capture_output=True, timeout=10)
        assert quick_cli(env, "raw-read", "MarovaneRadio", "session:p1") == {"result": "Unavailable"}
        assert quick_cli(env, "load", "p1") == {"token": None}
        assert quick_cli(env, "raw-write", "MarovaneRadio", "session:p1", "new") == {"result": "Unavailable"}
        quick_cli(env, "delete", "p1")
    finally:
        for proc in procs:
            stop(proc)
