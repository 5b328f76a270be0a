#pragma once
// The texts of the display window: session screens, menu rows, the update banner, the
// band-scope markers and the status row.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "panel/radio_state.h"

namespace mv::panel {

struct PanelSnapshot;

// The headline for a denial reason code; unknown codes (and "") read "ACCESO DENEGADO".
std::string_view denial_text(std::string_view reason);

struct SessionTexts {
  std::string_view headline;
  std::string_view sub_line;
  std::optional<std::string_view> button;
};
// The session screen shown while access is not granted; none while Online.
std::optional<SessionTexts> session_texts(const SessionStatus& status, bool no_network);

// Menu list: 12 positions with the update item first while an update is known, else 11.
std::size_t menu_count(const UpdateState& update);
std::size_t menu_item_at(std::size_t position, std::size_t count);
// The list position shown on the first of the six rows.
std::size_t menu_scroll_first(std::size_t cursor, std::size_t count);
std::string_view menu_label(std::size_t item);
// The value beside an item, cut to 25 characters and "…" from 27 characters on; empty for
// items without a value.
std::string menu_value(std::size_t item, const PanelSnapshot& s);
std::string cut_menu_value(std::string_view value);

// "{}%" of a 0..1 fraction, rounded.
std::string percent_text(float fraction);

// The update banner's text; empty while Idle.
std::string banner_text(const UpdateState& update);

// A station marker: "◆" within 500 Hz, else the offset in kHz with sign and one decimal.
std::string marker_text(std::int64_t offset_hz);

// "CT 67.0" with a tone, "CT OFF" without.
std::string tone_tag_text(std::optional<std::uint8_t> tone);

}  // namespace mv::panel
