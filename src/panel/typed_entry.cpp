/*
 * Handles keys while the typed frequency entry is open: digits and separators build the text,
 * enter tunes to it, escape closes it, and backspace removes the last character.
 */
#include "panel/typed_entry.h"

#include <algorithm>
#include <string>

#include "panel/radio_state.h"
#include "panel/tuning.h"
#include "service/frequency_text.h"

namespace mv::panel {

namespace {

using voice::CueId;
constexpr std::uint64_t kLowestHz = 30'000'000;
constexpr std::uint64_t kHighestHz = 3'000'000'000;

}  // namespace

Effects typed_entry_key(RadioState& state, std::string_view key) {
  if (!state.entry) return {};
  std::string& entry = *state.entry;
  if (key.size() == 1) {
    const char c = key.front();
    if (!((c >= '0' && c <= '9') || c == '.' || c == ',')) return {};
    // A comma is stored as '.'; keys past 11 characters are dropped but still tick.
    if (entry.size() < kEntryMaxChars) entry.push_back(c == ',' ? '.' : c);
    return {Effect::dial_tick(false)};
  }
  if (key == "enter") {
    // The entry closes before parsing, so a failed parse also discards the text.
    const std::string text = std::move(entry);
    state.entry = std::nullopt;
    const auto hz = service::parse_mhz(text);
    if (!hz) {
      set_flash(state, "FUERA DE BANDA (30–3000 MHz)");
      return {Effect::play(CueId::ErrorBeep)};
    }
    // The parsed value is clamped again to 30..3000 MHz.
    state.settings.hz = std::clamp(*hz, kLowestHz, kHighestHz);
    stop_scan(state);
    schedule_retune(state);
    set_flash(state, service::format_mhz(state.settings.hz) + " MHz");
    return {Effect::play(CueId::ButtonClick)};
  }
  if (key == "escape") {
    state.entry = std::nullopt;
    return {Effect::dial_tick(false)};
  }
  if (key == "backspace") {
    if (!entry.empty()) entry.pop_back();  // the entry holds only ASCII characters
    return {Effect::dial_tick(false)};
  }
  return {};
}

}  // namespace mv::panel
