#include "panel/radio_window.h"

#include <chrono>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "panel/effects.h"
#include "panel/input.h"
#include "panel/jobs.h"
#include "panel/layout.h"
#include "panel/radio_state.h"
#include "panel/render_radio.h"
#include "panel/tick.h"
#include "panel/window_ops.h"
#include "panel/window_place.h"
#include "platform/cairo_canvas.h"
#include "platform/sdl_window.h"
#include "service/session_store.h"
#include "voice/devices.h"

namespace mv::panel {

namespace {

using namespace std::chrono_literals;
constexpr auto kTickPeriod = 33ms;

// The window operations the panel's effects and tick ask for, on the SDL window.
class SdlWindowOps final : public WindowOps {
 public:
  explicit SdlWindowOps(platform::SdlWindow& window) : window_(window) {}

  void quit() override { quit_ = true; }
  void request_repaint() override { repaint_ = true; }
  void minimize() override { window_.minimize(); }
  void start_drag() override { window_.start_move(); }
  void set_always_on_top(bool on) override { window_.set_always_on_top(on); }
  std::optional<std::pair<float, float>> origin() override { return window_.origin(); }

  bool quitting() const { return quit_; }
  bool take_repaint() { return std::exchange(repaint_, false); }

 private:
  platform::SdlWindow& window_;
  bool quit_ = false;
  bool repaint_ = true;  // the first frame
};

// Draws the panel into the window at the window's scale.
class PanelPainter {
 public:
  explicit PanelPainter(float scale) : surface_(scale) {}

  void paint(const RadioState& state, platform::SdlWindow& window) {
    render_radio(state, state.now(), surface_.canvas());
    window.present(surface_.pixels(), surface_.width(), surface_.height(), surface_.stride());
  }

