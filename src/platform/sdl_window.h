#pragma once

// The program's one window on SDL2 under X11: borderless, a fixed logical size drawn at
// the display's scale, with the window-manager requests the panel makes (always on top,
// minimise, move with the pointer). Everything here runs on the UI thread: the thread
// that opened the window owns it and reads its events.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace mv::platform {

// A rectangle in logical pixels (device pixels divided by the window's scale).
struct ScreenRect {
  float x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

struct WindowSpec {
  std::string title;
  std::string app_id;  // the X11 class (res_name and res_class)
  float width = 0;     // logical pixels
  float height = 0;
  // Picks the window's origin (logical pixels) from the connected displays, the main
  // display first.
  std::function<std::pair<float, float>(const std::vector<ScreenRect>& displays)> place;
};

enum class MouseButton : std::uint8_t { Left, Middle, Right, Other };

// Input and window events, with pointer positions in logical pixels of the window. The
// Shift state of button and wheel events is the X server's at the event, which holds also
// while the window has no keyboard focus.
struct PointerPress {
  float x = 0, y = 0;
  MouseButton button = MouseButton::Left;
  bool shift = false;
  std::optional<std::uint32_t> time;  // the X server's time of the press (ms), when known
};
struct PointerRelease {
  float x = 0, y = 0;
  MouseButton button = MouseButton::Left;
};
struct PointerMove {
  float x = 0, y = 0;
};
// Vertical wheel movement in lines, positive away from the user.
struct Wheel {
  float lines = 0;
  float x = 0, y = 0;
  bool shift = false;
};
// A key pressed while the window has the keyboard focus, under its lower-case name.
struct KeyDown {
  std::string name;
  bool shift = false;
};
// The window manager asks the window to close, or the process is asked to end (SIGINT,
// SIGTERM, SIGHUP).
struct CloseRequest {};
// The window's pixels were lost and need painting again.
struct Exposed {};
// The window lost the keyboard focus, and with it the pointer capture: a button released
// from now on may be released where the window does not see it.
struct FocusLost {};

using WindowEvent =
    std::variant<PointerPress, PointerRelease, PointerMove, Wheel, KeyDown, CloseRequest, Exposed, FocusLost>;

// The scale that X resources ask for: Xft.dpi / 96 in quarter steps, at least 1;
// 1 when the resources name no usable Xft.dpi.
float scale_from_x_resources(const char* resources);

class SdlWindow {
 public:
  // Starts SDL's video, reads the scale and the displays, places and opens the window
  // (hidden until its title and class are set), raises it and gives it the keyboard focus.
  static std::expected<std::unique_ptr<SdlWindow>, std::string> open(const WindowSpec& spec);
  // Asks nothing of the X server: the window stays on screen, and SDL's video open, until
  // the process ends (one window per process, opened once). The X server may be gone by
  // the time the window is done with, and SDL would wait for it for ever.
  ~SdlWindow();
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  // Device pixels per logical pixel.
  float scale() const { return scale_; }

  // The next event, waiting at most until the deadline; none when it passed first.
  std::optional<WindowEvent> next_event(std::chrono::steady_clock::time_point deadline);
  // Whether events wait in the queue (then a repaint can wait for them).
  bool events_pending() const;
  // Whether the connection to the X server is lost (the server ended, or the session
  // with it): the window then shows nothing more and brings no more events, and
  // destroying it closes nothing.
  bool connection_lost() const;

  // Shows a frame: ARGB8888 pixels (premultiplied, native-endian) of the window's size in
  // device pixels. Only the areas that differ from the frame on screen are copied and sent
  // to the display; a frame like the last one costs a comparison.
  void present(const std::uint8_t* pixels, int width, int height, int stride);

  void set_always_on_top(bool on);
  void minimize();
  // Hands the pointer to the window manager, which moves the window while the left
  // button stays down.
  void start_move();
  // The window's origin on the screen, logical pixels.
  std::pair<float, float> origin() const;
  // Keeps pointer releases outside the window coming to it while a button is held.
  void capture_pointer(bool on);
  // Whether the window has the keyboard focus (and so keeps the pointer it captured).
  bool has_keyboard_focus() const;
  // Whether the left button came up where the window does not see it: up at the X server
  // while no release of it waits among the window's events. Where the pointer is then
  // (logical pixels of the window); none while the button is down, its release is on its
  // way, or nothing can be told. `released`: the release is known to have happened (the
  // button may be down again since); then only a release on its way gives none, and a
  // pointer on another screen lies outside the window.
  std::optional<std::pair<float, float>> left_release_unseen(bool released = false);
  // After such a release: ends the capture and lets the window's own record of the button
  // know, so that its next press is not taken for a repeat.
  void forget_left_button();

 private:
  struct Handles;
  SdlWindow(std::unique_ptr<Handles> handles, float scale);
  std::optional<WindowEvent> translate(const void* sdl_event);

  std::unique_ptr<Handles> h_;
  float scale_ = 1.0f;
};

}  // namespace mv::platform
