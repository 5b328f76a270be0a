#!/usr/bin/env python3
"""The community web service, as far as the radio uses it, for local runs and tests.

It mints real LiveKit room tokens for a LiveKit server given on the command line (its URL,
API key and secret: tools/stack.py holds the local stack's).
Session tokens are accepted from a table (the default holds "dev-session" for the
identity "dev-user"). Tests change the service's behaviour through POST /_control
with a JSON object:
  {"sessions": {"token": {"identity": "...", "allowed": true, "reason": null}}}
      adds or replaces sessions;
  {"override": {"/api/me": {"status": 403, "body": "...", "delay": 20.0,
                             "headers": {"k": "v"}}}}
      answers that path (without query) with a fixed status and body after an
      optional delay in seconds ("body_b64" in place of "body" gives raw bytes);
      {"override": {"/api/me": null}} removes it;
  {"reset": true}   forgets every override and extra session.
Feature modules (update.py) add their routes and their own /_control members.
GET /_control answers {"requests": [...]}: every request seen (method, path, headers, body).
"""
from __future__ import annotations

import argparse
import base64
import json
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

from livekit import api as lkapi

DEFAULT_SESSIONS = {"dev-session": {"identity": "dev-user", "allowed": True, "reason": None}}


class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.sessions = dict(DEFAULT_SESSIONS)
        self.overrides: dict[str, dict] = {}
        self.requests: list[dict] = []

    def reset(self):
        self.sessions = dict(DEFAULT_SESSIONS)
        self.overrides = {}
        self.requests = []


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state: State

    def log_message(self, fmt, *args):  # quiet: tests read /_control instead
        pass

    # -- plumbing -------------------------------------------------------------
    def answer(self, status: int, body: bytes | str | dict | None = None, headers: dict | None = None,
               content_type: str = "application/json"):
        if isinstance(body, dict):
            body = json.dumps(body, separators=(",", ":"))
        if isinstance(body, str):
            body = body.encode()
        body = body or b""
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def read_body(self) -> bytes:
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def session(self) -> dict | None:
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("Bearer "):
            return None
        with self.state.lock:
            return self.state.sessions.get(auth[len("Bearer "):])

    def handle_any(self, method: str):
        url = urlsplit(self.path)
        body = self.read_body()
        if url.path == "/_control":
            return self.control(method, body)
        with self.state.lock:
            self.state.requests.append({"method": method, "path": self.path,
                                        "headers": {k: v for k, v in self.headers.items()},
                                        "body": body.decode("utf-8", "replace")})
            override = self.state.overrides.get(url.path)
        if override:
            time.sleep(float(override.get("delay", 0)))
            body = (base64.b64decode(override["body_b64"]) if "body_b64" in override
                    else override.get("body", ""))
            return self.answer(int(override.get("status", 200)), body, override.get("headers"))
        route = ROUTES.get((method, url.path)) or prefix_route(method, url.path)
        if route is None:
            return self.answer(404, {"error": "not found"})
        return route(self, parse_qs(url.query, keep_blank_values=True), body)

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def control(self, method: str, body: bytes):
        with self.state.lock:
            if method == "POST":
                change = json.loads(body or b"{}")
                if change.get("reset"):
                    self.state.reset()
                self.state.sessions.update(change.get("sessions", {}))
                for path, override in change.get("override", {}).items():
                    if override is None:
                        self.state.overrides.pop(path, None)
                    else:
                        self.state.overrides[path] = override
                for apply_change in CONTROLS:
                    apply_change(self.state, change)
            return self.answer(200, {"requests": self.state.requests})

    # -- the web API ------------------------------------------------------------
    def me(self, query, body):
        session = self.session()
        if session is None:
            return self.answer(401, {"error": "unauthorized"})
        return self.answer(200, {"allowed": session.get("allowed", True), "reason": session.get("reason")})

    def radio_token(self, query, body):
        session = self.session()
        if session is None:
            return self.answer(401, {"error": "unauthorized"})
        if not session.get("allowed", True):
            return self.answer(403, {"error": session.get("reason") or "forbidden"})
        room = query.get("room", [""])[0]
        listen = query.get("listen", ["0"])[0] == "1"
        if not room:
            return self.answer(400, {"error": "room required"})
        args = self.state.args
        grants = lkapi.VideoGrants(room_join=True, room=room, can_publish=not listen, can_subscribe=True,
                                   can_publish_data=True, can_update_own_metadata=True)
        token = (lkapi.AccessToken(args.api_key, args.api_secret)
                 .with_identity(session["identity"]).with_grants(grants).to_jwt())
        return self.answer(200, {"token": token, "url": args.livekit_url})


ROUTES = {
    ("GET", "/api/me"): Handler.me,
    ("GET", "/api/radio/token"): Handler.radio_token,
}
# Routes that answer every path under a prefix (the longest matching prefix wins).
PREFIX_ROUTES: dict = {}
# Feature modules' handlers of a POST /_control change: fn(state, change), under the state lock.
CONTROLS: list = []


def prefix_route(method: str, path: str):
    matches = [p for (m, p) in PREFIX_ROUTES if m == method and path.startswith(p)]
    return PREFIX_ROUTES[(method, max(matches, key=len))] if matches else None


import update  # noqa: E402  (the update feed and installer downloads)
update.register(ROUTES, PREFIX_ROUTES, CONTROLS)


def main():
    import auth  # the browser sign-in (auth.py beside this file)
    auth.register(ROUTES, Handler)
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=8787)
    parser.add_argument("--livekit-url", default="ws://127.0.0.1:7880")
    parser.add_argument("--api-key", required=True)
    parser.add_argument("--api-secret", required=True)
    args = parser.parse_args()
    Handler.state = State(args)
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.serve_forever()


if __name__ == "__main__":
    main()
