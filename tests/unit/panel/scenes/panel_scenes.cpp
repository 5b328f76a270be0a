/*
 * Builds the named panel snapshots that the picture tests check and render_panel writes out.
 * base() gives a powered, online panel tuned to kSceneHz with its channels connected, two stored
 * memories, a noise-only band scope and a fixed clock; every scene except the last copies it and
 * changes only the fields it is about. scope_rows makes band-scope rows from a seeded generator,
 * so each scene draws the same noise every run. The fresh-profile scene starts from a default
 * PanelSnapshot instead of base().
 */
#include "panel_scenes.h"

#include <chrono>
#include <cmath>

#include "panel/channels.h"

namespace mv::panel::testing {
namespace {

using namespace std::chrono_literals;

// A fixed clock reading, so deadlines set relative to it (flash expiry, scan hops and holds) are
// the same in every run.
constexpr Instant kNow = Instant{} + 1000s;

// Band-scope rows like the tick builds them: a noise floor and, when given, a station's
// bell-shaped peak at an offset from the centre.
BandScope scope_rows(std::optional<std::int64_t> station_offset, float hiss) {
  BandScope rows;
  // The seed advances once per row with a 64-bit linear congruential step, so row r's noise
  // depends only on r and the starting seed.
  std::uint64_t seed = kScopeInitialSeed;
  for (std::size_t r = 0; r < kScopeRows; ++r) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    ScopeRow row{};
    if (station_offset) {
      for (std::size_t i = 0; i < kScopeBins; ++i) {
        // d is the distance from bin i's centre to the station, in units of 3500 Hz; bin centres
        // start 50 kHz below the dial and lie 833.33 Hz apart.
        const double d = (-50'000.0 + (static_cast<double>(i) + 0.5) * 833.3333333333334 - *station_offset) / 3500.0;
        // A bell of height 0.9 at the station, down to about 0.55 at 3.5 kHz away.
        row[i] += static_cast<float>(0.9 * std::exp(-0.5 * d * d));
      }
    }
    // OR-ing in 1 keeps the xorshift state non-zero, since a zero state would stay zero.
    std::uint64_t x = seed | 1;
    for (float& bin : row) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      // The top 24 bits scaled by 2^-24 give u in [0, 1).
      const float u = static_cast<float>(x >> 40) * 0x1p-24f;
      // Noise adds (0.07 + 0.12 × hiss) × (u + 0.4): with hiss 0.2 that is between about 0.038 and
      // 0.132, and the sum is capped at 1.
      bin = std::min(std::min(bin, 1.0f) + (0.07f + 0.12f * hiss) * (u + 0.4f), 1.0f);
    }
    rows.push_back(row);
  }
  return rows;
}

PanelSnapshot base() {
  PanelSnapshot s;
  s.powered = true;
  s.session_status = SessionStatus::online();
  s.settings.hz = kSceneHz;
  s.settings.step = 2;
  s.settings.squelch = 3;
  s.settings.volume = 0.8f;
  s.settings.memories[0] = service::Memory{kSceneHz, std::nullopt};
  s.settings.memories[2] = service::Memory{145'500'000, std::uint8_t{0}};
  // 0.6981317 rad is 40 degrees of dial turn.
  s.knob_angles[Knob::Dial] = 0.6981317f;
  // Channel names depend on the tone, so scenes that set a tone rebuild this map.
  for (const std::string& name : channel_names(kSceneHz, std::nullopt)) s.channels[name] = ChannelState::connected();
  s.band_scope = scope_rows(std::nullopt, 0);
  s.t = 12.3f;
  s.now = kNow;
  return s;
}

voice::ActiveSpeaker speaker_at(std::int64_t offset, std::optional<std::uint8_t> tone = std::nullopt) {
  voice::ActiveSpeaker sp;
  sp.channel = channel_names(kSceneHz, tone).front();
  sp.identity = "EA4ABC";
  // Offset added as signed so a negative offset tunes below kSceneHz.
  sp.frequency = static_cast<std::uint64_t>(static_cast<std::int64_t>(kSceneHz) + offset);
  sp.level = 0.8f;
  sp.speaking = true;
  sp.audible = true;
  return sp;
}

}  // namespace

