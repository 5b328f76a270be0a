// The front panel, painted from a snapshot in a fixed order: the case and its labels, the
// update banner, the window buttons, the display, the LED ring and the dial, the small
// knobs, the power button and the push buttons. Parts that do not change from frame to
// frame are painted once into cached layers keyed by what they show.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "panel/display_text.h"
#include "panel/drawing.h"
#include "panel/layer_key.h"
#include "panel/layout.h"
#include "panel/palette.h"
#include "panel/panel_look.h"
#include "panel/render_radio.h"
#include "panel/tuning.h"
#include "service/frequency_text.h"

namespace mv::panel {
namespace {

namespace L = layout;

// Case, display bezel and glass in panel pixels; the glass sits 3 px inside the bezel on every
// side, and kWindow spans the whole window so layers cached over it cover everything.
constexpr Rect kCase{6, 6, 808, 418};
constexpr Rect kDisplayBezel{21, 43, 558, 306};
constexpr Rect kDisplayGlass{24, 46, 552, 300};
constexpr Rect kWindow{0, 0, L::kWindowWidth, L::kWindowHeight};

// Grows a rectangle by `by` on each side; a negative value shrinks it, as the banner's text clip
// does with -1.
constexpr Rect grown(const Rect& r, float by) { return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by}; }
// The square bounding a circle of radius r about c, used both for round quads and for cache
// bounds.
constexpr Rect circle(Point c, float r) { return {c.x - r, c.y - r, 2 * r, 2 * r}; }

// False while nothing is pressed, so callers need not check the optional themselves.
bool pressed_is(const PanelSnapshot& s, Zone::Kind kind) { return s.pressed && s.pressed->kind == kind; }

void paint_case(Canvas& c) {
  c.shadow({.bounds = kCase, .radius = 24, .colour = with_alpha(BLACK, 0.6f), .dy = 2, .blur = 8});
  c.quad({.bounds = kCase, .radius = 24, .fill = Fill::linear(180, rgb(0x262A30), rgb(0x0F1114))});
  // Brushed metal: faint lines whose alphas come from a fixed pseudo-random sequence.
  c.push_clip({8, 8, 804, 414});
  // The seed restarts at 0 on each call, so the linear congruential steps give the same 139 lines
  // each time the base layer is painted; the top four bits (0..15) set alpha from 0.008 to 0.0305.
  std::uint32_t seed = 0;
  for (int k = 1; k <= 139; ++k) {
    seed = seed * 1103515245u + 12345u;
    const float alpha = static_cast<float>(seed >> 28) * 0.0015f + 0.008f;
    // Lines lie every 3 px from y = 9 across the full case width, and the clip above keeps them 2
    // px inside the case's edge.
    c.quad({.bounds = {6, static_cast<float>(9 + 3 * (k - 1)), 808, 1}, .fill = Fill::solid(with_alpha(WHITE, alpha))});
  }
  c.pop_clip();
  // The outline goes on after the lines so they cannot cover it.
  c.quad({.bounds = kCase, .radius = 24, .border_width = 1, .border = rgb(0x3A4048)});
  c.quad({.bounds = {26, 7, 768, 1}, .fill = Fill::solid(with_alpha(WHITE, 0.12f))});
  draw_text(c, "TKR\u00B7Z3", 28, 16, 12, rgb(0xA9B4BF), FontFamily::Mono, 700, Align::Left);
  draw_text(c, "RECEPTOR DIGITAL  \u00B7  30 MHz \u2013 3 GHz", 84, 17, 10, rgb(0x5D6773), FontFamily::Mono, 600,
            Align::Left);
}

void paint_display_glass(Canvas& c) {
  c.quad({.bounds = kDisplayBezel, .radius = 15, .fill = Fill::solid(rgb(0x0A0C0F))});
  c.quad({.bounds = kDisplayGlass, .radius = 12, .fill = Fill::solid(rgb(0x050709))});
  c.shadow({.bounds = kDisplayGlass, .radius = 12, .colour = with_alpha(BLACK, 0.9f), .dy = 3, .blur = 14, .inset = true});
  c.quad({.bounds = kDisplayGlass, .radius = 12, .border_width = 1, .border = rgb(0x2B3139)});
}

void paint_section_labels(Canvas& c) {
  const Colour colour = rgb(0x6A7480);
  draw_section_label(c, 24, 236, "TRANSMISI\u00D3N", colour);
  draw_section_label(c, 246, 480, "MEMORIA \u00B7 CLIC DCHO GUARDA", colour);
  draw_section_label(c, 490, 794, "FUNCI\u00D3N", colour);
}

// Everything that never changes: the case, the header, the empty display window and the
// section labels. None of it overlaps the banner or the window buttons painted between.
void paint_base(Canvas& c) {
  paint_case(c);
  paint_display_glass(c);
  paint_section_labels(c);
}

Colour banner_accent(const UpdateState& u) {
  switch (u.kind) {
    case UpdateState::Kind::Installing: return ACCENT_AMBER;
    case UpdateState::Kind::Failed: return ALERT_RED;
    default: return ACCENT_CYAN;
  }
}

void paint_update_banner(Canvas& c, const PanelSnapshot& s) {
  const UpdateState& u = s.update_state;
  // Idle paints nothing at all, not even the dark backing.
  if (u.is(UpdateState::Kind::Idle)) return;
  const Colour accent = banner_accent(u);
  const Rect& b = L::kUpdateBanner;
  c.quad({.bounds = grown(b, 1), .radius = 11, .fill = Fill::solid(rgb(0x07080A))});
  // A stronger tint while the banner is held under the pointer gives press feedback.
  const float tint = pressed_is(s, Zone::Kind::UpdateBanner) ? 0.22f : 0.1f;
  c.quad({.bounds = b, .radius = 10, .fill = Fill::solid(with_alpha(accent, tint))});
  if (u.is(UpdateState::Kind::Downloading) || u.is(UpdateState::Kind::Installing)) {
    // Installing shows a full bar; Downloading fills by its fraction, e.g. 0.4 fills the left 40 %
    // of the banner width, with NaN drawn empty and values outside 0..1 clamped.
    const float f = u.is(UpdateState::Kind::Installing) ? 1.0f : u.fraction;
    const float filled = std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 1.0f);
    // Clipped to the banner's rounded shape so the square-ended fill does not poke past its
    // corners.
    c.push_clip(b, 10);
    c.quad({.bounds = {b.x, b.y, filled * b.width, b.height}, .fill = Fill::solid(with_alpha(accent, 0.3f))});
    c.pop_clip();
  }
  c.quad({.bounds = b, .radius = 10, .border_width = 1, .border = with_alpha(accent, 0.8f)});
  // Only Available pulses: |sin(3.2 t)| scaled into 0.45..1, so the dot never fully vanishes;
  // every other state keeps it at full strength.
  const float a = u.is(UpdateState::Kind::Available) ? std::abs(std::sin(3.2f * s.t)) * 0.55f + 0.45f : 1.0f;
  const Rect dot{556, 20.5f, 6, 6};
  c.shadow({.bounds = dot, .radius = 3, .colour = with_alpha(accent, 0.8f * a), .blur = 7});
  c.quad({.bounds = dot, .radius = 3, .fill = Fill::solid(with_alpha(accent, a))});
  // The release version comes from the web service and may be longer than the banner holds:
  // the text ends at the banner's outline, never over the window buttons beside it.
  c.push_clip(grown(b, -1), 9);
  draw_text(c, banner_text(u), 569, 17, 10, accent, FontFamily::Mono, 700, Align::Left);
  c.pop_clip();
}

