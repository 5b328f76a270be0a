#pragma once
// The panel's pixels: a Cairo ARGB32 image of the 820 x 430 panel at a device scale, with
// a canvas that draws on it in logical panel pixels. Text goes through Pango with the
// panel's own pinned fonts; blurred shadows come from cached masks, and cached layers from
// cached images. A frame is painted only where it differs from the last one (see
// frame_record.h), so a frame that changes little costs little.
//
// Owned and used by one thread (the UI thread).

#include <cstdint>
#include <memory>
#include <string>

#include "platform/canvas.h"

namespace mv::platform {

class PanelSurface {
 public:
  // A surface of ceil(820 * scale) x ceil(430 * scale) device pixels. The scale is kept
  // within 0.25 .. 8; one that is not a positive number is taken as 1.
  explicit PanelSurface(float scale);
  ~PanelSurface();
  PanelSurface(const PanelSurface&) = delete;
  PanelSurface& operator=(const PanelSurface&) = delete;

  int width() const;
  int height() const;
  int stride() const;
  float scale() const;
  // Premultiplied ARGB32 in native byte order (SDL_PIXELFORMAT_ARGB8888 on little-endian).
  const std::uint8_t* pixels() const;

  // Draws in logical 820 x 430 coordinates scaled to the device.
  Canvas& canvas();

  // Resizes the surface for a new scale; the cached layers and masks are dropped.
  void set_scale(float scale);

  bool write_png(const std::string& path) const;

  // Empty when the panel's pinned fonts loaded, else why the default fonts are used.
  const std::string& font_error() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mv::platform
