"""A display of its own in front of an X server: it hands every byte on unchanged and, when
asked, slips into each client's stream one event whose sequence number belongs to no request
the client sent, as a faulty server or a garbled link can, or cuts the connections and keeps
new ones waiting, as a link that is down for a while does."""
from __future__ import annotations

import socket
import struct
import threading

CLIENT_MESSAGE = 33
REPLY = 1
GENERIC_EVENT = 35


def _read_exactly(sock: socket.socket, size: int) -> bytes:
    data = b""
    while len(data) < size:
        more = sock.recv(size - len(data))
        if not more:
            raise ConnectionError("closed")
        data += more
    return data


class _Link:
    """One client's connection and the proxy's own to the server."""

    def __init__(self, client: socket.socket, server_path: str):
        self.client = client
        self.server = socket.socket(socket.AF_UNIX)
        self.server.connect(server_path)
        self.order = "<"
        self.last_sequence = 0
        self.ready = threading.Event()  # the setup has passed: messages come whole from here on
        self.closed = threading.Event()
        self.lock = threading.Lock()    # one message at a time towards the client
        threading.Thread(target=self._to_server, daemon=True).start()
        threading.Thread(target=self._to_client, daemon=True).start()

    def _to_server(self):
        try:
            first = self.client.recv(65536)
            if not first:
                return
            self.order = "<" if first[:1] == b"l" else ">"
            self.server.sendall(first)
            while data := self.client.recv(65536):
                self.server.sendall(data)
        except OSError:
            pass
        finally:
            self.close()

    def _to_client(self):
        try:
            head = _read_exactly(self.server, 8)
            setup = head + _read_exactly(self.server, 4 * struct.unpack(self.order + "H", head[6:8])[0])
            with self.lock:
                self.client.sendall(setup)
            self.ready.set()
            while True:
                message = _read_exactly(self.server, 32)
                if message[0] == REPLY or message[0] & 0x7F == GENERIC_EVENT:
                    message += _read_exactly(self.server, 4 * struct.unpack(self.order + "I", message[4:8])[0])
                with self.lock:
                    self.client.sendall(message)
                    self.last_sequence = struct.unpack(self.order + "H", message[2:4])[0]
        except (OSError, ConnectionError):
            pass
        finally:
            self.close()

    def stray_event(self) -> bool:
        """Sends a ClientMessage numbered well past the last request the client sent; false
        when the connection has gone meanwhile."""
        with self.lock:
            sequence = (self.last_sequence + 0x4000) & 0xFFFF
            try:
                self.client.sendall(struct.pack(self.order + "BBH", CLIENT_MESSAGE, 32, sequence) + bytes(28))
            except OSError:
                return False
        return True

    def close(self):
        self.closed.set()
        for sock in (self.client, self.server):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class XProxy:
    """Listens on a TCP display of 127.0.0.1 (`display`) and connects each client to the X
    server of `behind` (":N") through its Unix socket."""

    def __init__(self, behind: str):
        self.server_path = f"/tmp/.X11-unix/X{behind.lstrip(':').split('.')[0]}"
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        port = self.listener.getsockname()[1]
        if port < 6000:
            raise RuntimeError(f"port {port} lies below the X displays' ports")
        self.display = f"127.0.0.1:{port - 6000}"
        self.listener.listen(16)
        self.links: list[_Link] = []  # in the order the clients connected
        self.lock = threading.Lock()
        self.waiting: list[socket.socket] | None = None  # clients kept from the server while down
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                if self.waiting is not None:
                    self.waiting.append(client)
                    continue
                try:
                    self.links.append(_Link(client, self.server_path))
                except OSError:
                    client.close()  # the X server is gone (the test is ending): as a refused connection

    def go_down(self):
        """Cuts every open connection; clients that connect from now on wait, unanswered,
        until come_back."""
        with self.lock:
            self.waiting = []
            for link in self.links:
                link.close()

    def come_back(self):
        """Connects the waiting clients to the server and the later ones at once."""
        with self.lock:
            waiting, self.waiting = self.waiting or [], None
            for client in waiting:
                self.links.append(_Link(client, self.server_path))

    def ready_links(self) -> list[_Link]:
        """The open connections past their setup."""
        return [link for link in self.links if link.ready.is_set() and not link.closed.is_set()]

    def stray_event(self, links: list[_Link] | None = None) -> int:
        """Sends the stray event to the given connections (by default every open one past its
        setup); returns how many got it."""
        return sum(link.stray_event() for link in (self.ready_links() if links is None else links))

    def close(self):
        self.listener.close()
        with self.lock:
            for link in self.links:
                link.close()
            for client in self.waiting or []:
                client.close()