void paint_window_button(Canvas& c, LayerSlot slot, const Rect& zone, std::string_view glyph, bool pressed) {
  const Point centre = centre_of(zone);
  // The key holds only the pressed flag, so each slot must always be painted with the same zone
  // and glyph, or an older cached picture would be reused for the wrong one.
  c.cached(slot, LayerKey(slot).add(pressed).value(), zone, [&](Canvas& c) {
    c.quad({.bounds = circle(centre, 9), .radius = 9, .fill = Fill::solid(with_alpha(BLACK, 0.5f))});
    c.quad({.bounds = circle(centre, 8),
            .radius = 8,
            .fill = Fill::linear(180, pressed ? rgb(0x4A525C) : rgb(0x343A42), rgb(0x1C2025))});
    draw_text(c, glyph, centre.x, centre.y - 8, 13, rgb(0x9AA5B1), FontFamily::Sans, 400, Align::Centre);
  });
}

void paint_sheen(Canvas& c) {
  // Key 0 never changes, so the sheen is painted once and reused each frame.
  c.cached(kSheenLayer, 0, kDisplayGlass, [](Canvas& c) {
    c.quad({.bounds = kDisplayGlass,
            .radius = 12,
            .fill = Fill::linear(135, with_alpha(WHITE, 0.045f), with_alpha(WHITE, 0.0f))});
  });
}

