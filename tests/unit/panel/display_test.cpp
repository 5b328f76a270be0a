// The display's texts and the controls' looks, checked as tables, and where paint_display
// puts them, through a canvas that records.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <variant>

#include "panel/display_text.h"
#include "panel/palette.h"
#include "panel/panel_look.h"
#include "panel/render_radio.h"
#include "panel_scenes.h"
#include "recording_canvas.h"

namespace mv::panel {
namespace {

using namespace std::chrono_literals;
using testing::RecordingCanvas;
using testing::TextOp;

// Checks the panel display's pure helpers as tables of inputs and expected outputs: LED ring
// geometry and lit counts, knob angles, meter segments, memory lamps, scope runs and the display
// texts. It then checks where paint_display and paint_panel put texts, quads, shadows and paths by
// painting into a RecordingCanvas and searching the ops it recorded. texts_of paints one snapshot
// and keeps only its text ops. find_text returns a pointer into the vector it is given, so that
// vector must outlive the pointer. online() gives each test a powered, online snapshot, so a test
// changes only the fields it checks.
std::vector<TextOp> texts_of(const PanelSnapshot& s) {
  RecordingCanvas canvas;
  paint_display(canvas, s);
  return canvas.all<TextOp>();
}

const TextOp* find_text(const std::vector<TextOp>& texts, std::string_view text) {
  const auto it = std::find_if(texts.begin(), texts.end(), [&](const TextOp& t) { return t.text == text; });
  // When two ops carry the same text, the first one recorded is returned; the PTT button test
  // relies on this and then searches again by position.
  return it == texts.end() ? nullptr : &*it;
}

PanelSnapshot online() {
  PanelSnapshot s = testing::panel_scenes().front().snapshot;  // "off", powered below
  s.powered = true;
  // An online session gives no session texts (see DenialAndSessionTexts), so the normal display
  // rows are painted rather than a session screen.
  s.session_status = SessionStatus::online();
  return s;
}

TEST(LedRing, PositionsRunFromMinus135DegreesThroughTheTop) {
  const float pi = 3.1415927f;
  // 48 LEDs over 270 degrees: index 0 sits at -0.75π and index 47 at +0.75π, so each step is
  // 1.5π/47.
  EXPECT_NEAR(led_angle(0), -0.75f * pi, 1e-6f);
  EXPECT_NEAR(led_angle(47), 0.75f * pi, 1e-6f);
  const Point first = led_position(0), last = led_position(47);
  // The ring is centred on (700, 150) with radius 93, and angles are taken clockwise from straight
  // up as in point_at. At -135 degrees that puts the first LED down and to the left, by 93·√½ on
  // each axis.
  EXPECT_NEAR(first.x, 700 - 93 * std::sqrt(0.5f), 1e-3f);
  EXPECT_NEAR(first.y, 150 + 93 * std::sqrt(0.5f), 1e-3f);
  EXPECT_NEAR(last.x, 700 + 93 * std::sqrt(0.5f), 1e-3f);
  EXPECT_NEAR(last.y, first.y, 1e-3f);
  // LEDs 23 and 24 sit at ±0.75π/47 ≈ ±0.050 rad, so y = 150 − 93·cos(0.050) ≈ 150 − 92.88, which
  // is just above the bound.
  EXPECT_LT(led_position(23).y, 150 - 92.8f);  // the middle pair straddles the top
}

TEST(LedRing, LitCountIsTheLevelTimes48RoundedUp) {
  struct Case {
    float level;
    std::size_t lit;
  };
  // The count is ceil(level·48) clamped to 0..48, with NaN giving 0. For example 0.001·48 = 0.048
  // rounds up to 1, 0.51·48 = 24.48 gives 25, and 0.5·48 = 24 is exact and stays 24.
  const Case cases[] = {{0, 0},    {-1, 0},     {0.001f, 1}, {0.5f, 24}, {0.51f, 25},
                        {1, 48},   {5, 48},     {1.0f / 48, 1},
                        {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const Case& c : cases) EXPECT_EQ(lit_led_count(c.level), c.lit) << c.level;
  // While transmitting the ring shows six times the microphone level: full from 1/6 up.
  PanelSnapshot s = online();
  s.voice_transmitting = true;
  // 1/6 · 6 = 1, a full ring, drawn in the transmit colour.
  s.mic_level = 1.0f / 6;
  EXPECT_EQ(lit_led_count(ring_level(s).level), 48u);
  EXPECT_EQ(ring_level(s).colour, ACCENT_RED);
  s.voice_transmitting = false;
  // The fields are signal, then a second value left at 0, then busy.
  s.rx_status = {0.9f, 0, false};
  EXPECT_EQ(ring_level(s).level, 0);  // a signal counts only while busy
  s.rx_status.busy = true;
  EXPECT_EQ(ring_level(s).level, 0.9f);
  EXPECT_EQ(ring_level(s).colour, ACCENT_CYAN);
}

TEST(KnobAngles, VolumeAndSquelchSweep270Degrees) {
  const float pi = 3.1415927f;
  struct Case {
    float got, want;
  };
  // Volume maps 0..1.5 across the 270-degree sweep, so 0.75 points straight up and out-of-range
  // values clamp to the ends. Squelch steps 0..9 move 1.5π/9 = π/6 each. scale_tick_angle(i, n)
  // places tick i of n at i/n of the sweep.
  const Case cases[] = {
      {volume_knob_angle(0), -0.75f * pi},   {volume_knob_angle(0.75f), 0},     {volume_knob_angle(1.5f), 0.75f * pi},
      {volume_knob_angle(3), 0.75f * pi},    {volume_knob_angle(-1), -0.75f * pi},
      {squelch_knob_angle(0), -0.75f * pi},  {squelch_knob_angle(1), -0.75f * pi + pi / 6},
      {squelch_knob_angle(9), 0.75f * pi},   {scale_tick_angle(5, 10), 0},
      {scale_tick_angle(9, 9), 0.75f * pi},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.got, c.want, 1e-5f);
}

TEST(Meters, SignalBarsAndMicSegments) {
  struct Bars {
    float signal;
    bool busy;
    std::size_t n;
  };
  // A receiver that is not busy shows no bars even at 0.95. A busy one shows all five from 0.9 up,
  // one bar for any positive signal and none at zero.
  const Bars bars[] = {{0.95f, false, 0}, {0.9f, true, 5},  {0.89f, true, 4}, {0.65f, true, 4}, {0.4f, true, 3},
                       {0.18f, true, 2},  {0.01f, true, 1}, {0.0f, true, 0}};
  for (const Bars& b : bars) EXPECT_EQ(signal_bars({b.signal, 0, b.busy}), b.n) << b.signal;
  struct Mic {
    float level;
    std::size_t n;
  };
  // The pairs fit rounding level·6·16 to the nearest whole number, clamped to 16. 0.0052·96 =
  // 0.499 gives 0 and 0.0053·96 = 0.509 gives 1, unlike the LED ring, which rounds up.
  const Mic mics[] = {{0, 0}, {0.1f, 10}, {1.0f / 6, 16}, {0.5f, 16}, {-1, 0}, {0.0052f, 0}, {0.0053f, 1}};
  for (const Mic& m : mics) EXPECT_EQ(mic_segments(m.level), m.n) << m.level;
}

TEST(MemoryLamp, OffEmptyAmberOnTheListenedChannelDimOtherwise) {
  PanelSnapshot s = online();
  s.settings.hz = 146'520'000;
  s.settings.tone = std::nullopt;
  // Clearing the memories first leaves slot 3 empty, which is what the Off lamp below relies on.
  s.settings.memories = {};
  s.settings.memories[0] = service::Memory{146'520'000, std::nullopt};
  s.settings.memories[1] = service::Memory{146'520'000, std::uint8_t{3}};  // same frequency, other tone
  s.settings.memories[2] = service::Memory{145'000'000, std::nullopt};
  // Only slot 0 matches both the tuned frequency and the tone, so only it lights amber. Slot 1
  // shares the frequency but not the tone and is dimmed like slot 2.
  EXPECT_EQ(memory_lamp(s, 0).state, Lamp::State::Lit);
  EXPECT_EQ(memory_lamp(s, 0).colour, ACCENT_AMBER);
  EXPECT_EQ(memory_lamp(s, 1).colour, rgb(0x5A4A2C));
  EXPECT_EQ(memory_lamp(s, 2).colour, rgb(0x5A4A2C));
  EXPECT_EQ(memory_lamp(s, 3).state, Lamp::State::Off);
  // While scanning, the scanned slot is the reference.
  s.scan_next_hop = s.now;
  s.scan_slot = 2;
  EXPECT_EQ(memory_lamp(s, 2).colour, ACCENT_AMBER);
  EXPECT_EQ(memory_lamp(s, 0).colour, rgb(0x5A4A2C));
  EXPECT_EQ(listened_channel(s).hz, 145'000'000u);
  s.scan_slot = 3;  // an empty slot falls back to the tuned channel
  EXPECT_EQ(listened_channel(s).hz, 146'520'000u);
}

TEST(ScopeRuns, MergeEqualStepsAndLeaveOutDarkOnes) {
  const float row[] = {0, 0.01f, 0.05f, 0.06f, 0.5f, 0.52f, 1.0f, 7.0f, std::numeric_limits<float>::quiet_NaN(),
                       0.0625f, -1.0f};
  // Each run reads {start, end, step}, and the step here fits round(level·24) clamped to 24.
  // 0.05·24 = 1.2 and 0.06·24 = 1.44 both give 1 and merge into run 2..4; 1.0 and 7.0 both cap at
  // 24. 0.01 gives step 0 and is left out. NaN at index 8 ends a run and draws nothing. 0.0625·24
  // = 1.5 rounds to 2, a run on its own.
  const std::vector<ScopeRun> want = {{2, 4, 1}, {4, 6, 12}, {6, 8, 24}, {9, 10, 2}};
  EXPECT_EQ(scope_runs(row, std::size(row)), want);
}

TEST(DisplayText, DenialAndSessionTexts) {
  EXPECT_EQ(denial_text("banned"), "ACCESO VETADO");
  EXPECT_EQ(denial_text("not_member"), "NO ESTÁS EN EL SERVIDOR DE DISCORD");
  EXPECT_EQ(denial_text("no_discord"), "CUENTA SIN DISCORD");
  EXPECT_EQ(denial_text("unavailable"), "SERVIDOR NO DISPONIBLE");
  EXPECT_EQ(denial_text("missing_role"), "TE FALTA EL ROL NECESARIO");
  EXPECT_EQ(denial_text("login_failed"), "NO SE PUDO INICIAR SESIÓN");
  // Codes match exactly: an empty code or one in different case falls back to the default text.
  EXPECT_EQ(denial_text(""), "ACCESO DENEGADO");
  EXPECT_EQ(denial_text("Banned"), "ACCESO DENEGADO");

  // No value means no session screen.
  EXPECT_FALSE(session_texts(SessionStatus::online(), false));
  const auto checking = session_texts(SessionStatus::checking(), false);
  EXPECT_EQ(checking->headline, "BUSCANDO RED");
  EXPECT_FALSE(checking->button);
  // With the second argument true, the checking state reads as no network, with a retrying
  // sub-line.
  EXPECT_EQ(session_texts(SessionStatus::checking(), true)->headline, "SIN RED");
  EXPECT_EQ(session_texts(SessionStatus::checking(), true)->sub_line, "REINTENTANDO…");
  EXPECT_EQ(session_texts(SessionStatus::signed_out(), false)->button, "ENTRAR CON DISCORD");
  EXPECT_EQ(session_texts(SessionStatus::signing_in(), false)->button, "CANCELAR");
  const auto denied = session_texts(SessionStatus::denied("missing_role"), false);
  EXPECT_EQ(denied->headline, "SIN ACCESO");
  EXPECT_EQ(denied->sub_line, "TE FALTA EL ROL NECESARIO");
  EXPECT_EQ(denied->button, "PROBAR OTRA CUENTA");
}

TEST(DisplayText, MenuRowsAndValues) {
  // A failed update adds a twelfth item.
  EXPECT_EQ(menu_count(UpdateState::idle()), 11u);
  EXPECT_EQ(menu_count(UpdateState::failed("2.0", "x")), 12u);
  // With 12 items the update item (index 11) takes position 0 and the rest shift down by one; with
  // 11 items position and item are the same.
  EXPECT_EQ(menu_item_at(0, 12), 11u);
  EXPECT_EQ(menu_item_at(1, 12), 0u);
  EXPECT_EQ(menu_item_at(0, 11), 0u);
  struct First {
    std::size_t cursor, count, first;
  };
  // Six rows are visible and the window keeps the cursor on its last row: first = clamp(cursor −
  // 5, 0, count − 6). For example cursor 9 of 12 gives 4 and cursor 10 of 11 gives 5.
  const First firsts[] = {{0, 11, 0}, {5, 11, 0}, {6, 11, 1}, {10, 11, 5}, {11, 12, 6}, {9, 12, 4}, {2, 12, 0}};
  for (const First& f : firsts) EXPECT_EQ(menu_scroll_first(f.cursor, f.count), f.first) << f.cursor;

  PanelSnapshot s = online();
  s.settings.mode = service::Mode::Vox;
  s.settings.vox = 0.35f;
  s.settings.sfx_volume = 0.7f;
  s.settings.input = std::nullopt;
  s.settings.output = "Altavoces (Realtek High Definition Audio)";
  s.settings.noise_suppression = true;
  s.settings.roger = false;
  s.settings.ptt_key = "CapsLock";
  struct Value {
    std::size_t item;
    std::string want;
  };
  // Item 3 shows the default text when no input is chosen. Item 4 is cut to 25 characters plus an
  // ellipsis, and items 9 to 11 have no value while idle.
  const Value values[] = {{0, "VOX"},
                          {2, "35%"},
                          {3, "PREDETERMINADO"},
                          {4, "Altavoces (Realtek High D…"},
                          {5, "SÍ"},
                          {6, "NO"},
                          {7, "70%"},
                          {9, ""},
                          {10, ""},
                          {11, ""}};
  for (const Value& v : values) EXPECT_EQ(menu_value(v.item, s), v.want) << v.item;
  EXPECT_FALSE(menu_value(1, s).empty());
  s.key_capture = true;
  EXPECT_EQ(menu_value(1, s), "PULSA UNA TECLA…");
  // A VOX level this low reads as open rather than as a percentage.
  s.settings.vox = 0.001f;
  EXPECT_EQ(menu_value(2, s), "ABIERTO");
  s.update_state = UpdateState::downloading(0.425f, "2.0");
  // 0.425 shows as 43%, so the half rounds up.
  EXPECT_EQ(menu_value(11, s), "43%");
  s.update_state = UpdateState::installing("2.0");
  EXPECT_EQ(menu_value(11, s), "INSTALANDO…");
  s.update_state = UpdateState::failed("2.0.1", "red");
  EXPECT_EQ(menu_value(11, s), "v2.0.1");
  EXPECT_EQ(menu_label(3), "MICRÓFONO");
  EXPECT_EQ(menu_label(11), "ACTUALIZAR RADIO");
}

TEST(DisplayText, LongValuesAreCutByCharacters) {
  // Values of up to 26 characters pass whole; longer ones keep 25 and gain an ellipsis.
  EXPECT_EQ(cut_menu_value(std::string(26, 'a')), std::string(26, 'a'));
  EXPECT_EQ(cut_menu_value(std::string(27, 'a')), std::string(25, 'a') + "…");
  EXPECT_EQ(cut_menu_value(std::string(30, 'b')), std::string(25, 'b') + "…");
  // Characters, not bytes: 26 two-byte letters stay whole.
  std::string accented;
  for (int i = 0; i < 26; ++i) accented += "é";
  EXPECT_EQ(cut_menu_value(accented), accented);
  // 25 accented letters are 50 bytes, so the cut falls on a character boundary.
  EXPECT_EQ(cut_menu_value(accented + "é"), accented.substr(0, 50) + "…");
}

TEST(DisplayText, BannerMarkerAndToneTexts) {
  EXPECT_EQ(banner_text(UpdateState::idle()), "");
  EXPECT_EQ(banner_text(UpdateState::available("1.4.0", "")), "ACTUALIZAR A v1.4.0");
  EXPECT_EQ(banner_text(UpdateState::downloading(0.42f, "1.4.0")), "DESCARGANDO 42%");
  // The percentage is not clamped: 1.7 prints as 170%.
  EXPECT_EQ(banner_text(UpdateState::downloading(1.7f, "1.4.0")), "DESCARGANDO 170%");
  EXPECT_EQ(banner_text(UpdateState::installing("1.4.0")), "INSTALANDO · SE REINICIARÁ");
  EXPECT_EQ(banner_text(UpdateState::failed("1.4.0", "x")), "ERROR AL ACTUALIZAR · REINTENTAR");
  struct Marker {
    std::int64_t d;
    std::string want;
  };
  // Offsets within ±500 Hz show the centre diamond. Beyond that they show signed kilohertz to one
  // decimal, so 501 gives +0.5k and −3000 gives −3.0k.
  const Marker markers[] = {{0, "◆"},      {500, "◆"},      {-500, "◆"},    {501, "+0.5k"},
                            {12'500, "+12.5k"}, {-3'000, "-3.0k"}, {50'000, "+50.0k"}};
  for (const Marker& m : markers) EXPECT_EQ(marker_text(m.d), m.want) << m.d;
  EXPECT_EQ(tone_tag_text(std::nullopt), "CT OFF");
  EXPECT_EQ(tone_tag_text(0), "CT 67.0");
  EXPECT_EQ(tone_tag_text(49), "CT 254.1");
  // Tone indexes past 49 give the same text as 49.
  EXPECT_EQ(tone_tag_text(200), "CT 254.1");
}

TEST(PaintDisplay, StatusRowTagsFollowEachOther) {
  PanelSnapshot s = online();
  s.settings.hz = 446'000'000;
  s.settings.tone = 0;
  s.settings.squelch = 4;
  RecordingCanvas canvas;
  paint_display(canvas, s);
  const auto texts = canvas.all<TextOp>();
  // 446 MHz gives the UHF tag. The tags follow each other from x = 38: each box is w + 7.7 wide
  // with the text centred in it, 3.85 in, and the next box starts w + 14 further on.
  const char* tags[] = {"UHF", "PTT", "CT 67.0", "SQL 4", "SCAN"};
  float x = 38;
  for (const char* tag : tags) {
    const TextOp* t = find_text(texts, tag);
    ASSERT_NE(t, nullptr) << tag;
    const float w = canvas.text_width(tag, {FontFamily::Mono, 11, 700});
    EXPECT_NEAR(t->origin.x, x + (w + 7.7f) / 2 - w / 2, 1e-3f) << tag;
    x += w + 14;
  }
  // The tone tag is active because a tone is set; SCAN keeps the inactive colour because nothing
  // is scanning.
  EXPECT_EQ(find_text(texts, "CT 67.0")->colour, ACCENT_CYAN);
  EXPECT_EQ(find_text(texts, "SCAN")->colour, rgb(0x22303A));
}

TEST(PaintDisplay, BottomLinePriorities) {
  PanelSnapshot s = online();
  s.settings.ptt_key = "CapsLock";
  s.hook_warning = true;
  s.voice_transmitting = true;
  s.flash_message = {{"M1 GUARDADA", s.now + 1s}};
  // A live flash message takes the bottom line and hides the MIC meter.
  EXPECT_NE(find_text(texts_of(s), "M1 GUARDADA"), nullptr);
  EXPECT_EQ(find_text(texts_of(s), "MIC"), nullptr);
  s.flash_message = {{"M1 GUARDADA", s.now - 1ms}};  // expired
  // A flash whose end time has passed is ignored, so the MIC meter returns.
  EXPECT_NE(find_text(texts_of(s), "MIC"), nullptr);
  s.voice_transmitting = false;
  // With transmitting off, the hook warning comes next, ahead of the receiving line.
  EXPECT_NE(find_text(texts_of(s), "PERMITE «MONITORIZACIÓN DE ENTRADA» PARA EL PTT"), nullptr);
  s.hook_warning = false;
  s.rx_status.busy = true;
  EXPECT_NE(find_text(texts_of(s), "RECIBIENDO"), nullptr);
  s.scan_next_hop = s.now;
  s.scan_slot = 1;
  s.scan_hold_until = s.now + 1s;
  // The scan line outranks receiving. Slot 1 shows as M2, and a hold still in the future adds the
  // activity suffix.
  EXPECT_NE(find_text(texts_of(s), "ESCANEANDO  M2  ▸ ACTIVIDAD"), nullptr);
  s.scan_hold_until = s.now;
  // A hold ending exactly now no longer counts.
  EXPECT_NE(find_text(texts_of(s), "ESCANEANDO  M2"), nullptr);
  // A session screen keeps a flash but shows neither status line nor link.
  s.session_status = SessionStatus::signed_out();
  const auto signed_out = texts_of(s);
  EXPECT_EQ(find_text(signed_out, "ESCANEANDO  M2"), nullptr);
  EXPECT_EQ(find_text(signed_out, "ENLAZANDO"), nullptr);
  EXPECT_EQ(find_text(signed_out, "ENLACE OK"), nullptr);
}

TEST(PaintDisplay, LinkIndicator) {
  PanelSnapshot s = online();
  s.channels.clear();
  const auto linking = texts_of(s);  // kept: find_text points into it
  // With no channels the indicator reads ENLAZANDO in the dim colour.
  const TextOp* none = find_text(linking, "ENLAZANDO");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->colour, with_alpha(LABEL_DIM, 0.8f));
  s.channels["mv_1465"] = ChannelState::connected();
  EXPECT_EQ(find_text(texts_of(s), "ENLACE OK")->colour, with_alpha(LABEL_DIM, 0.8f));
  s.channels["mv_1466"] = ChannelState::connecting();
  // A single channel still connecting turns the indicator amber.
  EXPECT_EQ(find_text(texts_of(s), "ENLAZANDO")->colour, ACCENT_AMBER);
}

// The MIC meter reaches under the link indicator's place: while it shows, the indicator
// is left out; a flash line takes the meter's place and brings the indicator back.
TEST(PaintDisplay, LinkIndicatorMakesWayForTheMicMeter) {
  PanelSnapshot s = online();
  s.channels["mv_1465"] = ChannelState::connected();
  s.voice_transmitting = true;
  for (const auto& channel : {ChannelState::connected(), ChannelState::connecting()}) {
    s.channels["mv_1466"] = channel;
    const auto texts = texts_of(s);
    EXPECT_NE(find_text(texts, "MIC"), nullptr);
    EXPECT_EQ(find_text(texts, "ENLACE OK"), nullptr);
    EXPECT_EQ(find_text(texts, "ENLAZANDO"), nullptr);
  }
  s.flash_message = {{"M1 GUARDADA", s.now + 1s}};
  // The loop left mv_1466 connecting, so the indicator that returns with the flash reads
  // ENLAZANDO.
  EXPECT_NE(find_text(texts_of(s), "ENLAZANDO"), nullptr);
  s.flash_message.reset();
  s.voice_transmitting = false;
  EXPECT_NE(find_text(texts_of(s), "ENLAZANDO"), nullptr);
}

TEST(PaintDisplay, MarkersOnlyForSpeakingStationsOfTheListenedRooms) {
  PanelSnapshot s = online();
  s.settings.hz = 146'520'000;
  s.settings.tone = std::nullopt;
  // The listened room is the first channel name for the tuned frequency with no tone.
  const std::string room = channel_names(146'520'000, std::nullopt).front();
  auto speaker = [&](std::int64_t d, bool speaking, bool audible, std::string channel) {
    voice::ActiveSpeaker a;
    a.channel = std::move(channel);
    a.frequency = static_cast<std::uint64_t>(146'520'000 + d);
    a.speaking = speaking;
    a.audible = audible;
    return a;
  };
  // In order, these are: +50 kHz, shown; −50 kHz and not audible, shown dim; +501 Hz, shown as
  // +0.5k; −500 Hz, the diamond; +50.001 kHz, outside the window; silent; and another channel.
  // That leaves four markers.
  s.speakers = {speaker(50'000, true, true, room),   speaker(-50'000, true, false, room),
                speaker(501, true, true, room),      speaker(-500, true, true, room),
                speaker(50'001, true, true, room),   speaker(2'000, false, true, room),
                speaker(3'000, true, true, "mv_9")};
  const auto texts = texts_of(s);
  std::vector<const TextOp*> markers;
  // The markers are told apart from other texts by their row, y = 141.
  for (const TextOp& t : texts)
    if (t.origin.y == 141) markers.push_back(&t);
  ASSERT_EQ(markers.size(), 4u);
  RecordingCanvas m;
  auto centre = [&](const TextOp* t) { return t->origin.x + m.text_width(t->text, t->font) / 2; };
  EXPECT_EQ(markers[0]->text, "+50.0k");
  // ±50 kHz lands at 532 and 68, so the centre is 300 and each kHz is 4.64 px.
  EXPECT_NEAR(centre(markers[0]), 532, 1e-3f);
  EXPECT_EQ(markers[1]->text, "-50.0k");
  EXPECT_NEAR(centre(markers[1]), 68, 1e-3f);
  EXPECT_EQ(markers[1]->colour, LABEL_DIM);
  EXPECT_EQ(markers[2]->text, "+0.5k");
  EXPECT_EQ(markers[3]->text, "◆");
  EXPECT_EQ(markers[3]->colour, ACCENT_AMBER);
  // While scanning, every speaking station counts.
  s.scan_next_hop = s.now;
  s.scan_slot = 3;
  std::size_t scanning = 0;
  for (const TextOp& t : texts_of(s)) scanning += t.origin.y == 141;
  // Five of the seven speakers now give markers, one more than above.
  EXPECT_EQ(scanning, 5u);
}

TEST(PaintPanel, TransmitButtonIsPressedWhileTransmitting) {
  PanelSnapshot s = online();
  s.voice_transmitting = true;
  RecordingCanvas canvas;
  paint_panel(canvas, s);
  const auto texts = canvas.all<TextOp>();
  const TextOp* ptt = find_text(texts, "PTT");
  // The button label, not the status tag: the one in the button row.
  for (const TextOp& t : texts)
    if (t.text == "PTT" && t.origin.y > 360) ptt = &t;
  EXPECT_EQ(ptt->colour, rgb(0x8F99A4));
  const auto shadows = canvas.all<Shadow>();
  EXPECT_TRUE(std::any_of(shadows.begin(), shadows.end(), [](const Shadow& sh) {
    // The lamp glow is centred on the button: x = 24 + 136/2 − 9. Its y is the pressed top, 368 +
    // 1.5, plus 7, as DrawButton checks.
    return sh.bounds.x == 24 + 68 - 9 && sh.bounds.y == 369.5f + 7 && sh.colour.r == rgb(0xFF3B30).r;
  }));
}

TEST(PaintPanel, OffPaintsNoDisplayAndADialWithoutAngleEntryPointsUp) {
  PanelSnapshot s = online();
  s.powered = false;
  // With no angle recorded the dial is drawn at angle 0.
  s.knob_angles.clear();
  RecordingCanvas canvas;
  paint_panel(canvas, s);
  // No MHz text means the display was not painted.
  for (const TextOp& t : canvas.all<TextOp>()) EXPECT_NE(t.text, "MHz");
  // The dark pointer line of the dial runs straight up from the centre.
  bool pointer = false;
  for (const auto& p : canvas.all<testing::PathOp>()) {
    if (p.stroke && p.fill.from == rgb(0x23414A)) {
      pointer = true;
      EXPECT_NEAR(p.points[0].x, 700, 1e-4f);
      // The pointer runs from the centre (700, 150) up to 0.92 of the radius of 80.
      EXPECT_NEAR(p.points[1].y, 150 - 0.92f * 80, 1e-3f);
    }
  }
  EXPECT_TRUE(pointer);
}

TEST(PaintPanel, DownloadFillIsClampedButTheTextIsNot) {
  struct Case {
    float fraction;
    float width;
    const char* text;
  };
  // The fill is clamp(fraction, 0, 1)·196 wide: 1.7 gives the full 196, −0.5 gives 0 and 0.5 gives
  // 98. The text keeps the raw percentage.
  const Case cases[] = {{1.7f, 196, "DESCARGANDO 170%"}, {-0.5f, 0, "DESCARGANDO -50%"}, {0.5f, 98, "DESCARGANDO 50%"}};
  for (const Case& c : cases) {
    PanelSnapshot s = online();
    s.update_state = UpdateState::downloading(c.fraction, "2.0");
    RecordingCanvas canvas;
    paint_panel(canvas, s);
    // The fill is clipped to the banner's rounded outline.
    bool fill = false;
    std::optional<testing::ClipOp> clip;
    for (const auto& op : canvas.ops) {
      // Each push remembers the latest clip and each pop clears it, so clip holds whatever is
      // active when the fill quad is recorded.
      if (const auto* c = std::get_if<testing::ClipOp>(&op); c != nullptr && c->push) clip = *c;
      if (const auto* c = std::get_if<testing::ClipOp>(&op); c != nullptr && !c->push) clip.reset();
      const auto* q = std::get_if<Quad>(&op);
      // The fill is recognised by its corner, zero radius and 0.3 alpha; the banner's rounded
      // shape comes from the clip with radius 10.
      if (q != nullptr && q->bounds.x == 548 && q->bounds.y == 13 && q->radius == 0 && q->fill.from.a == 0.3f) {
        fill = true;
        EXPECT_FLOAT_EQ(q->bounds.width, c.width) << c.fraction;
        ASSERT_TRUE(clip.has_value());
        EXPECT_EQ(clip->rect.x, 548);
        EXPECT_EQ(clip->rect.y, 13);
        EXPECT_EQ(clip->rect.width, 196);
        EXPECT_EQ(clip->rect.height, 21);
        EXPECT_EQ(clip->radius, 10);
      }
    }
    EXPECT_TRUE(fill) << c.fraction;
    EXPECT_NE(find_text(canvas.all<TextOp>(), c.text), nullptr) << c.text;
  }
}

TEST(PaintPanel, PowerRingIsGreenWhenOnAndFaintRedWhenOff) {
  for (bool powered : {true, false}) {
    PanelSnapshot s = online();
    s.powered = powered;
    RecordingCanvas canvas;
    paint_panel(canvas, s);
    const auto quads = canvas.all<Quad>();
    const auto ring = std::find_if(quads.begin(), quads.end(), [](const Quad& q) {
      // The ring is identified by its corner and 1.6 border width.
      return q.bounds.x == 687 && q.bounds.y == 287 && q.border_width == 1.6f;
    });
    ASSERT_NE(ring, quads.end());
    EXPECT_EQ(ring->border, powered ? with_alpha(ACCENT_GREEN, 0.95f) : with_alpha(ACCENT_RED, 0.4f));
    const auto paths = canvas.all<testing::PathOp>();
    const auto symbol = std::find_if(paths.begin(), paths.end(), [](const testing::PathOp& p) {
      // The power symbol is the path with ten points that starts at this corner.
      return p.points.size() == 10 && p.points[0].x == 704.87f && p.points[0].y == 294.78f;
    });
    ASSERT_NE(symbol, paths.end());
    EXPECT_EQ(symbol->fill.from.a, powered ? 1.0f : 0.5f);
  }
}

TEST(PaintDisplay, SessionHeadlinePulsesWhileWaitingAndStaysRedWhenDenied) {
  struct Case {
    SessionStatus status;
    float t;
    Colour headline;
  };
  const Case cases[] = {
      {SessionStatus::checking(), 0.1f, ACCENT_AMBER},                          // frac(0.2) < 0.6
      {SessionStatus::checking(), 0.35f, with_alpha(ACCENT_AMBER, 0.55f)},      // frac(0.7) dims
      {SessionStatus::signing_in(), 0.8f, with_alpha(ACCENT_AMBER, 0.55f)},     // frac(1.6) = 0.6 dims
      {SessionStatus::signed_out(), 0.35f, ACCENT_AMBER},                       // no pulse
      {SessionStatus::denied("whatever"), 0.35f, ALERT_RED},                    // steady red
  };
  for (const Case& c : cases) {
    PanelSnapshot s = online();
    s.session_status = c.status;
    s.t = c.t;
    const auto texts = texts_of(s);
    // The headline is found by its row, y = 188.
    const auto headline = std::find_if(texts.begin(), texts.end(), [](const TextOp& t) { return t.origin.y == 188; });
    ASSERT_NE(headline, texts.end());
    EXPECT_EQ(headline->colour, c.headline) << headline->text << " at " << c.t;
  }
  PanelSnapshot denied = online();
  // An empty denial code shows the default text.
  denied.session_status = SessionStatus::denied("");
  EXPECT_NE(find_text(texts_of(denied), "ACCESO DENEGADO"), nullptr);
}

TEST(PaintDisplay, MenuWithTwelveItemsAndTheCursorOnTheLast) {
  PanelSnapshot s = online();
  s.update_state = UpdateState::failed("2.0", "x");
  // Cursor 11 of 12 gives first row 6 by menu_scroll_first.
  s.menu = 11;
  RecordingCanvas canvas;
  paint_display(canvas, s);
  const auto texts = canvas.all<TextOp>();
  // Positions 6..11 are items 5..10; the last row is highlighted.
  EXPECT_NE(find_text(texts, "SUPRESIÓN RUIDO"), nullptr);
  EXPECT_EQ(find_text(texts, "ALTAVOZ"), nullptr);
  const TextOp* back = find_text(texts, "VOLVER");
  ASSERT_NE(back, nullptr);
  // Row 5 of the window: 174 + 22·5 + 3 = 287.
  EXPECT_FLOAT_EQ(back->origin.y, 174 + 22 * 5 + 3);
  EXPECT_EQ(back->colour, ACCENT_AMBER);
  const auto quads = canvas.all<Quad>();
  EXPECT_TRUE(std::any_of(quads.begin(), quads.end(), [](const Quad& q) {
    return q.bounds.x == 562 && q.bounds.y == 240 && q.bounds.height == 66;
  }));
  // At the top the update item comes first and is cyan even when not highlighted.
  s.menu = 1;
  const auto top = texts_of(s);
  const TextOp* update = find_text(top, "ACTUALIZAR RADIO");
  ASSERT_NE(update, nullptr);
  EXPECT_FLOAT_EQ(update->origin.y, 174 + 3);
  EXPECT_EQ(update->colour, ACCENT_CYAN);
  EXPECT_EQ(find_text(top, "MODO")->colour, ACCENT_AMBER);
}

}  // namespace
}  // namespace mv::panel
