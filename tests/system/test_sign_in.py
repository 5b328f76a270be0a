"""The browser sign-in end to end: the native sign-in, the dev service and a stand-in browser.

The stand-in browser ($BROWSER) fetches the page that the sign-in opens, follows the
service's redirects up to the loopback callback, and then plays a plan of requests
against the listener (hostile clients, wrong nonces, the callback itself), logging the
answers it gets.
"""
import fcntl
import json
import os
import signal
import socket
import stat
import subprocess
import sys
import termios
import textwrap
import time

import pytest

from conftest import BIN

SIGN_IN = BIN / "system_sign_in_run"
API = BIN / "system_api_calls"

BROWSER = textwrap.dedent('''\
    #!{python}
    import json, os, socket, sys, threading, time
    import http.client
    from urllib.parse import urlsplit

    url = sys.argv[1]
    plan = json.loads(os.environ.get("MV_BROWSER_PLAN", '["callback"]'))
    log = open(os.environ["MV_BROWSER_LOG"], "a")

    def note(**entry):
        log.write(json.dumps(entry) + "\\n")
        log.flush()

    note(opened=url, argc=len(sys.argv))
    callback = None
    for _ in range(10):
        parts = urlsplit(url)
        if parts.path == "/auth":
            callback = parts
            break
        conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30)
        conn.request("GET", parts.path + ("?" + parts.query if parts.query else ""))
        reply = conn.getresponse()
        reply.read()
        if reply.status not in (301, 302, 303, 307, 308):
            note(stopped=reply.status)
            sys.exit(0)
        url = reply.getheader("Location")
    if callback is None:
        note(stopped="no callback")
        sys.exit(0)
    port = callback.port
    query = dict(p.split("=", 1) for p in callback.query.split("&"))
    nonce = query["nonce"]
    note(callback=callback.query, port=port)

    def exchange(data: bytes, hold: float = 0.0):
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        try:
            if hold:
                time.sleep(hold)
            if data:
                try:
                    s.sendall(data)
                except OSError as e:
                    pass
            chunks = []
            while True:
                try:
                    b = s.recv(65536)
                except OSError:
                    break
                if not b:
                    break
                chunks.append(b)
            return b"".join(chunks)
        finally:
            s.close()

    held = []
    for step in plan:
        if isinstance(step, dict) and "hold" in step:
            # Connections that stay silent and open while the rest of the plan runs.
            held += [socket.create_connection(("127.0.0.1", port), timeout=30) for _ in range(step["hold"])]
            note(step=step, head="", body="")
            continue
        if step == "callback":
            data = ("GET /auth?" + callback.query + " HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n").encode()
        elif step == "nothing":
            continue
        elif "query" in step:
            data = ("GET /auth?" + step["query"].replace("{{nonce_swapcase}}", nonce.swapcase()).replace("{{nonce}}", nonce) + " HTTP/1.1\\r\\n\\r\\n").encode()
        elif "raw" in step:
            data = step["raw"].encode("latin-1")
        elif "flood" in step:
            data = b"GET /auth?nonce=" + b"a" * step["flood"]
        elif "silent" in step:
            data = b""
        reply = exchange(data, step.get("silent", 0.0) if isinstance(step, dict) else 0.0)
        head, _, body = reply.partition(b"\\r\\n\\r\\n")
        note(step=step, head=head.decode("latin-1"), body=body.decode("utf-8", "replace"))
    answers = []
    for s in held:
        try:
            answers.append(len(s.recv(65536)))
        except OSError:
            answers.append(0)
        s.close()
    if held:
        note(held=answers)
''')

REFUSAL = ("<!doctype html><meta charset=utf-8><title>Radio</title><body style=\"background:#0b0d0c;color:#ff6b5b;"
           "font-family:Consolas,monospace;display:flex;align-items:center;justify-content:center;height:100vh;"
           "margin:0\"><div>SIN ACCESO &mdash; vuelve a la radio.</div>")
SUCCESS = ("<!doctype html><meta charset=utf-8><title>Radio</title><body style=\"background:#0b0d0c;color:#7cff8a;"
           "font-family:Consolas,monospace;display:flex;align-items:center;justify-content:center;height:100vh;"
           "margin:0\"><div>SE\u00d1AL ESTABLECIDA &mdash; ya puedes cerrar esta pesta\u00f1a.</div>")


@pytest.fixture
def browser(tmp_path):
    script = tmp_path / "browser"
    script.write_text(BROWSER.format(python=sys.executable))
    script.chmod(script.stat().st_mode | stat.S_IXUSR)
    return script


