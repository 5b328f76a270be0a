"""A port of its own in front of the media server's signalling port: it hands every byte on
unchanged and, when asked, holds back what the server sends to its clients, as a congested
link or a client library that waits for an answer it already has would, or loses the server's
answers to the clients' requests alone, as a client library that misses them would. What the
clients send still reaches the server at once."""
from __future__ import annotations

import socket
import threading


class SignalProxy:
    """Clients join through ws://127.0.0.1:<port>; their media still flows to the server's
    own RTC ports."""

    def __init__(self, server_port: int):
        self.server = ("127.0.0.1", server_port)
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.url = f"ws://127.0.0.1:{self.port}"
        self.passing = threading.Event()  # clear while the server's answers are held
        self.passing.set()
        self.losing_answers = threading.Event()  # set while the server's answers are dropped
        self.links: list[socket.socket] = []
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def hold(self) -> None:
        """From now on, what the server sends waits here until release()."""
        self.passing.clear()

    def release(self) -> None:
        self.passing.set()

    def lose_answers(self) -> None:
        """From now on, the server's answers to requests (its RequestResponse messages) are
        dropped here; everything else it sends passes."""
        self.losing_answers.set()

    def _accept(self) -> None:
        while True:
            try:
                client, _ = self.sock.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(self.server, timeout=10)
            except OSError:
                client.close()
                continue
            server.settimeout(None)
            with self.lock:
                self.links += [client, server]
            threading.Thread(target=self._pass, args=(client, server, False), daemon=True).start()
            threading.Thread(target=self._pass, args=(server, client, True), daemon=True).start()

    def _pass(self, source: socket.socket, target: socket.socket, holdable: bool) -> None:
        frames = _ServerFrames()
        try:
            while data := source.recv(65536):
                if holdable:
                    self.passing.wait()
                    data = frames.passed(data, self.losing_answers.is_set())
                target.sendall(data)
        except OSError:
            pass
        finally:
            for sock in (source, target):
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def close(self) -> None:
        self.passing.set()
        self.sock.close()
        with self.lock:
            for sock in self.links:
                sock.close()


class _ServerFrames:
    """Reads what the server sends on one link: its HTTP upgrade answer, then WebSocket frames
    (unmasked, as a server sends them), and gives back the bytes to pass on: all of them, less
    the frames that carry an answer to a request while answers are being lost."""

    def __init__(self):
        self.upgraded = False
        self.pending = b""

    def passed(self, data: bytes, losing_answers: bool) -> bytes:
        self.pending += data
        out = b""
        if not self.upgraded:
            end = self.pending.find(b"\r\n\r\n")
            if end < 0:
                return out
            out, self.pending = self.pending[:end + 4], self.pending[end + 4:]
            self.upgraded = True
        while (frame := self._next_frame()) is not None:
            if not (losing_answers and _is_answer(frame)):
                out += frame
        return out

    def _next_frame(self) -> bytes | None:
        if len(self.pending) < 2:
            return None
        length, at = self.pending[1] & 0x7F, 2
        if length == 126:
            if len(self.pending) < 4:
                return None
            length, at = int.from_bytes(self.pending[2:4], "big"), 4
        elif length == 127:
            if len(self.pending) < 10:
                return None
            length, at = int.from_bytes(self.pending[2:10], "big"), 10
        if self.pending[1] & 0x80:  # masked: not from a server, but framed all the same
            at += 4
        if len(self.pending) < at + length:
            return None
        frame, self.pending = self.pending[:at + length], self.pending[at + length:]
        return frame


def _is_answer(frame: bytes) -> bool:
    """A whole, uncompressed binary frame whose SignalResponse is a RequestResponse."""
    from livekit.protocol import rtc

    if frame[0] != 0x82:  # FIN, no RSV bits, binary
        return False
    length, at = frame[1] & 0x7F, 2
    at += {126: 2, 127: 8}.get(length, 0)
    try:
        message = rtc.SignalResponse.FromString(frame[at:])
    except Exception:
        return False
    return message.WhichOneof("message") == "request_response"
