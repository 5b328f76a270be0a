"""Fixtures that start the real servers the system tests talk to."""
import os
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools"))

import stack  # noqa: E402

BUILD = Path(os.environ.get("MV_BUILD", ROOT / "build"))
BIN = BUILD / "bin"


@pytest.fixture(scope="session")
def livekit():
    server = stack.LiveKit()
    yield server
    server.stop()


@pytest.fixture(scope="session")
def devservice(livekit):
    service = stack.DevService(livekit.url)
    yield service
    service.stop()


@pytest.fixture
def service(devservice):
    """The dev service with every override and extra session forgotten."""
    devservice.control(reset=True)
    yield devservice
    devservice.control(reset=True)
