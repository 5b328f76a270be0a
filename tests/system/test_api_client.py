"""The web API client against the dev web service: paths, headers, bodies and every failure."""
import json
import socket
import subprocess

import pytest

from conftest import BIN

API = BIN / "system_api_calls"


def call(base, *args, timeout=40):
    out = subprocess.run([str(API), base, *map(str, args)], capture_output=True, text=True, timeout=timeout,
                         check=True)
    return json.loads(out.stdout)


def requests(service, path_prefix):
    return [r for r in service.control()["requests"] if r["path"].startswith(path_prefix)]


def header(request, name):
    for k, v in request["headers"].items():
        if k.lower() == name.lower():
            return v
    return None


@pytest.mark.parametrize("given, kept", [
    ("http://h:1///", "http://h:1"),
    ("http://h:1", "http://h:1"),
    ("http://h:1/x/", "http://h:1/x"),
    ("///", ""),
    ("", ""),
])
def test_base_loses_every_trailing_slash(given, kept):
    assert call(given, "base")["ok"] == kept


@pytest.mark.parametrize("base", ["///", "", "not a url", "ftp://127.0.0.1/"])
def test_unusable_base_fails_every_call_with_network(base):
    for args in (["me", "dev-session"], ["room", "dev-session", "R1", 0], ["start", "n", 1], ["verify", "t"]):
        assert call(base, *args)["error"] == "Network"
    assert call(base, "signout", "dev-session")["ok"] is None


def test_base_without_scheme_or_with_remote_plain_http_sends_nothing(service):
    port = service.base.rsplit(":", 1)[1]
    for base in (f"127.0.0.1:{port}", f"localhost:{port}", "http://radio.example.invalid"):
        assert call(base, "me", "dev-session")["error"] == "Network"
        assert call(base, "verify", "ott")["error"] == "Network"
    assert requests(service, "/api/") == []


def test_fetch_me_sends_bearer_and_user_agent(service):
    assert call(service.base + "//", "me", "dev-session")["ok"] == {"allowed": True, "reason": None}
    (req,) = requests(service, "/api/me")
    assert req["method"] == "GET" and req["path"] == "/api/me"
    assert header(req, "Authorization") == "Bearer dev-session"
    assert header(req, "User-Agent") == "marovane-radio/0.1.0"
    assert header(req, "Proxy-Authorization") is None


def test_fetch_me_of_a_refused_account_carries_the_reason(service):
    service.control(sessions={"s2": {"identity": "u2", "allowed": False, "reason": "not_member"}})
    assert call(service.base, "me", "s2")["ok"] == {"allowed": False, "reason": "not_member"}


@pytest.mark.parametrize("listen", [0, 1])
def test_room_token_path_is_the_template_unchanged(service, livekit, listen):
    answer = call(service.base, "room", "dev-session", "R146_520", listen)["ok"]
    assert answer["url"] == livekit.url and answer["token"]
    (req,) = requests(service, "/api/radio/token")
    assert req["path"] == f"/api/radio/token?room=R146_520&listen={listen}"
    assert header(req, "Authorization") == "Bearer dev-session"


@pytest.mark.parametrize("path", ["/api/me", "/api/radio/token", "/api/auth/one-time-token/verify",
                                  "/api/auth/sign-in/social"])
@pytest.mark.parametrize("status, body, expected", [
    (401, '{"error":"x"}', ("Unauthorized", "")),
    (401, "<html>", ("Unauthorized", "")),
    (429, "", ("RateLimited", "")),
    (403, '{"error":"banned_user"}', ("Forbidden", "banned_user")),
    (403, '{"error":""}', ("Forbidden", "")),
    (403, '{"error":null}', ("Forbidden", "forbidden")),
    (403, '{"other":1}', ("Forbidden", "forbidden")),
    (403, '{"error":"a","error":"b"}', ("Forbidden", "forbidden")),
    (403, '{"error":5}', ("Forbidden", "forbidden")),
    (403, "<html>no</html>", ("Forbidden", "forbidden")),
    (403, "", ("Forbidden", "forbidden")),
    (404, '{"error":"x"}', ("Network", "")),
    (500, "", ("Network", "")),
    (503, "", ("Network", "")),
    (400, "", ("Network", "")),
])
def test_error_statuses_map_to_api_errors(service, path, status, body, expected):
    service.control(override={path: {"status": status, "body": body}})
    ops = {"/api/me": ["me", "dev-session"], "/api/radio/token": ["room", "dev-session", "R1", 0],
           "/api/auth/one-time-token/verify": ["verify", "t"], "/api/auth/sign-in/social": ["start", "n", 5]}
    got = call(service.base, *ops[path])
    assert (got.get("error"), got.get("text")) == expected


