"""The browser sign-in's side of the dev web service.

Routes:
  POST /api/auth/sign-in/social        {"provider", "callbackURL", "errorCallbackURL", "disableRedirect"}
      answers {"url": ".../api/auth/callback/discord?state=ID"}, the page the radio opens;
  GET  /api/auth/callback/discord?state=ID
      stands for the provider's consent page: redirects to the callbackURL given at the start;
  GET  /native/handoff?nonce=N&port=P
      redirects the browser to http://127.0.0.1:P/auth?nonce=N&token=ONE_TIME_TOKEN
      (or &error=CODE), as configured;
  POST /api/auth/one-time-token/verify {"token": ONE_TIME_TOKEN}
      trades a one-time token for a new session (valid for /api/me at once);
      the session keeps the identity its sign-in was given at the handoff;
  POST /api/auth/sign-out              ends the bearer's session.

POST /_control takes an "auth" member that changes the sign-in (each key optional):
  {"auth": {"outcome": "token" | "error",   # what the handoff sends (default "token")
            "error": "access_denied",       # the raw error value for outcome "error"
            "answer": "body" | "header" | "both" | "none",
                                            # where the verification puts the session token
            "header": "value",              # a set-auth-token value sent as it stands
            "token_suffix": "+/ x",         # appended to minted one-time tokens
            "allowed": true, "reason": null # the new session's account check
           }}
{"reset": true} also forgets every sign-in. GET /_auth/state answers the sign-ins,
one-time tokens and sessions seen, and each issued session's identity, for tests.

Every browser sign-in is a user of its own: its identity is "signed-in-" and six hex digits,
made at the handoff, so two stations signed in on one service never share a room identity.
"""
from __future__ import annotations

import json
import secrets
import threading
from urllib.parse import quote

DEFAULTS = {"outcome": "token", "error": "access_denied", "answer": "body", "header": None,
            "token_suffix": "", "allowed": True, "reason": None}


class AuthState:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.config = dict(DEFAULTS)
        self.starts: dict[str, dict] = {}        # state id -> the start request's body
        self.one_time: dict[str, str] = {}       # one-time token -> identity
        self.used: list[str] = []                # one-time tokens already traded
        self.issued: list[str] = []              # session tokens issued
        self.identities: dict[str, str] = {}     # session token issued -> its identity
        self.signed_out: list[str] = []


AUTH = AuthState()


def _json_body(body: bytes):
    try:
        value = json.loads(body or b"null")
    except ValueError:
        return None
    return value if isinstance(value, dict) else None


def _base(handler) -> str:
    return f"http://{handler.headers.get('Host', '127.0.0.1')}"


def sign_in_social(handler, query, body):
    start = _json_body(body)
    if (start is None or start.get("provider") != "discord" or not isinstance(start.get("callbackURL"), str)
            or start.get("errorCallbackURL") != start.get("callbackURL") or start.get("disableRedirect") is not True):
        return handler.answer(400, {"error": "bad sign-in request"})
    state_id = secrets.token_urlsafe(12)
    with AUTH.lock:
        AUTH.starts[state_id] = start
    return handler.answer(200, {"url": f"{_base(handler)}/api/auth/callback/discord?state={state_id}",
                                "redirect": False})


def redirect(handler, location: str):
    handler.send_response(302)
    handler.send_header("Location", location)
    handler.send_header("Content-Length", "0")
    handler.end_headers()


def provider_callback(handler, query, body):
    state_id = query.get("state", [""])[0]
    with AUTH.lock:
        start = AUTH.starts.get(state_id)
    if start is None:
        return handler.answer(400, {"error": "unknown sign-in"})
    return redirect(handler, start["callbackURL"])


def new_identity() -> str:
    """An identity that no sign-in of this service has had (called under AUTH.lock)."""
    taken = set(AUTH.one_time.values()) | set(AUTH.identities.values())
    while (identity := f"signed-in-{secrets.token_hex(3)}") in taken:
        pass
    return identity


def native_handoff(handler, query, body):
    nonce = query.get("nonce", [""])[0]
    port = query.get("port", [""])[0]
    if not port.isdigit():
        return handler.answer(400, {"error": "bad port"})
    with AUTH.lock:
        config = dict(AUTH.config)
        if config["outcome"] == "error":
            params = f"nonce={nonce}&error={config['error']}"
        else:
            token = secrets.token_urlsafe(16) + config["token_suffix"]
            AUTH.one_time[token] = new_identity()
            params = f"nonce={nonce}&token={quote(token, safe='')}"
    return redirect(handler, f"http://127.0.0.1:{port}/auth?{params}")


def verify(handler, query, body):
    request = _json_body(body)
    token = request.get("token") if request else None
    with AUTH.lock:
        config = dict(AUTH.config)
        identity = AUTH.one_time.pop(token, None) if isinstance(token, str) else None
        if identity is None:
            return handler.answer(401, {"error": "invalid token"})
        AUTH.used.append(token)
        session = "session-" + secrets.token_urlsafe(16)
        AUTH.issued.append(session)
        AUTH.identities[session] = identity
    with handler.state.lock:
        handler.state.sessions[session] = {"identity": identity, "allowed": config["allowed"],
                                           "reason": config["reason"]}
    headers = {}
    if config["header"] is not None:
        headers["set-auth-token"] = config["header"]
    elif config["answer"] in ("header", "both"):
        headers["set-auth-token"] = session
    answer = {"session": {"token": session, "userId": identity}} if config["answer"] in ("body", "both") else {}
    return handler.answer(200, answer, headers)


def sign_out(handler, query, body):
    auth = handler.headers.get("Authorization", "")
    if auth.startswith("Bearer "):
        token = auth[len("Bearer "):]
        with handler.state.lock:
            handler.state.sessions.pop(token, None)
        with AUTH.lock:
            AUTH.signed_out.append(token)
    return handler.answer(200, {"success": True})


def auth_state(handler, query, body):
    with AUTH.lock:
        return handler.answer(200, {"starts": AUTH.starts, "used": AUTH.used, "issued": AUTH.issued,
                                    "identities": AUTH.identities, "signed_out": AUTH.signed_out,
                                    "config": AUTH.config})


def register(routes: dict, handler_class) -> None:
    """Adds the sign-in routes and teaches POST /_control the "auth" member."""
    routes.update({
        ("POST", "/api/auth/sign-in/social"): sign_in_social,
        ("GET", "/api/auth/callback/discord"): provider_callback,
        ("GET", "/native/handoff"): native_handoff,
        ("POST", "/api/auth/one-time-token/verify"): verify,
        ("POST", "/api/auth/sign-out"): sign_out,
        ("GET", "/_auth/state"): auth_state,
    })
    plain_control = handler_class.control

    def control(self, method: str, body: bytes):
        if method == "POST":
            change = _json_body(body) or {}
            with AUTH.lock:
                if change.get("reset"):
                    AUTH.reset()
                AUTH.config.update(change.get("auth") or {})
        return plain_control(self, method, body)

    handler_class.control = control
