"""A network of its own for a test: a network namespace inside a user namespace (so it needs
no privilege) that holds loopback and whatever the test sets up in it, and the command prefix
that runs a program there. Whatever runs there cannot meet the machine's other programs' ports."""
from __future__ import annotations

import shutil
import subprocess


def available() -> bool:
    return all(shutil.which(tool) for tool in ("unshare", "nsenter", "ip", "setpriv"))


class PrivateNetwork:
    """The namespace lives as long as a keeper process in it, which dies with its owner.

    `setup` is a shell command run in the namespace once loopback is up (e.g. `ip link add
    ...`); a failure raises RuntimeError with its error output."""

    def __init__(self, setup: str = ""):
        script = "ip link set lo up" + (f" && {setup}" if setup else "") + " && echo up && exec sleep infinity"
        self.keeper = subprocess.Popen(["unshare", "-rn", "setpriv", "--pdeathsig", "KILL", "--", "sh", "-c", script],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        if self.keeper.stdout.readline() != b"up\n":
            self.stop()
            raise RuntimeError(f"no private network: {self.keeper.stderr.read().decode(errors='replace').strip()}")
        # Commands for the namespace: `[*prefix, program, args...]`.
        self.prefix = ["nsenter", "-t", str(self.keeper.pid), "-U", "-n", "--preserve-credentials"]

    def stop(self) -> None:
        self.keeper.kill()
        self.keeper.wait()
        self.keeper.stdout.close()
        self.keeper.stderr.close()