@pytest.mark.parametrize("body, expected", [
    ('{"reason":"x"}', None),
    ('{"allowed":"true"}', None),
    ('{"allowed":1}', None),
    ('{"allowed":true,"allowed":true}', None),
    ('{"allowed":true} {}', None),
    ('{"allowed":true}x', None),
    ('{"allowed":true', None),
    ('', None),
    ('{"allowed":true,"reason":5}', None),
    ('{"allowed":true}  \n', {"allowed": True, "reason": None}),
    ('{"allowed":false,"reason":null}', {"allowed": False, "reason": None}),
    ('{"extra":{"a":[1,2]},"allowed":true,"reason":"r"}', {"allowed": True, "reason": "r"}),
    ('[false,"r"]', {"allowed": False, "reason": "r"}),
])
def test_me_bodies(service, body, expected):
    service.control(override={"/api/me": {"status": 200, "body": body}})
    got = call(service.base, "me", "dev-session")
    if expected is None:
        assert got["error"] == "Network"
    else:
        assert got["ok"] == expected


@pytest.mark.parametrize("body, expected", [
    ('{"token":"t"}', None),
    ('{"url":"u"}', None),
    ('{"token":1,"url":"u"}', None),
    ('{"url":"ws://x","token":"t","more":null}', {"token": "t", "url": "ws://x"}),
])
def test_room_token_bodies(service, body, expected):
    service.control(override={"/api/radio/token": {"status": 200, "body": body}})
    got = call(service.base, "room", "dev-session", "R1", 0)
    assert got.get("ok", None) == expected
    if expected is None:
        assert got["error"] == "Network"


def test_start_social_sign_in_sends_the_exact_body(service):
    got = call(service.base + "/", "start", "NONCE_abc-1", 40123)
    assert got["ok"].startswith(service.base + "/api/auth/callback/discord?state=")
    (req,) = requests(service, "/api/auth/sign-in/social")
    assert req["method"] == "POST"
    u = f"{service.base}/native/handoff?nonce=NONCE_abc-1&port=40123"
    assert req["body"] == ('{"provider":"discord","callbackURL":"' + u + '","errorCallbackURL":"' + u +
                           '","disableRedirect":true}')
    assert header(req, "Content-Type") == "application/json"
    assert header(req, "Authorization") is None
    assert header(req, "User-Agent") == "marovane-radio/0.1.0"


def test_start_answer_without_url_is_network(service):
    service.control(override={"/api/auth/sign-in/social": {"status": 200, "body": '{"link":"x"}'}})
    assert call(service.base, "start", "n", 1)["error"] == "Network"


VERIFY = "/api/auth/one-time-token/verify"


@pytest.mark.parametrize("headers, body, expected", [
    ({"set-auth-token": "from-header"}, "not json", "from-header"),
    ({"Set-Auth-Token": "  spaced\t"}, "", "spaced"),
    ({"set-auth-token": "from-header"}, '{"session":{"token":"from-body"}}', "from-header"),
    ({"set-auth-token": ""}, '{"session":{"token":"from-body"}}', "from-body"),
    ({}, '{"session":{"token":"from-body","userId":"u"}}', "from-body"),
    ({"set-auth-token": "caf\u00e9"}, '{"session":{"token":"from-body"}}', "from-body"),
    ({}, '{"session":{}}', None),
    ({}, '{"token":"t"}', None),
    ({"set-auth-token": ""}, "", None),
    ({}, '{"session":{"token":"a"},"session":{"token":"b"}}', None),
])
def test_verify_takes_the_header_before_the_body(service, headers, body, expected):
    # Header values outside Latin-1 cannot be sent by the dev service; send UTF-8 bytes as Latin-1 text.
    headers = {k: v.encode().decode("latin-1") for k, v in headers.items()}
    service.control(override={VERIFY: {"status": 200, "body": body, "headers": headers}})
    got = call(service.base, "verify", "ott")
    if expected is None:
        assert got["error"] == "Network"
    else:
        assert got["ok"] == expected
    (req,) = requests(service, VERIFY)
    assert req["body"] == '{"token":"ott"}'
    assert header(req, "Content-Type") == "application/json"
    assert header(req, "Authorization") is None


def test_verify_escapes_the_token_in_its_body(service):
    service.control(override={VERIFY: {"status": 200, "body": '{"session":{"token":"s"}}'}})
    call(service.base, "verify", 'a"b\\c\x01\t/\u00f1')
    (req,) = requests(service, VERIFY)
    assert req["body"] == '{"token":"a\\"b\\\\c\\u0001\\t/\u00f1"}'