def run_sign_in(service, browser, tmp_path, plan=("callback",), *extra, browser_path=None, timeout=60):
    log = tmp_path / "browser.log"
    env = dict(os.environ, BROWSER=str(browser_path or browser), MV_BROWSER_PLAN=json.dumps(list(plan)),
               MV_BROWSER_LOG=str(log))
    out = subprocess.run([str(SIGN_IN), service.base, *map(str, extra)], capture_output=True, text=True,
                         env=env, timeout=timeout, check=True)
    result = json.loads(out.stdout)
    # The browser may still be logging its last answer; give it a moment.
    entries = []
    for _ in range(100):
        entries = [json.loads(line) for line in log.read_text().splitlines()] if log.exists() else []
        if sum("step" in e for e in entries) >= sum(p != "nothing" for p in plan) or "error" in result:
            break
        time.sleep(0.05)
    return result, entries


def steps(entries):
    return [e for e in entries if "step" in e]


def content_length(head):
    for line in head.split("\r\n"):
        if line.lower().startswith("content-length:"):
            return int(line.split(":", 1)[1])
    return None


def test_success_gives_a_working_session_token(service, browser, tmp_path):
    result, entries = run_sign_in(service, browser, tmp_path)
    token = result["token"]
    assert token.startswith("session-")
    (reply,) = steps(entries)
    assert reply["head"].startswith("HTTP/1.1 200 OK\r\n") and reply["body"] == SUCCESS
    assert content_length(reply["head"]) == 279
    assert "Cache-Control: no-store" in reply["head"] and "Connection: close" in reply["head"]
    opened = entries[0]
    assert opened["argc"] == 2 and opened["opened"].startswith(service.base + "/api/auth/callback/discord?state=")
    callback = [e for e in entries if "callback" in e][0]
    nonce = callback["callback"].split("&")[0].removeprefix("nonce=")
    assert len(nonce) == 36
    start = [r for r in service.control()["requests"] if r["path"] == "/api/auth/sign-in/social"][0]
    assert json.loads(start["body"])["callbackURL"] == (f"{service.base}/native/handoff?nonce={nonce}"
                                                          f"&port={callback['port']}")
    me = json.loads(subprocess.run([str(API), service.base, "me", token], capture_output=True, text=True,
                                   check=True).stdout)
    assert me["ok"]["allowed"] is True


@pytest.mark.parametrize("answer", ["header", "both"])
def test_session_token_from_the_verification_header(service, browser, tmp_path, answer):
    service.control(auth={"answer": answer})
    result, _ = run_sign_in(service, browser, tmp_path)
    assert result["token"].startswith("session-")


def test_one_time_token_is_form_decoded(service, browser, tmp_path):
    service.control(auth={"token_suffix": "+a b/%\u00f1"})
    result, _ = run_sign_in(service, browser, tmp_path)
    assert result["token"].startswith("session-")
    assert service.control()["requests"]  # the verification consumed the exact token
    used = [r for r in service.control()["requests"] if r["path"] == "/api/auth/one-time-token/verify"]
    assert json.loads(used[0]["body"])["token"].endswith("+a b/%\u00f1")


def test_an_icon_request_first_gets_an_empty_page(service, browser, tmp_path):
    plan = [{"raw": "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"},
            {"raw": "GET http://127.0.0.1/auth?nonce=x HTTP/1.1\r\n\r\n"},
            "callback"]
    result, entries = run_sign_in(service, browser, tmp_path, plan)
    assert result["token"].startswith("session-")
    icon, absolute, callback = steps(entries)
    for empty in (icon, absolute):
        assert empty["head"].startswith("HTTP/1.1 200 OK\r\n") and content_length(empty["head"]) == 0
        assert empty["body"] == ""
    assert callback["body"] == SUCCESS


def test_wrong_nonces_are_refused_and_the_wait_goes_on(service, browser, tmp_path):
    plan = [{"query": "token=x"},
            {"query": "nonce=&token=x"},
            {"query": "nonce=X{nonce}&token=x"},
            {"query": "nonce={nonce}X&token=x"},
            {"raw": "GET /auth HTTP/1.1\r\n\r\n"},
            {"query": "nonce=wrong&nonce={nonce}&token=x"},
            {"query": "nonce={nonce_swapcase}&token=x"},
            "callback"]
    result, entries = run_sign_in(service, browser, tmp_path, plan)
    assert result["token"].startswith("session-")
    replies = steps(entries)
    assert [r["body"] for r in replies[:-1]] == [REFUSAL] * (len(plan) - 1)
    assert content_length(replies[0]["head"]) == 258
    assert replies[-1]["body"] == SUCCESS
    verifies = [r for r in service.control()["requests"] if r["path"] == "/api/auth/one-time-token/verify"]
    assert len(verifies) == 1


