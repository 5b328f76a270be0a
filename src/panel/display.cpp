// The display window's contents while the radio is on: status row, signal bars, RX/TX,
// frequency readout, then a session screen, the menu page or the band scope, then the
// memory strip, the bottom line and the link indicator.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "panel/display_text.h"
#include "panel/drawing.h"
#include "panel/key_label.h"
#include "panel/layer_key.h"
#include "panel/layout.h"
#include "panel/palette.h"
#include "panel/panel_look.h"
#include "panel/readout.h"
#include "panel/render_radio.h"

namespace mv::panel {
namespace {

namespace L = layout;

// The unlit colour shared by the status tags and the dark signal bars.
constexpr Colour kTagOff = rgb(0x22303A);
// The scope spans x 38 to 562; its centre is 38 + 524 / 2 = 300.
constexpr float kScopeLeft = 38, kScopeWidth = 524, kScopeCentre = 300;
constexpr float kTraceTop = 154, kTraceBottom = 224;
// The waterfall starts where the trace ends (y 224) and is 90 px tall, holding up to 46 rows.
constexpr Rect kWaterfall{38, 224, 524, 90};
// This is 524 px per 100,000 Hz, so ±50 kHz fills the scope: 50,000 Hz times 0.00524 is 262 px,
// reaching from 300 to 38 and 562.
constexpr float kHzToPixels = 0.00524f;

// The shadow box is inset by the given amount on each side, and its width is kept at least 1 px so
// that very short text still gets a glow.
void glow_under_text(Canvas& c, float x, float y, float w, float inset, float height, float radius, Colour colour,
                     float blur) {
  c.shadow({.bounds = {x + inset, y, std::max(w - 2 * inset, 1.0f), height},
            .radius = radius,
            .colour = colour,
            .blur = blur});
}

// Five tags are laid left to right, each advanced by its measured mono width plus a 14 px gap. The
// band tag switches from VHF to UHF at 300 MHz.
void paint_status_row(Canvas& c, const PanelSnapshot& s, const ListenedChannel& listened) {
  struct Tag {
    std::string text;
    bool active;
    Colour on;
  };
  const std::array<Tag, 5> tags{{
      {listened.hz < 300'000'000 ? "VHF" : "UHF", true, LABEL_DIM},
      {s.settings.mode == service::Mode::Vox ? "VOX" : "PTT", true, LABEL_DIM},
      {tone_tag_text(listened.tone), listened.tone.has_value(), ACCENT_CYAN},
      {"SQL " + std::to_string(s.settings.squelch), true, LABEL_DIM},
      {"SCAN", s.scanning(), ACCENT_GREEN},
  }};
  float x = 38;
  for (const Tag& tag : tags) {
    draw_tag(c, x, 56, tag.text, tag.active, tag.on, kTagOff);
    x += measure_text(c, tag.text, 11, FontFamily::Mono) + 14;
  }

  const std::size_t bars = signal_bars(s.rx_status);
  // The bars grow by 3 px per step (heights 3, 6, 9, 12, 15) while their tops rise by the same 3
  // px, so every bar ends at y 70. Bars below the signal_bars count stay in the unlit colour.
  for (std::size_t k = 0; k < 5; ++k) {
    const float kf = static_cast<float>(k);
    c.quad({.bounds = {453 + 7.2f * kf, 67 - 3 * kf, 5.2f, 3 + 3 * kf},
            .radius = 1,
            .fill = Fill::solid(k < bars ? ACCENT_CYAN : kTagOff)});
  }
  draw_tag(c, 496, 56, "RX", s.rx_status.busy, ACCENT_GREEN, rgb(0x1B2A24));
  draw_tag(c, 530, 56, "TX", s.voice_transmitting, ACCENT_RED, rgb(0x2C1A1A));
}

// Where the readout's layer ends: the unit text, or the glows past a long entry's cells.
float readout_right(const PanelSnapshot& s, const ListenedChannel& listened) {
  // The readout layer reaches at least x 560; a longer typed entry stretches it to 20 px past its
  // last cell.
  const std::size_t cells = readout_cells(readout_text(listened.hz, s.entry, s.t)).size();
  return std::max(560.0f, readout_cell_x(cells) + 20);
}

void paint_frequency(Canvas& c, const PanelSnapshot& s, const ListenedChannel& listened) {
  const bool typing = s.entry.has_value();
  const std::string text = readout_text(listened.hz, s.entry, s.t);
  const Colour lit = readout_colour(typing, s.voice_transmitting);
  const float right = readout_right(s, listened);
  // The cache key holds the text, the lit colour's r and g, and the typing flag, so the readout is
  // repainted only when one of these changes.
  c.cached(kReadoutLayer, LayerKey(kReadoutLayer).add(text).add(lit.r).add(lit.g).add(typing).value(), {24, 62, right - 24, 96},
           [&](Canvas& c) { paint_readout(c, text, lit, typing); });
}

void paint_session_screen(Canvas& c, const PanelSnapshot& s, const SessionTexts& texts) {
  const bool denied = s.session_status.is(SessionStatus::Kind::Denied);
  const Colour colour = denied ? ALERT_RED : ACCENT_AMBER;
  const bool pulsing = s.session_status.is(SessionStatus::Kind::Checking) ||
                       s.session_status.is(SessionStatus::Kind::SigningIn);
  // The fractional part of 2t, so the pulse repeats each time 2t passes a whole number; the last
  // 40% of each cycle is the dim part.
  const float phase = 2 * s.t - std::floor(2 * s.t);
  const bool dim = pulsing && phase >= 0.6f;
  // The dim glow 0.1232 is 0.224 × 0.55, the same factor used for the dim headline below.
  const float glow_alpha = dim ? 0.1232f : 0.224f;
  const float w = measure_text(c, texts.headline, 20, FontFamily::Mono);
  glow_under_text(c, 300 - w / 2, 195, w, 3, 11, 5, with_alpha(colour, glow_alpha), 10);
  draw_text(c, texts.headline, 300, 188, 20, with_alpha(colour, dim ? 0.55f : 1.0f), FontFamily::Mono, 700,
            Align::Centre);
  draw_text(c, texts.sub_line, 300, 214, 12, LABEL_DIM, FontFamily::Mono, 600, Align::Centre);
  // Screens without a button end after the sub line.
  if (!texts.button) return;
  const Rect& b = L::kSessionButton;
  const bool pressed = s.pressed && s.pressed->kind == Zone::Kind::SessionButton;
  c.quad({.bounds = b, .radius = 6, .fill = Fill::solid(with_alpha(ACCENT_CYAN, pressed ? 0.35f : 0.18f))});
  c.quad({.bounds = b, .radius = 6, .border_width = 1.5f, .border = ACCENT_CYAN});
  const float wb = measure_text(c, *texts.button, 13, FontFamily::Mono);
  glow_under_text(c, 300 - wb / 2, 251.55f, wb, 1.95f, 7.15f, 3.25f, with_alpha(ACCENT_CYAN, 0.21f), 6.5f);
  draw_text(c, *texts.button, 300, 247, 13, ACCENT_CYAN, FontFamily::Mono, 700, Align::Centre);
}

void paint_menu_page(Canvas& c, const PanelSnapshot& s) {
  const std::size_t count = menu_count(s.update_state);
  // Dereferenced unchecked: paint_display calls this only while s.menu holds a value.
  const std::size_t cursor = *s.menu;
  const std::size_t first = menu_scroll_first(cursor, count);

  const float header_w = measure_text(c, "MEN\u00DA", 13, FontFamily::Mono);
  glow_under_text(c, 44, 156.55f, header_w, 1.95f, 7.15f, 3.25f, with_alpha(ACCENT_CYAN, 0.21f), 6.5f);
  draw_text(c, "MEN\u00DA", 44, 152, 13, ACCENT_CYAN, FontFamily::Mono, 700, Align::Left);
  draw_text(c, "RUEDA: ELEGIR \u00B7 CLIC: CAMBIAR", 556, 154, 10, LABEL_DIM, FontFamily::Mono, 600, Align::Right);
  c.quad({.bounds = {42, 171, 516, 1}, .fill = Fill::solid(with_alpha(LABEL_DIM, 0.5f))});

  for (std::size_t r = 0; r < L::kMenuVisibleRows; ++r) {
    const std::size_t position = first + r;
    // Lists shorter than the visible rows stop early.
    if (position >= count) break;
    const std::size_t item = menu_item_at(position, count);
    const float y = L::kMenuRowTop + L::kMenuRowHeight * static_cast<float>(r);
    const bool highlighted = position == cursor;
    if (highlighted) {
      c.quad({.bounds = {40, y + 1, 520, 20}, .radius = 3, .fill = Fill::solid(with_alpha(ACCENT_AMBER, 0.16f))});
      draw_text(c, "\u203A", 48, y + 3, 13, ACCENT_CYAN, FontFamily::Mono, 700, Align::Left);
    }
    // The update item keeps its cyan label and value whether or not it is highlighted.
    const bool update_item = item == 11;
    const Colour label = update_item ? ACCENT_CYAN : highlighted ? ACCENT_AMBER : LABEL_DIM;
    const Colour value = update_item || highlighted ? ACCENT_CYAN : LABEL_DIM;
    draw_text(c, menu_label(item), 62, y + 3, 13, label, FontFamily::Mono, 700, Align::Left);
    draw_text(c, menu_value(item, s), 552, y + 3, 13, value, FontFamily::Mono, 600, Align::Right);
  }

  const float n = static_cast<float>(count);
  c.quad({.bounds = {562, 174, 2, 132}, .radius = 1, .fill = Fill::solid(with_alpha(rgb(0x141C22), 0.8f))});
  // The thumb is 792/n = 6 × 132/n tall, which is six rows' share of the 132 px track, and it
  // moves 132/n per scrolled row. With 12 items the thumb is 66 px tall and moves 11 px per row.
  c.quad({.bounds = {562, 174 + static_cast<float>(first) * 132 / n, 2, 792 / n},
          .radius = 1,
          .fill = Fill::solid(LABEL_DIM)});
}

// The trace of the newest row over the waterfall of all rows, painted as one layer: both
// change only when a row arrives.
void paint_trace(Canvas& c, const ScopeRow& row) {
  // Needs at least two values, since x divides by n − 1; paint_scope_history checks this before
  // calling. NaN is drawn as 0, and each value is clamped to 0..1 and raised up to 68 px.
  const std::size_t n = row.size();
  std::vector<Point> points(n + 2);
  for (std::size_t i = 0; i < n; ++i) {
    const float v = std::isnan(row[i]) ? 0.0f : std::clamp(row[i], 0.0f, 1.0f);
    points[i] = {kScopeLeft + static_cast<float>(i) * kScopeWidth / static_cast<float>(n - 1), kTraceBottom - 68 * v};
  }
  // The two extra corners close the shape along the trace bottom, so the fill reaches the
  // baseline.
  points[n] = {kScopeLeft + kScopeWidth, kTraceBottom};
  points[n + 1] = {kScopeLeft, kTraceBottom};
  c.fill_path(points, Fill::linear(180, with_alpha(ACCENT_CYAN, 0.32f), with_alpha(ACCENT_CYAN, 0.144f)));
  // Only the first n points are stroked, so the closing baseline gets no outline.
  stroke_polyline(c, std::span(points.data(), n), 1.4f, ACCENT_CYAN);
}

void paint_waterfall(Canvas& c, const BandScope& rows, std::size_t shown) {
  // Built once: 25 colours for steps q/24, from 0 up to 1.
  static const std::array<Colour, 25> kSteps = [] {
    std::array<Colour, 25> steps;
    for (std::size_t q = 0; q < steps.size(); ++q) steps[q] = scope_colour(static_cast<float>(q) / 24.0f);
    return steps;
  }();
  // The background takes the step-0 colour, so only runs need boxes of their own.
  c.quad({.bounds = kWaterfall, .fill = Fill::solid(kSteps[0])});
  std::vector<Box> boxes;
  for (std::size_t r = 0; r < shown; ++r) {
    const float n = static_cast<float>(rows[r].size());
    // Each row gets 90/46 ≈ 1.9565 px; the box height 2.4565 adds 0.5 px, as the width does, so
    // neighbouring boxes overlap and leave no seams.
    const float y = kWaterfall.y + static_cast<float>(r) * 90.0f / 46.0f;
    for (const ScopeRun& run : scope_runs(rows[r].data(), rows[r].size())) {
      const float s = static_cast<float>(run.start), e = static_cast<float>(run.end);
      // Each run from scope_runs becomes one box, covering its start..end bins scaled onto the 524
      // px width, in the colour of its step q.
      boxes.push_back({{kScopeLeft + s * kScopeWidth / n, y, (e - s) * kScopeWidth / n + 0.5f, 2.4565217f},
                       kSteps[static_cast<std::size_t>(run.q)]});
    }
  }
  c.fill_boxes(boxes);
}

void paint_scope_history(Canvas& c, const BandScope& rows) {
  const std::size_t shown = std::min<std::size_t>(rows.size(), 46);
  // The trace is drawn only when the newest row has at least two values.
  const bool trace = shown > 0 && rows.front().size() >= 2;
  // The waterfall shows each row's brightness steps: they are its key.
  LayerKey key(kScopeLayer);
  if (trace) {
    // The exact trace values join the key only when the trace is painted.
    for (float v : rows.front()) key.add(v);
  }
  std::array<char, kScopeBins> steps;
  for (std::size_t r = 0; r < shown; ++r) {
    // Each row is copied into a kScopeBins buffer and the whole buffer is keyed, so a row must
    // hold no more than kScopeBins values.
    std::transform(rows[r].begin(), rows[r].end(), steps.begin(), [](float v) { return static_cast<char>(scope_step(v)); });
    key.add(std::string_view(steps.data(), steps.size()));
  }
  // One pixel of margin on each side around the trace and the waterfall: from y 153 with height
  // 224 + 90 − 154 + 2 = 162.
  const Rect bounds{kScopeLeft - 1, kTraceTop - 1, kScopeWidth + 2, kWaterfall.y + kWaterfall.height - kTraceTop + 2};
  c.cached(kScopeLayer, key.value(), bounds, [&](Canvas& c) {
    if (trace) paint_trace(c, rows.front());
    paint_waterfall(c, rows, shown);
  });
  // The faint border is drawn outside the cached layer, on every frame.
  c.quad({.bounds = kWaterfall, .border_width = 1, .border = with_alpha(ACCENT_CYAN, 0.08f)});
}

void paint_band_scope(Canvas& c, const PanelSnapshot& s, const ListenedChannel& listened) {
  // Spans 262 px centred on 300, which is ±131 px, or ±25 kHz at kHzToPixels: the reach of the
  // rooms held around the dial.
  c.quad({.bounds = {169, 154, 262, 160}, .fill = Fill::solid(with_alpha(ACCENT_AMBER, 0.035f))});
  // Grid lines every 52.4 px, which is 10 kHz. The centre line (k = 5) is skipped because the
  // amber centre line is drawn there.
  for (int k = 0; k <= 10; ++k) {
    if (k == 5) continue;
    c.quad({.bounds = {kScopeLeft + 52.4f * static_cast<float>(k), kTraceTop, 1, 70},
            .fill = Fill::solid(with_alpha(ACCENT_CYAN, 0.06f))});
  }
  // These lines split the 70 px trace into quarters: 154 + 17.5, + 35 and + 52.5.
  for (float y : {171.5f, 189.0f, 206.5f}) {
    c.quad({.bounds = {kScopeLeft, y, kScopeWidth, 1}, .fill = Fill::solid(with_alpha(ACCENT_CYAN, 0.05f))});
  }
  paint_scope_history(c, s.band_scope);
  // The centre line runs down to the waterfall, whose opaque rows would cover the rest.
  c.quad({.bounds = {299.5f, kTraceTop, 1, kTraceBottom - kTraceTop},
          .fill = Fill::solid(with_alpha(ACCENT_AMBER, 0.55f))});
  draw_text(c, "-50k", 41, 156, 9, LABEL_DIM, FontFamily::Mono, 600, Align::Left);
  draw_text(c, "+50k", 559, 156, 9, LABEL_DIM, FontFamily::Mono, 600, Align::Right);

  // While scanning no room filter applies, so every speaking station within ±50 kHz gets a marker.
  const std::vector<std::string> names = s.scanning() ? std::vector<std::string>{}
                                                      : channel_names(listened.hz, listened.tone);
  for (const voice::ActiveSpeaker& speaker : s.speakers) {
    if (!speaker.speaking) continue;
    if (!s.scanning() && std::find(names.begin(), names.end(), speaker.channel) == names.end()) continue;
    // The unsigned difference converts to a negative offset when the speaker sits below the
    // listened frequency.
    const std::int64_t d = static_cast<std::int64_t>(speaker.frequency - listened.hz);
    if (d < -50'000 || d > 50'000) continue;
    // Markers are kept between 68 and 532 so their text stays over the scope. Example: +12,000 Hz
    // gives 300 + 62.88 ≈ 362.9.
    const float x = std::clamp(kScopeCentre + kHzToPixels * static_cast<float>(d), 68.0f, 532.0f);
    draw_text(c, marker_text(d), x, 141, 10, speaker.audible ? ACCENT_AMBER : LABEL_DIM, FontFamily::Mono, 700,
              Align::Centre);
  }
}

void paint_memory_strip(Canvas& c, const PanelSnapshot& s, const ListenedChannel& listened) {
  // Four slots, labelled M1 to M4, placed 30 px apart.
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string text = "M" + std::to_string(i + 1);
    const float x = 40 + 30 * static_cast<float>(i);
    const auto& memory = s.settings.memories[i];
    Colour colour = rgb(0x141C22);
    // The slot matching the listened frequency and tone is amber with a glow; a stored but
    // different slot is dim; an empty slot stays dark.
    if (memory && memory->hz == listened.hz && memory->tone == listened.tone) {
      colour = ACCENT_AMBER;
      const float w = measure_text(c, text, 11, FontFamily::Mono);
      glow_under_text(c, x, 325.85f, w, 1.65f, 6.05f, 2.75f, with_alpha(ACCENT_AMBER, 0.21f), 5.5f);
    } else if (memory) {
      colour = LABEL_DIM;
    }
    draw_text(c, text, x, 322, 11, colour, FontFamily::Mono, 700, Align::Left);
  }
}

// A flash shows until its stored instant has passed.
bool flash_showing(const PanelSnapshot& s) { return s.flash_message && s.flash_message->second > s.now; }

// While transmitting, the MIC meter takes the bottom line unless a flash line shows.
bool mic_meter_showing(const PanelSnapshot& s) { return s.voice_transmitting && !flash_showing(s); }

// Priority runs: flash line, then MIC meter, then the hook warning, then the status text; the last
// two show only while online, and otherwise the line is left empty.
void paint_bottom_line(Canvas& c, const PanelSnapshot& s) {
  const bool online = s.session_status.is(SessionStatus::Kind::Online);
  if (flash_showing(s)) {
    const std::string& text = s.flash_message->first;
    const float w = measure_text(c, text, 12, FontFamily::Mono);
    glow_under_text(c, 300 - w / 2, 326.2f, w, 1.8f, 6.6f, 3, with_alpha(ACCENT_CYAN, 0.245f), 6);
    draw_text(c, text, 300, 322, 12, ACCENT_CYAN, FontFamily::Mono, 700, Align::Centre);
  } else if (mic_meter_showing(s)) {
    draw_text(c, "MIC", 390, 322, 11, LABEL_DIM, FontFamily::Mono, 700, Align::Right);
    const std::size_t lit = mic_segments(s.mic_level);
    // Sixteen segments 10 px apart: lit segments 0 to 12 are green, lit segments 13 to 15 are red,
    // and the rest are dark.
    for (std::size_t e = 0; e < 16; ++e) {
      const Colour colour = e >= lit ? rgb(0x16201C) : e > 12 ? ACCENT_RED : ACCENT_GREEN;
      c.quad({.bounds = {398.5f + 10 * static_cast<float>(e), 324, 8.5f, 9}, .radius = 1, .fill = Fill::solid(colour)});
    }
  } else if (online && s.hook_warning) {
    draw_text(c, "PERMITE \u00ABMONITORIZACI\u00D3N DE ENTRADA\u00BB PARA EL PTT", 300, 322, 11, ALERT_RED,
              FontFamily::Mono, 700, Align::Centre);
  } else if (online) {
    std::string text;
    if (s.scanning()) {
      text = "ESCANEANDO  M" + std::to_string(s.scan_slot + 1);
      // While a scan hold has not yet ended, the activity mark is appended.
      if (s.scan_hold_until && *s.scan_hold_until > s.now) text += "  \u25B8 ACTIVIDAD";
    } else if (s.rx_status.busy) {
      text = "RECIBIENDO";
    } else {
      text = "PTT: " + key_label(s.settings.ptt_key);
    }
    draw_text(c, text, 300, 322, 11, LABEL_DIM, FontFamily::Mono, 700, Align::Centre);
  }
}

// The MIC meter's last segments lie where the indicator stands: the indicator is left out
// while the meter shows, so that both stay readable.
void paint_link_indicator(Canvas& c, const PanelSnapshot& s) {
  if (!s.session_status.is(SessionStatus::Kind::Online) || mic_meter_showing(s)) return;
  // all_of is true for an empty map.
  const bool all_connected = std::all_of(s.channels.begin(), s.channels.end(), [](const auto& entry) {
    return entry.second.kind == ChannelState::Kind::Connected;
  });
  // "ENLACE OK" needs at least one room, with every room connected.
  const char* text = !s.channels.empty() && all_connected ? "ENLACE OK" : "ENLAZANDO";
  const Colour colour = all_connected ? with_alpha(LABEL_DIM, 0.8f) : ACCENT_AMBER;
  draw_text(c, text, 556, 322, 10, colour, FontFamily::Mono, 700, Align::Right);
}

}  // namespace

