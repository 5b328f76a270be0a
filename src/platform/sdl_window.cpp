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

#include "platform/sdl_key_name.h"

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
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int texture_width = 0;
  int texture_height = 0;
  ::Display* x_display = nullptr;  // SDL's own connection; none off X11
  ::Window x_window = 0;

  ~Handles() {
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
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
  SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "opengles2", SDL_HINT_DEFAULT);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return std::unexpected(sdl_error("video"));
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

  // A GL renderer may create the X window anew: make it before naming the window.
  handles->renderer = SDL_CreateRenderer(handles->window, -1, 0);
  if (!handles->renderer) return std::unexpected(sdl_error("renderer"));

  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(handles->window, &info) && info.subsystem == SDL_SYSWM_X11) {
    handles->x_display = info.info.x11.display;
    handles->x_window = info.info.x11.window;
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

bool SdlWindow::events_pending() const { return SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE; }

std::optional<WindowEvent> SdlWindow::translate(const void* sdl_event) {
  const SDL_Event& e = *static_cast<const SDL_Event*>(sdl_event);
  const Uint32 own_id = SDL_GetWindowID(h_->window);
  switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.windowID != own_id || e.button.which == SDL_TOUCH_MOUSEID) return std::nullopt;
      return PointerPress{e.button.x / scale_, e.button.y / scale_, button_of(e.button.button), shift_held()};
    case SDL_MOUSEBUTTONUP:
      if (e.button.windowID != own_id || e.button.which == SDL_TOUCH_MOUSEID) return std::nullopt;
      return PointerRelease{e.button.x / scale_, e.button.y / scale_, button_of(e.button.button)};
    case SDL_MOUSEMOTION:
      if (e.motion.windowID != own_id) return std::nullopt;
      return PointerMove{e.motion.x / scale_, e.motion.y / scale_};
    case SDL_MOUSEWHEEL: {
      if (e.wheel.windowID != own_id) return std::nullopt;
      const float lines = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.preciseY : e.wheel.preciseY;
      return Wheel{lines, e.wheel.mouseX / scale_, e.wheel.mouseY / scale_, shift_held()};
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
          return Exposed{};
        default:
          return std::nullopt;
      }
    default:
      return std::nullopt;
  }
}

void SdlWindow::present(const std::uint8_t* pixels, int width, int height, int stride) {
  if (!h_->texture || h_->texture_width != width || h_->texture_height != height) {
    if (h_->texture) SDL_DestroyTexture(h_->texture);
    h_->texture = SDL_CreateTexture(h_->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    h_->texture_width = width;
    h_->texture_height = height;
    if (!h_->texture) return;  // nothing to show this frame; the next one tries again
    // The frame is the whole window, premultiplied: copy it, blend nothing.
    SDL_SetTextureBlendMode(h_->texture, SDL_BLENDMODE_NONE);
  }
  SDL_UpdateTexture(h_->texture, nullptr, pixels, stride);
  SDL_RenderCopy(h_->renderer, h_->texture, nullptr, nullptr);
  SDL_RenderPresent(h_->renderer);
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

  // The manager swallows the release that ends the move, so SDL would keep the left
  // button down and drop the next press. A release sent to ourselves closes the click.
  XEvent release{};
  release.xbutton.type = ButtonRelease;
  release.xbutton.display = display;
  release.xbutton.window = h_->x_window;
  release.xbutton.root = root;
  release.xbutton.x = win_x;
  release.xbutton.y = win_y;
  release.xbutton.x_root = root_x;
  release.xbutton.y_root = root_y;
  release.xbutton.state = mask;
  release.xbutton.button = Button1;
  release.xbutton.same_screen = True;
  XSendEvent(display, h_->x_window, False, ButtonReleaseMask, &release);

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

std::pair<float, float> SdlWindow::origin() const {
  int x = 0, y = 0;
  SDL_GetWindowPosition(h_->window, &x, &y);
  return {x / scale_, y / scale_};
}

}  // namespace mv::platform
