#include "platform/sdl_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/hang_up.h"
#include "platform/sdl_key_name.h"
#include "platform/x11_input.h"

namespace mv::platform {

namespace {

constexpr long kNetWmMoveResizeMove = 8;  // _NET_WM_MOVERESIZE_MOVE

std::string sdl_error(std::string_view what) { return std::string(what) + ": " + SDL_GetError(); }

// The scale of the X server's resource database, read on a short connection of its own.
float x_server_scale() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1.0f;
  const float scale = scale_from_x_resources(XResourceManagerString(display));
  XCloseDisplay(display);
  return scale;
}

MouseButton button_of(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      return MouseButton::Left;
    case SDL_BUTTON_MIDDLE:
      return MouseButton::Middle;
    case SDL_BUTTON_RIGHT:
      return MouseButton::Right;
    default:
      return MouseButton::Other;
  }
}

bool shift_held() { return (SDL_GetModState() & KMOD_SHIFT) != 0; }

// Sends the window a release of the left button, as from the X server. SDL keeps its own
// record of the buttons: a release it never saw would leave it taking the next press for
// a repeat and dropping it.
void send_left_release(::Display* display, ::Window window, ::Window root, int x, int y, int root_x, int root_y,
                       unsigned int state) {
  XEvent release{};
  release.xbutton.type = ButtonRelease;
  release.xbutton.display = display;
  release.xbutton.window = window;
  release.xbutton.root = root;
  release.xbutton.x = x;
  release.xbutton.y = y;
  release.xbutton.x_root = root_x;
  release.xbutton.y_root = root_y;
  release.xbutton.state = state;
  release.xbutton.button = Button1;
  release.xbutton.same_screen = True;
  XSendEvent(display, window, False, ButtonReleaseMask, &release);
}

}  // namespace

float scale_from_x_resources(const char* resources) {
  if (!resources) return 1.0f;
  // Lines of "name:\tvalue"; the one we want is "Xft.dpi".
  std::string_view text(resources);
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    constexpr std::string_view kKey = "Xft.dpi:";
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    const std::string value(line);
    char* parsed_end = nullptr;
    const double dpi = std::strtod(value.c_str(), &parsed_end);
    if (parsed_end == value.c_str() || !std::isfinite(dpi) || dpi <= 0) return 1.0f;
    const double quarters = std::round(dpi / 96.0 * 4.0) / 4.0;
    return static_cast<float>(std::clamp(quarters, 1.0, 4.0));
  }
  return 1.0f;
}

struct SdlWindow::Handles {
  SDL_Window* window = nullptr;
  ::Display* x_display = nullptr;  // SDL's own connection; none off X11
  ::Window x_window = 0;
  // The window's surface that the last frame went to, and whether the screen still shows
  // what it holds (an expose loses the screen's copy, not the surface's).
  SDL_Surface* shown = nullptr;
  bool screen_current = false;
  std::vector<SDL_Rect> changed;  // reused between frames
  // The X state (modifiers and buttons) of the window's last button event, until the SDL
  // event made from it takes it. SDL hands a core X event on just before its own.
  std::optional<unsigned int> pointer_event_state;
  std::optional<std::uint32_t> pointer_event_time;  // the same event's server time
  // Set by Xlib, on this thread, when the connection to the X server is lost.
  bool connection_lost = false;

  // The window and SDL's video are left open for the end of the process, which closes
  // them with its connections. Closing them here would wait on an X server that may be
  // gone by now, unnoticed while nothing was asked of it: SDL waits for the window's
  // unmapping in a loop that Xlib, once the connection is lost, never ends.
  ~Handles() {
    if (x_display) survive_x11_connection_loss(x_display, nullptr);
  }
};

SdlWindow::SdlWindow(std::unique_ptr<Handles> handles, float scale) : h_(std::move(handles)), scale_(scale) {}

SdlWindow::~SdlWindow() = default;

