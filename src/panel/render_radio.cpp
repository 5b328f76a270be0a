/*
 * Copies the fields that painting reads out of the radio state into a PanelSnapshot, then paints
 * the whole panel from that copy alone.
 */
#include "panel/render_radio.h"

#include <chrono>

namespace mv::panel {

PanelSnapshot take_snapshot(const RadioState& state, Instant now) {
  PanelSnapshot s;
  s.menu = state.menu;
  s.settings = state.settings;
  s.speakers = state.speakers;
  s.band_scope = state.band_scope;
  s.entry = state.entry;
  s.flash_message = state.flash_message;
  s.session_status = state.session_status;
  s.update_state = state.update_state;
  s.scan_slot = state.scan_slot;
  s.scan_next_hop = state.scan_next_hop;
  s.scan_hold_until = state.scan_hold_until;
  s.pressed = state.pressed;
  s.knob_angles = state.knob_angles;
  s.channels = state.channels;
  s.rx_status = state.rx_status;
  s.mic_level = state.mic_level;
  s.powered = state.powered;
  s.voice_transmitting = state.voice_transmitting;
  s.key_capture = state.key_capture;
  s.no_network = state.no_network;
  s.hook_warning = state.hook_warning;
  // Animation time as float seconds since started_at: 2,500 ms after the start gives t = 2.5.
  s.t = std::chrono::duration<float>(now - state.started_at).count();
  s.now = now;
  return s;
}

void render_radio(const RadioState& state, Instant now, Canvas& canvas) {
  paint_panel(canvas, take_snapshot(state, now));
}

}  // namespace mv::panel