void paint_display(Canvas& canvas, const PanelSnapshot& s) {
  // Each part is a layer keyed by what it paints, so an unchanged part is only copied.
  const ListenedChannel listened = listened_channel(s);
  // The status layer is at least 576 px on the right, and wider when the readout stretches.
  const float right = std::max(576.0f, readout_right(s, listened));
  paint_layer(canvas, kStatusLayer, {24, 46, right - 24, 114}, [&](Canvas& c) {
    paint_status_row(c, s, listened);
    paint_frequency(c, s, listened);
  });
  // The session screen takes precedence over the menu, and the menu over the band scope. The scope
  // is painted straight onto the canvas and caches its own history layer.
  if (const auto texts = session_texts(s.session_status, s.no_network)) {
    paint_layer(canvas, kMainAreaLayer, {24, 160, 552, 130},
                [&](Canvas& c) { paint_session_screen(c, s, *texts); });
  } else if (s.menu) {
    paint_layer(canvas, kMainAreaLayer, {24, 140, 552, 172}, [&](Canvas& c) { paint_menu_page(c, s); });
  } else {
    paint_band_scope(canvas, s, listened);
  }
  paint_layer(canvas, kFooterLayer, {24, 312, 552, 34}, [&](Canvas& c) {
    paint_memory_strip(c, s, listened);
    paint_bottom_line(c, s);
    paint_link_indicator(c, s);
  });
}

}  // namespace mv::panel