void paint_led_ring(Canvas& c, const PanelSnapshot& s) {
  const RingLevel ring = ring_level(s);
  // While unpowered no LED is lit, whatever the level.
  const std::size_t lit = s.powered ? lit_led_count(ring.level) : 0;
  const Point centre = centre_of(L::kDialKnob);
  // The red channel stands for the colour: ACCENT_RED has 0xFF and ACCENT_CYAN 0x3E, so switching
  // between transmit and receive repaints the ring even at the same count.
  const LayerKey key = LayerKey(kLedRingLayer).add(static_cast<std::uint64_t>(lit)).add(ring.colour.r);
  c.cached(kLedRingLayer, key.value(), circle(centre, kLedRingRadius + 12), [&](Canvas& c) {
    for (std::size_t i = 0; i < kLedCount; ++i) {
      const Point p = led_position(i);
      // Only lit LEDs get a glow; unlit ones are still drawn as dark dots, so all kLedCount
      // positions stay visible.
      if (i < lit) {
        c.shadow({.bounds = {p.x - 2, p.y - 2, 4, 4}, .radius = 2, .colour = with_alpha(ring.colour, 0.7f), .blur = 5});
      }
      c.quad({.bounds = {p.x - 1.9f, p.y - 1.9f, 3.8f, 3.8f},
              .radius = 1.9f,
              .fill = Fill::solid(i < lit ? ring.colour : rgb(0x1D232A))});
    }
  });
}

void paint_dial(Canvas& c, const PanelSnapshot& s) {
  const auto it = s.knob_angles.find(Knob::Dial);
  // A dial with no recorded angle, as at start, is drawn at angle 0.
  const float angle = it == s.knob_angles.end() ? 0.0f : it->second;
  const Point centre = centre_of(L::kDialKnob);
  const KnobStyle style{.body_top = rgb(0x31363D),
                        .body_bottom = rgb(0x0F1215),
                        .tick_colour = rgb(0x0A0C0E),
                        .cap_top = rgb(0x16191D),
                        .cap_bottom = rgb(0x2D3239),
                        .marker_colour = s.powered ? ACCENT_CYAN : rgb(0x23414A),
                        .tick_count = 72,
                        .cap_ratio = 0.8f,
                        .dot_marker = s.powered,
                        .dimple = true};
  // The shadow reaches 0.18 R down and three blur deviations out.
  const Rect bounds = circle(centre, kDialRadius + 0.18f * kDialRadius + 0.55f * kDialRadius + 2);
  // The angle itself is part of the key, so each frame in which the dial turns repaints this
  // layer, while a still dial reuses it.
  c.cached(kDialLayer, LayerKey(kDialLayer).add(angle).add(s.powered).value(), bounds,
           [&](Canvas& c) { draw_knob(c, centre.x, centre.y, kDialRadius, angle, style); });
}

