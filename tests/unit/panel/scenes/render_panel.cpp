// Writes every picture scene of the panel as <folder>/<scene>.png.
// Usage: render_panel <folder> [scale]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "panel/render_radio.h"
#include "panel_scenes.h"
#include "platform/cairo_canvas.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder> [scale]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const float scale = argc > 2 ? std::strtof(argv[2], nullptr) : 1.0f;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  mv::platform::PanelSurface surface(scale);
  if (!surface.font_error().empty()) std::fprintf(stderr, "render_panel: %s\n", surface.font_error().c_str());
  int failures = 0;
  for (const auto& scene : mv::panel::testing::panel_scenes()) {
    mv::panel::paint_panel(surface.canvas(), scene.snapshot);
    const std::string path = (folder / (scene.name + ".png")).string();
    if (!surface.write_png(path)) {
      std::fprintf(stderr, "render_panel: cannot write %s\n", path.c_str());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
