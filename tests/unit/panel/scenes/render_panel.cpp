// Writes the panel's picture scenes as <folder>/<scene>.png: all of them, or those named.
// Usage: render_panel <folder> [scale] [scene ...]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <algorithm>

#include "panel/render_radio.h"
#include "panel_scenes.h"
#include "platform/cairo_canvas.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder> [scale] [scene ...]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  // An optional scale as the second argument; without it the picture is at scale 1.
  const float scale = argc > 2 ? std::strtof(argv[2], nullptr) : 1.0f;
  std::error_code error;
  // The non-throwing overload: if the folder cannot be made, the failure shows later as failed
  // writes.
  std::filesystem::create_directories(folder, error);
  mv::platform::PanelSurface surface(scale);
  // A font problem is reported but rendering goes on.
  if (!surface.font_error().empty()) std::fprintf(stderr, "render_panel: %s\n", surface.font_error().c_str());
  // Scene names start at the third argument; with two or three arguments the list is empty.
  const std::vector<std::string> wanted(argv + std::min(argc, 3), argv + argc);
  int failures = 0;
  std::size_t written = 0;
  for (const auto& scene : mv::panel::testing::panel_scenes()) {
    // An empty list means every scene; otherwise only scenes named exactly are written.
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), scene.name) == wanted.end()) continue;
    ++written;
    // One surface is reused, each scene painted over the last and written before the next.
    mv::panel::paint_panel(surface.canvas(), scene.snapshot);
    const std::string path = (folder / (scene.name + ".png")).string();
    if (!surface.write_png(path)) {
      std::fprintf(stderr, "render_panel: cannot write %s\n", path.c_str());
      ++failures;
    }
  }
  // A name that matches no scene leaves written short of the list; a name given twice does too,
  // since each scene is written once.
  if (written < wanted.size()) {
    std::fprintf(stderr, "render_panel: not every named scene exists\n");
    ++failures;
  }
  // Exit status 0 when all went well, 1 on any failure, 2 for missing arguments.
  return failures == 0 ? 0 : 1;
}
