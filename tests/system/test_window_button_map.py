"""The radio window under a left-handed pointer button map: the panel's left button is the one
the desktop calls left, whichever the hand presses, also when the global key hook has to tell
the panel of its release."""
from __future__ import annotations

import subprocess

import pytest

import media_view
from conftest import BIN
from test_radio_window import START_HZ, enter, on_the_air, other_window, radio, screen, wait_for, web  # noqa: F401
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
    r = radio({"hz": START_HZ, "position": [200.0, 150.0]}, token="dev-session")
    wait_for(lambda: media_view.tracks_in(livekit.url, "mv_1465").get("dev-user"), 30, "the radio's track")
    r.at(92, 389)
    r.xdo("mousedown", "3")
    wait_for(lambda: on_the_air(livekit), 20, "the radio on the air")
    r.screen.activate(int(other_window))
    r.xdo("mousemove", "--window", other_window, "20", "20")
    r.xdo("mouseup", "3", "mousedown", "3")  # one client, no gap
    try:
        wait_for(lambda: not on_the_air(livekit), 20, "the radio off the air")
    finally:
        r.xdo("mouseup", "3")
    # The next left click reaches the panel: the mode button switches to VOX.
    enter(r, 202, 389)
    r.xdo("click", "3")
    r.wait_settings(lambda s: s.get("mode") == "vox", "the mode switched")