PanelSnapshot busiest_snapshot() {
  PanelSnapshot s = base();
  s.settings.tone = 5;
  // The tone changes the channel names, so base()'s untoned channels are dropped before the toned
  // ones are added.
  s.channels.clear();
  for (const std::string& name : channel_names(kSceneHz, s.settings.tone)) s.channels[name] = ChannelState::connected();
  s.speakers = {speaker_at(kSpeakerOffsetHz, s.settings.tone), speaker_at(-31'000, s.settings.tone)};
  // The second station is shown but not heard.
  s.speakers[1].audible = false;
  s.rx_status = {0.7f, 0.2f, true};
  s.band_scope = scope_rows(kSpeakerOffsetHz, 0.2f);
  // The flash expires one second after kNow, so it is still showing at the scene's instant.
  s.flash_message = {{"PASO 12.5k", kNow + 1s}};
  return s;
}

std::vector<Scene> panel_scenes() {
  std::vector<Scene> scenes;

  PanelSnapshot off = base();
  off.powered = false;
  // A switched-off panel shows no band scope.
  off.band_scope.clear();
  scenes.push_back({"off", off});

  PanelSnapshot online = base();
  online.speakers = {speaker_at(kSpeakerOffsetHz)};
  online.rx_status = {0.7f, 0.2f, true};
  online.band_scope = scope_rows(kSpeakerOffsetHz, 0.2f);
  scenes.push_back({"online_busy", online});

  PanelSnapshot scanning = base();
  // Next hop 300 ms away and a hold for 2 s, on stored slot 2.
  scanning.scan_next_hop = kNow + 300ms;
  scanning.scan_slot = 2;
  scanning.scan_hold_until = kNow + 2s;
  scenes.push_back({"scanning", scanning});

  PanelSnapshot signed_out = base();
  signed_out.session_status = SessionStatus::signed_out();
  signed_out.channels.clear();
  scenes.push_back({"signed_out", signed_out});

  PanelSnapshot checking = base();
  checking.session_status = SessionStatus::checking();
  checking.t = 10.1f;  // the bright half of the pulse
  scenes.push_back({"checking", checking});

  PanelSnapshot menu = base();
  menu.update_state = UpdateState::available("1.4.0", "notes");
  // Opens the menu with its cursor on item 9.
  menu.menu = 9;
  // A long input name with a non-ASCII character, to test how the menu fits it.
  menu.settings.input = "Micrófono USB de estudio con cancelación";
  scenes.push_back({"menu", menu});

  PanelSnapshot typing = base();
  typing.entry = "145.5";
  typing.t = 0.1f;
  scenes.push_back({"typed_entry", typing});

  PanelSnapshot transmitting = base();
  transmitting.voice_transmitting = true;
  transmitting.mic_level = 0.1f;
  scenes.push_back({"transmitting", transmitting});

  PanelSnapshot downloading = base();
  downloading.update_state = UpdateState::downloading(0.42f, "1.4.0");
  scenes.push_back({"downloading", downloading});

  PanelSnapshot installing = base();
  installing.update_state = UpdateState::installing("1.4.0");
  scenes.push_back({"installing", installing});

  PanelSnapshot update_failed = base();
  update_failed.update_state = UpdateState::failed("1.4.0", "firma no v\u00E1lida");
  scenes.push_back({"update_failed", update_failed});

  // A release version as long as the service may send: more than the banner holds.
  PanelSnapshot long_version = base();
  long_version.update_state = UpdateState::available("2.0.0-rc.1+build.20261215", "");
  scenes.push_back({"update_long_version", long_version});

  scenes.push_back({"busiest", busiest_snapshot()});

  // A fresh profile's first frames: default settings, no session token, nothing received.
  PanelSnapshot start;
  start.powered = true;
  start.session_status = SessionStatus::signed_out();
  start.now = kNow;
  scenes.push_back({"start_signed_out", start});
  return scenes;
}

}  // namespace mv::panel::testing