void paint_dial_label(Canvas& c, const PanelSnapshot& s) {
  const Point centre = centre_of(L::kDialKnob);
  const std::string label = "SINTON\u00CDA \u00B7 PASO " +
                            service::step_label(STEP_SIZES[std::min<std::uint64_t>(s.settings.step, 5)]);
  draw_text(c, label, centre.x, 250, 10, rgb(0x5D6773), FontFamily::Mono, 700, Align::Centre);
}

void paint_small_knob(Canvas& c, LayerSlot slot, const Rect& zone, std::string_view label, unsigned intervals, float angle) {
  const Point centre = centre_of(zone);
  const float R = kSmallKnobRadius;
  const KnobStyle style{.body_top = rgb(0x3A4048),
                        .body_bottom = rgb(0x15181C),
                        .tick_colour = rgb(0x0D0F12),
                        .cap_top = rgb(0x2B3036),
                        .cap_bottom = rgb(0x1B1E22),
                        .marker_colour = rgb(0xD7DEE6),
                        .tick_count = 28,
                        .cap_ratio = 0.7f,
                        .dot_marker = false,
                        .dimple = false};
  // Half side 25 + 4.5 + 13.75 + 10 = 53.25 px, wide enough for the scale ticks that end at R + 9.
  // Only the angle is keyed, so a slot must keep its zone and interval count.
  c.cached(slot, LayerKey(slot).add(angle).value(), circle(centre, R + 0.18f * R + 0.55f * R + 10),
           [&](Canvas& c) {
             for (unsigned p = 0; p <= intervals; ++p) {
               const float a = scale_tick_angle(p, intervals);
               // Every fifth tick and the last are long, starting 3 px from the body instead of 5:
               // VOL's 10 intervals give 11 ticks, long at 0, 5 and 10; SQL's 9 give long ticks at
               // 0, 5 and 9.
               const bool long_tick = p % 5 == 0 || p == intervals;
               const Point from = point_at(centre.x, centre.y, R + (long_tick ? 3.0f : 5.0f), a);
               const Point to = point_at(centre.x, centre.y, R + 9, a);
               stroke_line(c, from.x, from.y, to.x, to.y, 1, rgb(0x4B535D));
             }
             draw_knob(c, centre.x, centre.y, R, angle, style);
           });
  // The label is drawn outside the cached knob layer, just below the tick ring.
  draw_text(c, label, centre.x, centre.y + R + 9, 10, rgb(0x7C8792), FontFamily::Mono, 700, Align::Centre);
}

