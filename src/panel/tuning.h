#pragma once

// The tuning operations the panel's handlers share: the flash line, frequency steps,
// knob detents, tone selection and the four memories.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "panel/effect.h"
#include "panel/knob.h"

namespace mv::panel {

struct RadioState;

// The band the radio tunes over, in Hz.
inline constexpr std::uint64_t kBandLow = 30'000'000;
inline constexpr std::uint64_t kBandHigh = 3'000'000'000;

inline constexpr std::array<std::uint64_t, 6> STEP_SIZES = {1'000, 5'000, 12'500, 25'000, 100'000, 1'000'000};
inline constexpr std::array<float, 50> CTCSS_TONES = {
    67.0f,  69.3f,  71.9f,  74.4f,  77.0f,  79.7f,  82.5f,  85.4f,  88.5f,  91.5f,  94.8f,  97.4f,  100.0f,
    103.5f, 107.2f, 110.9f, 114.8f, 118.8f, 123.0f, 127.3f, 131.8f, 136.5f, 141.3f, 146.2f, 151.4f, 156.7f,
    159.8f, 162.2f, 165.5f, 167.9f, 171.3f, 173.8f, 177.3f, 179.9f, 183.5f, 186.2f, 189.9f, 192.8f, 196.6f,
    199.5f, 203.5f, 206.5f, 210.7f, 218.1f, 225.7f, 229.1f, 233.6f, 241.8f, 250.3f, 254.1f};

// Items of the function menu: one more while an update is offered or under way.
inline constexpr std::size_t kMenuItems = 11;
inline constexpr std::size_t kMenuItemsWithUpdate = 12;

// Shows the text on the flash line for 2.2 s.
void set_flash(RadioState& state, const std::string& text);
// The flash line's text while it shows, else empty.
std::string current_flash(const RadioState& state);
// Re-selects the channels 320 ms from now.
void schedule_retune(RadioState& state);
// Ends a running scan and re-selects the channels 320 ms from now, so that the
// memories' rooms are left and the tuned frequency gets its transmit room back.
void stop_scan(RadioState& state);

// Moves the tuned frequency by n steps (1 MHz steps when big), or the menu cursor while
// the menu is open.
Effects tune(RadioState& state, std::int64_t n, bool big);
// Applies n detents of a knob.
Effects turn_knob(RadioState& state, Knob knob, std::int64_t n);
// Moves the tone selection by n positions through "no tone" and the 50 tones.
void step_tone(RadioState& state, std::int16_t n);
Effects store_memory(RadioState& state, std::size_t slot);
Effects recall_memory(RadioState& state, std::size_t slot);

}  // namespace mv::panel
