#pragma once

// What the panel's logic asks of the window and the UI framework. The window implements
// it; the logic never touches the windowing system itself.

#include <optional>
#include <utility>

namespace mv::panel {

class WindowOps {
 public:
  virtual ~WindowOps() = default;

  // Ends the application's event loop.
  virtual void quit() = 0;
  // Asks for the view to be drawn again.
  virtual void request_repaint() = 0;
  virtual void minimize() = 0;
  // Starts the system's window move while the left button is held.
  virtual void start_drag() = 0;
  virtual void set_always_on_top(bool on) = 0;
  // The window's origin on the screen in logical pixels (x, y); none when unknown.
  virtual std::optional<std::pair<float, float>> origin() = 0;
};

}  // namespace mv::panel