void paint_power(Canvas& c, const PanelSnapshot& s) {
  const bool pressed = pressed_is(s, Zone::Kind::Power);
  const Point centre = centre_of(L::kPower);
  // Keyed on power and press only, over the zone grown by 14 px on each side.
  c.cached(kPowerLayer, LayerKey(kPowerLayer).add(s.powered).add(pressed).value(), grown(L::kPower, 14), [&](Canvas& c) {
    c.quad({.bounds = circle(centre, 19), .radius = 19, .fill = Fill::solid(with_alpha(BLACK, 0.6f))});
    c.quad({.bounds = circle(centre, 17),
            .radius = 17,
            .fill = Fill::linear(180, pressed ? rgb(0x24282D) : rgb(0x353B42), rgb(0x15181B))});
    const Colour ring = s.powered ? ACCENT_GREEN : ACCENT_RED;
    const float ring_alpha = s.powered ? 0.95f : 0.4f;
    const float symbol_alpha = s.powered ? 1.0f : 0.5f;
    // The green glow exists only while powered; when off, the ring and the symbol are red at
    // reduced alpha.
    if (s.powered) {
      c.shadow({.bounds = circle(centre, 14), .radius = 17, .colour = with_alpha(ACCENT_GREEN, 0.5f), .blur = 8});
    }
    c.quad({.bounds = circle(centre, 13), .radius = 13, .border_width = 1.6f, .border = with_alpha(ring, ring_alpha)});
    // An arc of radius 7.14 about the centre, open at the top, and the bar through the gap.
    static constexpr std::array<Point, 10> kArc{{{4.87f, -5.22f},
                                                 {6.84f, -2.04f},
                                                 {6.93f, 1.71f},
                                                 {5.11f, 4.99f},
                                                 {1.88f, 6.89f},
                                                 {-1.88f, 6.89f},
                                                 {-5.11f, 4.99f},
                                                 {-6.93f, 1.71f},
                                                 {-6.84f, -2.04f},
                                                 {-4.87f, -5.22f}}};
    std::array<Point, 10> arc;
    // The table is relative to the centre, so it is shifted to this button's position on every
    // repaint.
    for (std::size_t i = 0; i < arc.size(); ++i) arc[i] = {centre.x + kArc[i].x, centre.y + kArc[i].y};
    const Colour symbol = with_alpha(ring, symbol_alpha);
    stroke_polyline(c, arc, 1.6f, symbol);
    // The vertical bar runs from 9.35 px above the centre to 2.04 px above it, through the arc's
    // open top.
    stroke_line(c, centre.x, centre.y - 9.35f, centre.x, centre.y - 2.04f, 1.6f, symbol);
  });
  draw_text(c, "PWR", centre.x, 334, 10, rgb(0x7C8792), FontFamily::Mono, 700, Align::Centre);
}

void paint_button(Canvas& c, std::uint32_t slot, const Rect& rect, std::string_view label, bool pressed, Lamp lamp, float size) {
  // The key holds the label, the press, the lamp state and all three lamp colour channels, so a
  // change to any of them repaints just this button.
  const LayerKey key = LayerKey(slot)
                           .add(label)
                           .add(pressed)
                           .add(static_cast<std::uint64_t>(lamp.state))
                           .add(lamp.colour.r)
                           .add(lamp.colour.g)
                           .add(lamp.colour.b);
  // The cached area is the rect grown by 10 px on each side, so whatever draw_button paints just
  // outside the rect is kept too.
  c.cached(slot, key.value(), grown(rect, 10), [&](Canvas& c) { draw_button(c, rect, label, pressed, lamp, size); });
}

void paint_buttons(Canvas& c, const PanelSnapshot& s) {
  const bool tx = s.voice_transmitting;
  // PTT is drawn down while voice_transmitting is set, not only while clicked, and its red lamp
  // follows the same flag.
  paint_button(c, kButtonLayers, L::kTransmit, "PTT", pressed_is(s, Zone::Kind::Transmit) || tx, Lamp::lit_if(tx, rgb(0xFF3B30)), 14);
  paint_button(c, kButtonLayers + 1, L::kMode, "VOX", pressed_is(s, Zone::Kind::Mode),
               Lamp::lit_if(s.settings.mode == service::Mode::Vox, ACCENT_GREEN), 12);
  for (std::size_t i = 0; i < L::kMemory.size(); ++i) {
    // Only the memory button whose index matches the pressed zone shows pressed.
    const bool pressed = pressed_is(s, Zone::Kind::Memory) && s.pressed->index == i;
    // Memory buttons take consecutive slots from kButtonLayers + 2 and are labelled from M1.
    paint_button(c, kButtonLayers + 2 + static_cast<std::uint32_t>(i), L::kMemory[i], "M" + std::to_string(i + 1), pressed, memory_lamp(s, i), 12);
  }
  // PASO never has a lamp.
  paint_button(c, kButtonLayers + 6, L::kStep, "PASO", pressed_is(s, Zone::Kind::Step), Lamp::none(), 12);
  paint_button(c, kButtonLayers + 7, L::kTone, "TONO", pressed_is(s, Zone::Kind::Tone), Lamp::lit_if(s.settings.tone.has_value(), ACCENT_CYAN),
               12);
  paint_button(c, kButtonLayers + 8, L::kScan, "SCAN", pressed_is(s, Zone::Kind::Scan), Lamp::lit_if(s.scanning(), ACCENT_GREEN), 12);
  paint_button(c, kButtonLayers + 9, L::kMenuButton, "MEN\u00DA", pressed_is(s, Zone::Kind::Menu), Lamp::lit_if(s.menu.has_value(), ACCENT_CYAN),
               12);
}