std::expected<std::unique_ptr<SdlWindow>, std::string> SdlWindow::open(const WindowSpec& spec) {
  // The radio must not keep the screen saver away, and SDL's way of doing so would also
  // reset the idle time that the global key watchdog reads.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // A click that gives the window the focus is a click on the panel too.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_DEFAULT);
  // Frames go to the window's own surface and out through shared memory: a GL context per
  // window would cost far more (memory, and a software rasteriser on machines without a GPU)
  // than it saves for a panel this size.
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return std::unexpected(sdl_error("video"));
  // SDL has made SIGINT and SIGTERM a quit; a hang-up closes the window the same way.
  catch_hang_up();
  // The X events themselves, for the modifier state of button and wheel events: SDL's own
  // keyboard state is kept only while the window has the keyboard focus.
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  auto handles = std::make_unique<Handles>();
  const bool on_x11 = std::string_view(SDL_GetCurrentVideoDriver()) == "x11";
  const float scale = on_x11 ? x_server_scale() : 1.0f;

  std::vector<ScreenRect> displays;
  const int count = SDL_GetNumVideoDisplays();
  for (int i = 0; i < count; ++i) {
    SDL_Rect r;
    if (SDL_GetDisplayBounds(i, &r) != 0) continue;
    displays.push_back({r.x / scale, r.y / scale, r.w / scale, r.h / scale});
  }
  const auto [x, y] = spec.place(displays);
  const int width = static_cast<int>(std::ceil(spec.width * scale));
  const int height = static_cast<int>(std::ceil(spec.height * scale));
  handles->window = SDL_CreateWindow(spec.title.c_str(), static_cast<int>(std::lround(x * scale)),
                                     static_cast<int>(std::lround(y * scale)), width, height,
                                     SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
  if (!handles->window) return std::unexpected(sdl_error("window"));

  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(handles->window, &info) && info.subsystem == SDL_SYSWM_X11) {
    handles->x_display = info.info.x11.display;
    handles->x_window = info.info.x11.window;
    survive_x11_connection_loss(handles->x_display, &handles->connection_lost);
    // The class is read by the window manager when the window is mapped: set it first.
    std::string name = spec.app_id;
    XClassHint hint{name.data(), name.data()};
    XSetClassHint(handles->x_display, handles->x_window, &hint);
    XFlush(handles->x_display);
  }
  SDL_SetWindowTitle(handles->window, spec.title.c_str());

  SDL_ShowWindow(handles->window);
  SDL_RaiseWindow(handles->window);
  SDL_StartTextInput();  // printable keys arrive as the text they type
  return std::unique_ptr<SdlWindow>(new SdlWindow(std::move(handles), scale));
}

std::optional<WindowEvent> SdlWindow::next_event(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (take_hang_up()) return CloseRequest{};
    SDL_Event event;
    const auto left = deadline - std::chrono::steady_clock::now();
    int got = 0;
    if (left <= std::chrono::steady_clock::duration::zero()) {
      got = SDL_PollEvent(&event);
    } else {
      // Round up so that a wait never ends just short of the deadline.
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      got = SDL_WaitEventTimeout(&event, static_cast<int>(std::min<long long>(ms, 1000)));
      if (!got && std::chrono::steady_clock::now() < deadline) continue;
    }
    if (!got) return std::nullopt;
    if (auto translated = translate(&event)) return translated;
  }
}

bool SdlWindow::connection_lost() const { return h_->connection_lost; }

bool SdlWindow::events_pending() const { return SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE; }

