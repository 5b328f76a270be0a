#include "platform/panel_fonts.h"

#include <fontconfig/fontconfig.h>

#include <array>

namespace mv::platform {
namespace {

// Anonymous Pro has Consolas's advance (0.55 em) and cap height, so texts measured for
// the monospace face fit the same boxes; Open Sans is the humanist sans closest to Segoe UI
// in shape and vertical metrics. DejaVu fills in glyphs the two lack (arrows, shapes).
constexpr std::array<const char*, 9> kFontFiles = {
    "/usr/share/fonts/truetype/anonymous-pro/Anonymous Pro.ttf",
    "/usr/share/fonts/truetype/anonymous-pro/Anonymous Pro B.ttf",
    "/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf",
    "/usr/share/fonts/truetype/open-sans/OpenSans-Semibold.ttf",
    "/usr/share/fonts/truetype/open-sans/OpenSans-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
};

constexpr const char* kAliases = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <alias binding="same">
    <family>Consolas</family>
    <prefer><family>Anonymous Pro</family><family>DejaVu Sans Mono</family></prefer>
  </alias>
  <alias binding="same">
    <family>Segoe UI</family>
    <prefer><family>Open Sans</family><family>DejaVu Sans</family></prefer>
  </alias>
  <match target="font">
    <edit name="embeddedbitmap" mode="assign"><bool>false</bool></edit>
  </match>
</fontconfig>
)";

}  // namespace

std::span<const char* const> panel_font_files() { return kFontFiles; }

std::expected<FcConfig*, std::string> make_panel_font_config() {
  FcConfig* config = FcConfigCreate();
  if (config == nullptr) return std::unexpected(std::string("fontconfig: cannot create a configuration"));
  for (const char* file : kFontFiles) {
    if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file))) {
      FcConfigDestroy(config);
      return std::unexpected(std::string("fontconfig: cannot read font file ") + file);
    }
  }
  if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kAliases), FcTrue)) {
    FcConfigDestroy(config);
    return std::unexpected(std::string("fontconfig: cannot load the panel's font aliases"));
  }
  FcConfigSetRescanInterval(config, 0);
  return config;
}

}  // namespace mv::platform
