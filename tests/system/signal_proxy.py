"""A port of its own in front of the media server's signalling port: it hands every byte on
unchanged and, when asked, holds back what the server sends to its clients, as a congested
link or a client library that waits for an answer it already has would. What the clients
send still reaches the server at once."""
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
        self.links: list[socket.socket] = []
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def hold(self) -> None:
        """From now on, what the server sends waits here until release()."""
        self.passing.clear()

    def release(self) -> None:
        self.passing.set()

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
        try:
            while data := source.recv(65536):
                if holdable:
                    self.passing.wait()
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