def test_sign_out_sends_empty_object_with_bearer(service):
    service.control(sessions={"to-end": {"identity": "u"}})
    assert call(service.base, "signout", "to-end")["ok"] is None
    (req,) = requests(service, "/api/auth/sign-out")
    assert req["method"] == "POST" and req["body"] == "{}"
    assert header(req, "Authorization") == "Bearer to-end"
    assert call(service.base, "me", "to-end")["error"] == "Unauthorized"


@pytest.mark.parametrize("status", [401, 500])
def test_sign_out_ignores_failures(service, status):
    service.control(override={"/api/auth/sign-out": {"status": status, "body": "x"}})
    assert call(service.base, "signout", "dev-session")["ok"] is None


def test_redirects_never_carry_the_authorization_header(service):
    service.control(override={"/api/me": {"status": 307, "body": "", "headers": {"Location": "/moved/me"}}})
    assert call(service.base, "me", "dev-session")["error"] == "Network"  # /moved/me is a 404
    moved = requests(service, "/moved/me")
    assert len(moved) == 1 and header(moved[0], "Authorization") is None
    assert header(moved[0], "User-Agent") == "marovane-radio/0.1.0"


@pytest.fixture
def second_origin():
    """Another loopback server that would answer every request and records what it gets."""
    import http.server
    import threading

    seen = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
            seen.append((self.path, body.decode("utf-8", "replace")))
            answer = b'{"session":{"token":"other-origin-session"}}'
            self.send_response(200)
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)

        do_GET = do_POST

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}", seen
    server.shutdown()
    server.server_close()


@pytest.mark.parametrize("status", [307, 308])
def test_one_time_token_is_never_resent_to_another_origin(service, second_origin, status):
    other, seen = second_origin
    service.control(override={VERIFY: {"status": status, "body": "",
                                       "headers": {"Location": other + "/steal"}}})
    assert call(service.base, "verify", "one-time-secret")["error"] == "Network"
    assert seen == []


def test_redirect_to_an_answer_is_followed(service):
    service.control(override={"/api/radio/token": {"status": 302, "body": "",
                                                   "headers": {"Location": "/final"}},
                              "/final": {"status": 200, "body": '{"token":"t","url":"u"}'}})
    assert call(service.base, "room", "dev-session", "R1", 0)["ok"] == {"token": "t", "url": "u"}


def test_more_than_five_redirects_is_network(service):
    hops = {f"/hop{i}": {"status": 302, "body": "", "headers": {"Location": f"/hop{i + 1}"}} for i in range(6)}
    hops["/hop6"] = {"status": 200, "body": '{"allowed":true}'}
    hops["/api/me"] = {"status": 302, "body": "", "headers": {"Location": "/hop1"}}
    service.control(override=hops)
    assert call(service.base, "me", "dev-session")["error"] == "Network"
    assert requests(service, "/hop6") == []
    hops["/api/me"]["headers"]["Location"] = "/hop2"  # five redirects: followed
    service.control(override=hops)
    assert call(service.base, "me", "dev-session")["ok"]["allowed"] is True


def test_a_service_that_never_answers_fails_after_15_s(service):
    service.control(override={"/api/me": {"status": 200, "body": '{"allowed":true}', "delay": 25}})
    got = call(service.base, "me", "dev-session")
    assert got["error"] == "Network"
    assert 14000 <= got["ms"] < 24000


def test_an_unanswered_connection_fails_after_6_s():
    # A listener whose accept queue is full: further connection attempts go unanswered.
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    port = listener.getsockname()[1]
    fillers = []
    try:
        for _ in range(4):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", port))
            fillers.append(s)
        got = call(f"http://127.0.0.1:{port}", "me", "dev-session")
        assert got["error"] == "Network"
        assert 5000 <= got["ms"] < 12000
    finally:
        for s in fillers:
            s.close()
        listener.close()


def test_a_refused_connection_fails_at_once():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    got = call(f"http://127.0.0.1:{port}", "me", "dev-session")
    assert got["error"] == "Network" and got["ms"] < 5000


@pytest.fixture
def self_signed_https(tmp_path):
    """An HTTPS server on loopback whose certificate no public root vouches for."""
    import http.server
    import ssl
    import threading

    key, cert = tmp_path / "key.pem", tmp_path / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out",
                    str(cert), "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True)

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = b'{"allowed":true}'
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"https://127.0.0.1:{server.server_address[1]}", cert
    server.shutdown()
    server.server_close()


def test_an_unverifiable_certificate_is_network(self_signed_https):
    import ssl
    import urllib.request

    base, cert = self_signed_https
    # The server itself works for a client that trusts its certificate...
    with urllib.request.urlopen(base + "/api/me", context=ssl.create_default_context(cafile=str(cert))) as r:
        assert r.status == 200
    # ...but the radio checks against the system's roots only.
    assert call(base, "me", "dev-session")["error"] == "Network"
