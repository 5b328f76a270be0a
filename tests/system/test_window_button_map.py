"""The radio window under a left-handed pointer button map: the panel's left button is the one
the desktop calls left, whichever the hand presses, also when the global key hook has to tell
the panel of its release."""
from __future__ import annotations

import subprocess

import pytest

from conftest import BIN
from test_radio_window import START_HZ, other_window, radio, screen, transmit_and_press_again_over, web  # noqa: F401
from test_session_store import keyring  # noqa: F401  (fixture)

HELPER = BIN / "system_global_keys"


@pytest.fixture
def left_handed(screen):  # noqa: F811
    """The core pointer map swaps buttons 1 and 3 (as `xmodmap -e "pointer = 3 2 1"` does) for one test."""
    def set_map(*swaps: str):
        subprocess.run([str(HELPER), "buttonmap", "core", *swaps], env=screen.env, check=True, timeout=10)

    set_map("1=3", "3=1")
    yield
    set_map()


def test_the_transmit_button_let_go_and_pressed_again_at_once_over_another_window_ends_the_transmission(
        radio, web, livekit, other_window, left_handed):  # noqa: F811
    """Button 3 is the left one here. It comes up over the other window and goes down again
    there before the radio looks: the release the hook hears ends the transmission."""
    transmit_and_press_again_over(radio({"hz": START_HZ, "position": [200.0, 150.0]}, token="dev-session"),
                                  livekit, other_window, "3")