@pytest.mark.parametrize("raw_error, code", [
    ("access_denied", "access_denied"),
    ("bad-code.x%41", "badcodex41"),
    ("A" * 50, "A" * 40),
    ("-.%2E", "2E"),
    ("", ""),
    ("-.", ""),
])
def test_error_callback_ends_with_the_sanitised_code(service, browser, tmp_path, raw_error, code):
    service.control(auth={"outcome": "error", "error": raw_error})
    result, entries = run_sign_in(service, browser, tmp_path)
    assert result == {"error": "Message", "text": code, "ms": result["ms"]}
    assert steps(entries)[0]["body"] == REFUSAL


def test_error_wins_over_a_token_and_nothing_is_verified(service, browser, tmp_path):
    result, entries = run_sign_in(service, browser, tmp_path, [{"query": "nonce={nonce}&token=t&error=denied"}])
    assert (result["error"], result["text"]) == ("Message", "denied")
    assert not [r for r in service.control()["requests"] if r["path"] == "/api/auth/one-time-token/verify"]


def test_callback_with_neither_error_nor_token_is_login_failed(service, browser, tmp_path):
    result, entries = run_sign_in(service, browser, tmp_path, [{"query": "nonce={nonce}&other=1"}])
    assert (result["error"], result["text"]) == ("Message", "login_failed")
    assert steps(entries)[0]["body"] == REFUSAL


@pytest.mark.parametrize("status, body, text", [
    (403, '{"error":"banned_user"}', "banned_user"),
    (403, "<html>", "forbidden"),
    (401, "", "login_failed"),
    (429, "", "login_failed"),
    (500, "", "login_failed"),
    (200, "not json", "login_failed"),
])
def test_verification_failures(service, browser, tmp_path, status, body, text):
    service.control(override={"/api/auth/one-time-token/verify": {"status": status, "body": body}})
    result, entries = run_sign_in(service, browser, tmp_path)
    assert (result["error"], result["text"]) == ("Message", text)
    assert steps(entries)[0]["body"] == REFUSAL


def test_hostile_local_clients_do_not_end_the_sign_in(service, browser, tmp_path):
    plan = [{"silent": 6.0},                                       # connects, sends nothing
            {"flood": 4 << 20},                                    # megabytes without a line end
            {"raw": "GET /auth?nonce=\xff\xfe HTTP/1.1\r\n\r\n"},  # invalid UTF-8
            {"raw": "\r\n"},
            "callback"]
    result, entries = run_sign_in(service, browser, tmp_path, plan)
    assert result["token"].startswith("session-")
    replies = steps(entries)
    assert len(replies) == len(plan)
    assert replies[-1]["body"] == SUCCESS
    for reply in replies[:-1]:
        if reply["head"]:  # the flooding client may see its connection reset instead
            assert content_length(reply["head"]) == 0


def test_silent_connections_do_not_hold_up_the_callback(service, browser, tmp_path):
    # Served one at a time, each of these would keep the callback waiting for its 5 s.
    result, entries = run_sign_in(service, browser, tmp_path, [{"hold": 12}, "callback"])
    assert result["token"].startswith("session-")
    assert steps(entries)[-1]["body"] == SUCCESS
    for _ in range(100):
        held = [e["held"] for e in entries if "held" in e]
        if held:
            break
        time.sleep(0.05)
        entries = [json.loads(line) for line in (tmp_path / "browser.log").read_text().splitlines()]
    # The sign-in ended while they were still silent: closed without an answer.
    assert held == [[0] * 12]


def test_cancel_ends_the_wait_promptly(service, browser, tmp_path):
    result, _ = run_sign_in(service, browser, tmp_path, ["nothing"], "--cancel-after-ms", 800)
    assert result["error"] == "Cancelled"
    assert result["ms"] < 1000  # about one poll interval after the flag was set


def test_cancel_before_the_browser_opened(service, browser, tmp_path):
    result, entries = run_sign_in(service, browser, tmp_path, ["nothing"], "--cancel-before")
    assert result["error"] == "Cancelled"
    assert [r for r in service.control()["requests"] if r["path"] == "/api/auth/sign-in/social"]