 private:
  platform::PanelSurface surface_;
};

bool inside_window(float x, float y) {
  return x >= 0 && y >= 0 && x < layout::kWindowWidth && y < layout::kWindowHeight;
}

// While a press is open, asks whether the left button came up where the window did not see
// it (the focus or the pointer grab had gone elsewhere): then the press ends here as that
// release would have ended it. The global key hook's word that it came up counts even when
// the button went down again since.
void check_left_button(RadioState& state, SdlWindowOps& ops, platform::SdlWindow& window) {
  if (!left_press_open(state)) return;
  const auto at = window.left_release_unseen(left_release_heard(state));
  if (!at) return;
  window.forget_left_button();
  on_mouse_up(state, at->first, at->second, &ops);
}

// Routes one window event to the panel's handlers. False once the window is to close.
bool dispatch(RadioState& state, SdlWindowOps& ops, platform::SdlWindow& window, const platform::WindowEvent& event) {
  using platform::MouseButton;
  if (const auto* press = std::get_if<platform::PointerPress>(&event)) {
    if (press->button == MouseButton::Left) {
      window.capture_pointer(true);  // the release comes here even outside the window
      on_mouse_down(state, press->x, press->y, false, press->shift, &ops, press->time);
    } else if (press->button == MouseButton::Right) {
      on_mouse_down(state, press->x, press->y, true, press->shift, &ops);
    }
  } else if (const auto* release = std::get_if<platform::PointerRelease>(&event)) {
    if (release->button == MouseButton::Left) {
      window.capture_pointer(false);
      on_mouse_up(state, release->x, release->y, &ops);
    }
  } else if (const auto* move = std::get_if<platform::PointerMove>(&event)) {
    // A knob follows the pointer only while the button is down. While the window has the
    // focus, its capture brings it every release: no need to ask on every move.
    if (!window.has_keyboard_focus()) check_left_button(state, ops, window);
    if (inside_window(move->x, move->y)) on_knob_drag(state, move->x, move->y, &ops);
  } else if (const auto* wheel = std::get_if<platform::Wheel>(&event)) {
    on_scroll_wheel(state, wheel->lines, wheel->x, wheel->y, wheel->shift, &ops);
  } else if (const auto* key = std::get_if<platform::KeyDown>(&event)) {
    on_key_down(state, key->name, key->shift, &ops);
  } else if (std::holds_alternative<platform::CloseRequest>(event)) {
    on_window_close(state, ops);
    return false;
  } else if (std::holds_alternative<platform::Exposed>(event)) {
    ops.request_repaint();
  } else if (std::holds_alternative<platform::FocusLost>(event)) {
    check_left_button(state, ops, window);
  }
  return true;
}


// The view: window events between ticks, a tick 33 ms after the end of the previous one,
// until the window closes, the panel quits or the connection to the X server is lost.
void run_view(RadioState& state, platform::SdlWindow& window, SdlWindowOps& ops) {
  PanelPainter painter(window.scale());
  auto next_tick = std::chrono::steady_clock::now() + kTickPeriod;
  bool open = true;
  while (open && !ops.quitting()) {
    if (window.connection_lost()) {
      // Nobody can see or use the window any more: end as a close does.
      on_window_close(state, ops);
      return;
    }
    if (std::chrono::steady_clock::now() >= next_tick) {
      radio_tick(state);
      check_left_button(state, ops, window);
      next_tick = std::chrono::steady_clock::now() + kTickPeriod;
    } else if (auto event = window.next_event(next_tick)) {
      open = dispatch(state, ops, window, *event);
    }
    // Input that comes in bursts (pointer moves) is taken in whole before one repaint.
    if (open && !ops.quitting() && !window.events_pending() && ops.take_repaint()) painter.paint(state, window);
  }
}

}  // namespace

void on_window_close(RadioState& state, WindowOps& window) {
  if (auto origin = window.origin()) state.settings.position = *origin;
  save_settings(state);
  if (state.hub) state.hub->shutdown();
}

std::expected<void, std::string> open_radio_window(StartupValues values) {
  // Place and open the window.
  const auto saved_position = values.settings.position;
  platform::WindowSpec spec{kWindowTitle, kApplicationId, layout::kWindowWidth, layout::kWindowHeight,
                            [&](const std::vector<platform::ScreenRect>& displays) {
                              return window_origin(saved_position, displays);
                            }};
  auto opened = platform::SdlWindow::open(spec);
  if (!opened) return std::unexpected(opened.error());
  platform::SdlWindow& window = **opened;
  auto ops = std::make_shared<SdlWindowOps>(window);

  // The state, as the window opens.
  RadioState state = make_radio_state(RadioSetup{.settings = std::move(values.settings),
                                                 .profile = std::move(values.profile),
                                                 .session_token = std::nullopt,
                                                 .hub = std::move(values.hub),
                                                 .ptt_config = std::move(values.ptt_config),
                                                 .api = std::move(values.api),
                                                 .ui_sender = std::move(values.ui_sender),
                                                 .ui_receiver = std::move(values.ui_receiver),
                                                 .input_devices = {},
                                                 .output_devices = {},
                                                 .clock = steady_clock_source()});
  state.window_handle = ops;

  // Session: the account check starts when a token is stored.
  if (auto token = service::load_session_token(state.profile)) {
    state.session_token = std::move(token);
    state.session_status = SessionStatus::checking();
    request_me(state);
  } else {
    state.session_status = SessionStatus::signed_out();
  }
  apply_audio_settings(state);
  // Power on.
  state.hub->set_enabled(true);
  state.hub->ensure_playback();
  state.hub->play_cue(voice::Cue{voice::CueId::PowerOn});
  state.input_devices = voice::list_input_devices();
  state.output_devices = voice::list_output_devices();
  window.set_always_on_top(state.settings.on_top);

  run_view(state, window, *ops);
  if (window.connection_lost()) return std::unexpected(std::string("the connection to the X server was lost"));
  return {};
}

}  // namespace mv::panel