// What the controls' layer shows: everything but the LED ring and the dial, which turn
// and flicker on their own.
std::uint64_t controls_key(const PanelSnapshot& s) {
  // Must take in every input paint_controls reads; one left out would let a stale controls layer
  // survive a change to it.
  LayerKey key(kControlsLayer);
  // has_value goes in before kind and index, so a pressed state and a released one never share a
  // key.
  key.add(s.powered).add(s.pressed.has_value());
  if (s.pressed) key.add(static_cast<std::uint64_t>(s.pressed->kind)).add(static_cast<std::uint64_t>(s.pressed->index));
  // Volume enters as its knob angle, so volumes that clamp to the same angle, such as any above
  // 1.5, give one key.
  key.add(volume_knob_angle(s.settings.volume)).add(static_cast<std::uint64_t>(s.settings.squelch));
  key.add(s.settings.mode == service::Mode::Vox).add(s.settings.tone.has_value()).add(s.scanning());
  key.add(s.menu.has_value()).add(s.voice_transmitting);
  for (std::size_t i = 0; i < L::kMemory.size(); ++i) {
    const Lamp lamp = memory_lamp(s, i);
    // Only the red channel of each lamp's colour is keyed: lit amber has 0xFF and dim amber 0x5A,
    // and an off lamp differs by its state.
    key.add(static_cast<std::uint64_t>(lamp.state)).add(lamp.colour.r);
  }
  return key.value();
}

void paint_controls(Canvas& c, const PanelSnapshot& s) {
  // The unchanging base is cached under key 0 over the whole window and painted beneath everything
  // else in this layer.
  c.cached(kBaseLayer, 0, kWindow, paint_base, true);
  paint_window_button(c, kMinimizeLayer, L::kMinimize, "\u2013", pressed_is(s, Zone::Kind::Minimize));
  paint_window_button(c, kCloseLayer, L::kClose, "\u00D7", pressed_is(s, Zone::Kind::Close));
  paint_small_knob(c, kVolumeLayer, L::kVolumeKnob, "VOL", 10, volume_knob_angle(s.settings.volume));
  paint_small_knob(c, kSquelchLayer, L::kSquelchKnob, "SQL", 9, squelch_knob_angle(s.settings.squelch));
  paint_power(c, s);
  paint_buttons(c, s);
}

}  // namespace

// The case with the controls that change only on a click or a turn comes as one layer,
// painted again only when one of them changes; the banner, the display's contents, the
// glass sheen, the LED ring, the dial and its label go on top. Nothing in that layer
// overlaps what is painted over it (the dial's shadow fades out before the small knobs and
// the power button), so this order paints what the element order would. The whole is one
// frame, which the canvas may paint only where it differs from the last.
void paint_panel(Canvas& canvas, const PanelSnapshot& s) {
  canvas.frame([&](Canvas& c) {
    // Repainted only when controls_key changes; otherwise the cached picture, base included, is
    // reused as is.
    c.cached(kControlsLayer, controls_key(s), kWindow, [&](Canvas& c) { paint_controls(c, s); }, true);
    paint_update_banner(c, s);
    // The display's contents are skipped while off; the glass and its sheen still show.
    if (s.powered) paint_display(c, s);
    paint_sheen(c);
    paint_led_ring(c, s);
    paint_dial(c, s);
    paint_dial_label(c, s);
  });
}

}  // namespace mv::panel