def test_the_wait_limit_after_opening_cancels(service, browser, tmp_path):
    result, entries = run_sign_in(service, browser, tmp_path, ["nothing"], "--limit-ms", 400)
    assert result["error"] == "Cancelled"
    assert 400 <= result["ms"] < 10000


@pytest.mark.parametrize("status", [401, 403, 500])
def test_a_failed_start_is_failed(service, browser, tmp_path, status):
    service.control(override={"/api/auth/sign-in/social": {"status": status, "body": "{}"}})
    result, entries = run_sign_in(service, browser, tmp_path)
    assert result["error"] == "Failed"
    assert entries == []  # nothing was opened


def test_a_browser_that_cannot_start_is_failed(service, browser, tmp_path):
    result, _ = run_sign_in(service, browser, tmp_path, browser_path=tmp_path / "missing")
    assert result["error"] == "Failed"


def test_a_launcher_that_exits_with_an_error_is_failed(service, browser, tmp_path):
    # Failed as soon as the launcher has ended, not Cancelled once the wait runs out.
    result, _ = run_sign_in(service, browser, tmp_path, ["nothing"], "--limit-ms", 30000, browser_path="/bin/false")
    assert result["error"] == "Failed"


def test_only_web_pages_are_opened(service, browser, tmp_path):
    service.control(override={"/api/auth/sign-in/social": {"status": 200, "body": '{"url":"file:///etc/passwd"}'}})
    result, entries = run_sign_in(service, browser, tmp_path)
    assert result["error"] == "Failed"
    assert entries == []


def accept_queue(port):
    """How many connections wait to be accepted by the loopback listener on that port."""
    local = f"0100007F:{port:04X}"
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if fields[1] == local and fields[3] == "0A":  # listening
                return int(fields[4].split(":")[1], 16)
    return 0


def delivered(sock):
    """True once everything sent on the socket has reached the other side."""
    return fcntl.ioctl(sock, termios.TIOCOUTQ, b"\0\0\0\0") == b"\0\0\0\0"


def receive_all(sock):
    chunks = []
    while True:
        try:
            chunk = sock.recv(65536)
        except OSError:
            break
        if not chunk:
            break
        chunks.append(chunk)
    return b"".join(chunks)


def test_clients_that_sent_their_whole_line_do_not_crowd_out_the_callback(service, browser, tmp_path):
    # The browser only finds the callback's address; this test then plays every client. While
    # the sign-in is stopped, 64 clients send a whole request line that is not the callback and
    # stay open, and the callback queues behind them: the sign-in takes them all in at once.
    log = tmp_path / "browser.log"
    env = dict(os.environ, BROWSER=str(browser), MV_BROWSER_PLAN='["nothing"]', MV_BROWSER_LOG=str(log))
    sign_in = subprocess.Popen([str(SIGN_IN), service.base], stdout=subprocess.PIPE, text=True, env=env)
    clients = []
    try:
        callback = None
        while callback is None:
            assert sign_in.poll() is None, sign_in.stdout.read()
            entries = [json.loads(line) for line in log.read_text().splitlines()] if log.exists() else []
            callback = next((e for e in entries if "callback" in e), None)
            time.sleep(0.02)
        port = callback["port"]
        os.kill(sign_in.pid, signal.SIGSTOP)
        try:
            for _ in range(64):
                clients.append(socket.create_connection(("127.0.0.1", port), timeout=30))
                clients[-1].sendall(b"GET /auth?nonce=wrong HTTP/1.1\r\nHost: x\r\n\r\n")
            browser_tab = socket.create_connection(("127.0.0.1", port), timeout=30)
            browser_tab.sendall(f"GET /auth?{callback['callback']} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
            deadline = time.monotonic() + 60
            while accept_queue(port) < 65 or not all(map(delivered, clients + [browser_tab])):
                assert time.monotonic() < deadline, f"{accept_queue(port)} connections queued"
                time.sleep(0.01)
        finally:
            os.kill(sign_in.pid, signal.SIGCONT)
        head, _, body = receive_all(browser_tab).partition(b"\r\n\r\n")
        browser_tab.close()
        assert head.startswith(b"HTTP/1.1 200 OK\r\n") and body.decode() == SUCCESS
        assert json.loads(sign_in.communicate(timeout=60)[0])["token"].startswith("session-")
        for client in clients:  # each was answered, though none of them had read yet
            assert receive_all(client).partition(b"\r\n\r\n")[2].decode() == REFUSAL
    finally:
        for client in clients:
            client.close()
        if sign_in.poll() is None:
            sign_in.kill()
            sign_in.wait()