std::optional<WindowEvent> SdlWindow::translate(const void* sdl_event) {
  const SDL_Event& e = *static_cast<const SDL_Event*>(sdl_event);
  const Uint32 own_id = SDL_GetWindowID(h_->window);
  // The state of the X event behind this SDL event, when there was one.
  const auto x_state = [&] { return std::exchange(h_->pointer_event_state, std::nullopt); };
  const auto x_time = [&] { return std::exchange(h_->pointer_event_time, std::nullopt); };
  const auto shift = [&] {
    const auto state = x_state();
    return state ? (*state & ShiftMask) != 0 : shift_held();
  };
  switch (e.type) {
    case SDL_SYSWMEVENT: {
      const SDL_SysWMmsg& message = *e.syswm.msg;
      if (message.subsystem != SDL_SYSWM_X11) return std::nullopt;
      const XEvent& x = message.msg.x11.event;
      if ((x.type == ButtonPress || x.type == ButtonRelease) && x.xbutton.window == h_->x_window) {
        h_->pointer_event_state = x.xbutton.state;
        h_->pointer_event_time = static_cast<std::uint32_t>(x.xbutton.time);
      }
      return std::nullopt;
    }
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.windowID != own_id || e.button.which == SDL_TOUCH_MOUSEID) return std::nullopt;
      return PointerPress{e.button.x / scale_, e.button.y / scale_, button_of(e.button.button), shift(), x_time()};
    case SDL_MOUSEBUTTONUP:
      x_state();
      x_time();
      if (e.button.windowID != own_id || e.button.which == SDL_TOUCH_MOUSEID) return std::nullopt;
      return PointerRelease{e.button.x / scale_, e.button.y / scale_, button_of(e.button.button)};
    case SDL_MOUSEMOTION:
      if (e.motion.windowID != own_id) return std::nullopt;
      return PointerMove{e.motion.x / scale_, e.motion.y / scale_};
    case SDL_MOUSEWHEEL: {
      if (e.wheel.windowID != own_id) return std::nullopt;
      const float lines = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.preciseY : e.wheel.preciseY;
      return Wheel{lines, e.wheel.mouseX / scale_, e.wheel.mouseY / scale_, shift()};
    }
    case SDL_KEYDOWN: {
      if (e.key.windowID != own_id) return std::nullopt;
      auto name = sdl_key_name(e.key.keysym.sym);
      if (!name) return std::nullopt;
      return KeyDown{std::move(*name), (e.key.keysym.mod & KMOD_SHIFT) != 0};
    }
    case SDL_TEXTINPUT: {
      if (e.text.windowID != own_id) return std::nullopt;
      auto name = sdl_text_key(e.text.text);
      if (!name) return std::nullopt;
      return KeyDown{std::move(*name), shift_held()};
    }
    case SDL_QUIT:
      return CloseRequest{};
    case SDL_WINDOWEVENT:
      if (e.window.windowID != own_id) return std::nullopt;
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          return CloseRequest{};
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED:
          h_->screen_current = false;
          return Exposed{};
        case SDL_WINDOWEVENT_FOCUS_LOST:
          return FocusLost{};
        default:
          return std::nullopt;
      }
    default:
      return std::nullopt;
  }
}

namespace {

// Whether the frame's pixels are laid out as the surface's: 32-bit words with the colour in
// the low 24 bits, red highest (the alpha byte is the frame's own, which X ignores).
bool same_layout(const SDL_Surface& surface) {
  return surface.format->format == SDL_PIXELFORMAT_ARGB8888 || surface.format->format == SDL_PIXELFORMAT_RGB888;
}

// Copies the rows of the frame that differ from the surface into it and lists the changed
// areas, one rectangle per run of changed rows that lie close together (each becomes one
// image put to the X server).
void copy_changes(const std::uint8_t* pixels, int stride, SDL_Surface& target, int width, int height,
                  std::vector<SDL_Rect>& changed) {
  constexpr int kRowGap = 8;  // unchanged rows worth sending along to save a put
  changed.clear();
  auto* const base = static_cast<std::uint8_t*>(target.pixels);
  SDL_Rect run{0, 0, 0, 0};
  int run_left = width, run_right = -1, run_end = -1;
  auto close_run = [&] {
    if (run_end < 0) return;
    changed.push_back({run_left, run.y, run_right - run_left + 1, run_end - run.y + 1});
    run_left = width, run_right = -1, run_end = -1;
  };
  for (int y = 0; y < height; ++y) {
    const auto* from = reinterpret_cast<const std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
    auto* to = reinterpret_cast<std::uint32_t*>(base + static_cast<std::ptrdiff_t>(y) * target.pitch);
    if (std::memcmp(from, to, static_cast<std::size_t>(width) * 4) == 0) continue;
    int left = 0;
    while (from[left] == to[left]) ++left;
    int right = width - 1;
    while (from[right] == to[right]) --right;
    std::memcpy(to + left, from + left, static_cast<std::size_t>(right - left + 1) * 4);
    if (run_end >= 0 && y - run_end > kRowGap) close_run();
    if (run_end < 0) run.y = y;
    run_left = std::min(run_left, left);
    run_right = std::max(run_right, right);
    run_end = y;
  }
  close_run();
}

}  // namespace

