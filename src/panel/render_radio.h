#pragma once
// Rendering the radio: a snapshot of what the panel shows, taken from the radio state for
// every frame, and the painting of the whole front panel from it.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "panel/band_scope.h"
#include "panel/canvas.h"
#include "panel/channels.h"
#include "panel/clock.h"
#include "panel/knob.h"
#include "panel/radio_state.h"
#include "panel/zone.h"
#include "service/settings.h"
#include "voice/mixer.h"

namespace mv::panel {

// An owned copy of the state fields that painting reads.
struct PanelSnapshot {
  std::optional<std::size_t> menu;  // highlighted position; none while closed
  service::Settings settings;
  std::vector<voice::ActiveSpeaker> speakers;
  BandScope band_scope;
  std::optional<std::string> entry;
  std::optional<std::pair<std::string, Instant>> flash_message;
  SessionStatus session_status;
  UpdateState update_state;
  std::size_t scan_slot = 0;
  std::optional<Instant> scan_next_hop;  // the radio scans while it is set
  std::optional<Instant> scan_hold_until;
  std::optional<Zone> pressed;
  std::map<Knob, float> knob_angles;
  ChannelMap channels;
  voice::ReceiveStatus rx_status;
  float mic_level = 0;
  bool powered = false;
  bool voice_transmitting = false;
  bool key_capture = false;
  bool no_network = false;
  bool hook_warning = false;
  float t = 0;    // seconds since the state's start: the clock of every animation
  Instant now{};  // when the snapshot was taken: flashes and holds expire against it

  bool scanning() const { return scan_next_hop.has_value(); }
};

PanelSnapshot take_snapshot(const RadioState& state, Instant now);

// Paints the whole panel; the display's contents only while powered.
void paint_panel(Canvas& canvas, const PanelSnapshot& snapshot);

// Paints the display window's contents (status row, readout, session screen, menu page or
// band scope, memory strip, bottom line, link indicator).
void paint_display(Canvas& canvas, const PanelSnapshot& snapshot);

// take_snapshot then paint_panel.
void render_radio(const RadioState& state, Instant now, Canvas& canvas);

}  // namespace mv::panel
