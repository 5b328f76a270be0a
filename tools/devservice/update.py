"""The update feed of the dev web service: release descriptions and installer downloads.

Configured through POST /_control with an "update" member:
  {"update": {"releases": {"linux-x86_64": {"version": "0.2.0", "notes": "...",
                                             "url": "/downloads/setup.exe",
                                             "signature": "<base64>"}}}}
      GET /api/update/<tag> answers that object as JSON; a tag without one
      (or set to null) answers 404. Bodies that are not a release are made
      with the generic "override" of server.py.
  {"update": {"files": {"/downloads/setup.exe": {"body_b64": "<base64>",
                                                  "content_length": true,
                                                  "chunk": 65536, "delay": 0.0,
                                                  "cut_after": null}}}}
      GET of that path (query ignored) sends the bytes. "content_length":
      true announces the real length, false sends none (the body then ends
      when the connection closes), a number announces that number. "chunk"
      bytes are written at a time with "delay" seconds before each; with
      "cut_after" the connection is closed after that many bytes. null
      removes the file. "endless": true sends zero bytes without a length
      until the client hangs up (a hostile server).
  {"reset": true} forgets every release and file.
"""
from __future__ import annotations

import base64
import time
from urllib.parse import urlsplit

RELEASE_PREFIX = "/api/update/"
DOWNLOAD_PREFIX = "/downloads/"


def _config(state) -> dict:
    return state.__dict__.setdefault("update", {"releases": {}, "files": {}})


def control(state, change: dict) -> None:
    """Applies the "update" member of a /_control change; called under the state lock."""
    config = _config(state)
    if change.get("reset"):
        config["releases"].clear()
        config["files"].clear()
    for kind in ("releases", "files"):
        for key, value in change.get("update", {}).get(kind, {}).items():
            if value is None:
                config[kind].pop(key, None)
            elif kind == "files":
                config[kind][key] = dict(value, body=base64.b64decode(value.get("body_b64", "")))
            else:
                config[kind][key] = value


def release(handler, query, body):
    tag = urlsplit(handler.path).path[len(RELEASE_PREFIX):]
    with handler.state.lock:
        found = _config(handler.state)["releases"].get(tag)
    if found is None:
        return handler.answer(404, {"error": "no release"})
    return handler.answer(200, found)


def download(handler, query, body):
    path = urlsplit(handler.path).path
    with handler.state.lock:
        found = _config(handler.state)["files"].get(path)
    if found is None:
        return handler.answer(404, {"error": "not found"})
    if found.get("endless"):
        return _send_endlessly(handler)
    data: bytes = found["body"]
    announced = found.get("content_length", True)
    chunk = max(1, int(found.get("chunk", 65536)))
    delay = float(found.get("delay", 0.0))
    cut_after = found.get("cut_after")
    handler.send_response(200)
    handler.send_header("Content-Type", "application/octet-stream")
    if announced is True:
        handler.send_header("Content-Length", str(len(data)))
    elif announced is not False:
        handler.send_header("Content-Length", str(announced))
    if announced is False or cut_after is not None:
        handler.send_header("Connection", "close")
        handler.close_connection = True
    handler.end_headers()
    sent_limit = len(data) if cut_after is None else min(len(data), int(cut_after))
    try:
        for start in range(0, sent_limit, chunk):
            if delay:
                time.sleep(delay)
            handler.wfile.write(data[start:min(start + chunk, sent_limit)])
            handler.wfile.flush()
    except (BrokenPipeError, ConnectionResetError):
        handler.close_connection = True


def _send_endlessly(handler):
    handler.send_response(200)
    handler.send_header("Content-Type", "application/octet-stream")
    handler.send_header("Connection", "close")
    handler.end_headers()
    handler.close_connection = True
    block = bytes(1 << 20)
    try:
        while True:
            handler.wfile.write(block)
    except (BrokenPipeError, ConnectionResetError):
        pass


def register(routes: dict, prefix_routes: dict, controls: list) -> None:
    prefix_routes[("GET", RELEASE_PREFIX)] = release
    prefix_routes[("GET", DOWNLOAD_PREFIX)] = download
    controls.append(control)