void SdlWindow::present(const std::uint8_t* pixels, int width, int height, int stride) {
  SDL_Surface* target = SDL_GetWindowSurface(h_->window);
  if (!target) return;  // nothing to show this frame; the next one tries again
  if (target != h_->shown) {
    h_->shown = target;
    h_->screen_current = false;
  }
  const int w = std::min(width, target->w);
  const int h = std::min(height, target->h);
  if (!same_layout(*target)) {
    // A display of another depth: let SDL convert the whole frame.
    SDL_Surface* frame = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(pixels), width, height, 32,
                                                            stride, SDL_PIXELFORMAT_ARGB8888);
    if (!frame) return;
    SDL_SetSurfaceBlendMode(frame, SDL_BLENDMODE_NONE);
    SDL_BlitSurface(frame, nullptr, target, nullptr);
    SDL_FreeSurface(frame);
    SDL_UpdateWindowSurface(h_->window);
    h_->screen_current = true;
    return;
  }
  if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0) return;
  copy_changes(pixels, stride, *target, w, h, h_->changed);
  if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
  if (!h_->screen_current) {
    // The screen lost its copy: send all of it, changed or not.
    SDL_UpdateWindowSurface(h_->window);
    h_->screen_current = true;
  } else if (!h_->changed.empty()) {
    SDL_UpdateWindowSurfaceRects(h_->window, h_->changed.data(), static_cast<int>(h_->changed.size()));
  }
}

void SdlWindow::set_always_on_top(bool on) { SDL_SetWindowAlwaysOnTop(h_->window, on ? SDL_TRUE : SDL_FALSE); }

void SdlWindow::minimize() { SDL_MinimizeWindow(h_->window); }

void SdlWindow::capture_pointer(bool on) { SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE); }

void SdlWindow::start_move() {
  if (!h_->x_display) return;
  ::Display* display = h_->x_display;
  ::Window root = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, h_->x_window, &root, &child, &root_x, &root_y, &win_x, &win_y, &mask)) return;
  if ((mask & Button1Mask) == 0) return;  // the button is already up: nothing to move with

  // The window manager can only take the pointer once this client lets go of it.
  SDL_CaptureMouse(SDL_FALSE);
  XUngrabPointer(display, CurrentTime);

  // The manager swallows the release that ends the move: a release sent to ourselves
  // closes the click.
  send_left_release(display, h_->x_window, root, win_x, win_y, root_x, root_y, mask);

  XEvent move{};
  move.xclient.type = ClientMessage;
  move.xclient.window = h_->x_window;
  move.xclient.message_type = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
  move.xclient.format = 32;
  move.xclient.data.l[0] = root_x;
  move.xclient.data.l[1] = root_y;
  move.xclient.data.l[2] = kNetWmMoveResizeMove;
  move.xclient.data.l[3] = Button1;
  move.xclient.data.l[4] = 1;  // source: an application
  XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &move);
  XFlush(display);
}

bool SdlWindow::has_keyboard_focus() const { return SDL_GetKeyboardFocus() == h_->window; }

std::optional<std::pair<float, float>> SdlWindow::left_release_unseen(bool released) {
  if (!h_->x_display) return std::nullopt;
  ::Window root = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  // False: the pointer is on another screen, where the window's coordinates mean nothing.
  const bool same_screen =
      XQueryPointer(h_->x_display, h_->x_window, &root, &child, &root_x, &root_y, &win_x, &win_y, &mask);
  if (!released && (!same_screen || (mask & Button1Mask) != 0)) return std::nullopt;
  // A release that reached the window came before the answer: it is among the events now.
  SDL_PumpEvents();
  SDL_Event waiting[64];
  const int count = SDL_PeepEvents(waiting, 64, SDL_PEEKEVENT, SDL_MOUSEBUTTONUP, SDL_MOUSEBUTTONUP);
  const Uint32 own_id = SDL_GetWindowID(h_->window);
  for (int i = 0; i < count; ++i)
    if (waiting[i].button.windowID == own_id && waiting[i].button.button == SDL_BUTTON_LEFT) return std::nullopt;
  if (!same_screen) return std::pair{-1.0f, -1.0f};
  return std::pair{win_x / scale_, win_y / scale_};
}

void SdlWindow::forget_left_button() {
  SDL_CaptureMouse(SDL_FALSE);
  if (!h_->x_display) return;
  ::Display* display = h_->x_display;
  ::Window root = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  XQueryPointer(display, h_->x_window, &root, &child, &root_x, &root_y, &win_x, &win_y, &mask);
  send_left_release(display, h_->x_window, root != 0 ? root : DefaultRootWindow(display), win_x, win_y, root_x,
                    root_y, mask | Button1Mask);
  XFlush(display);
}

std::pair<float, float> SdlWindow::origin() const {
  int x = 0, y = 0;
  SDL_GetWindowPosition(h_->window, &x, &y);
  return {x / scale_, y / scale_};
}

}  // namespace mv::platform
