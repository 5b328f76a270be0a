#pragma once
// The panel's own font set. The panel names two families, "Consolas" and "Segoe UI"; a
// private fontconfig configuration maps them to fixed Debian font files, so the panel
// looks the same on every machine whatever else is installed.

#include <expected>
#include <span>
#include <string>

typedef struct _FcConfig FcConfig;

namespace mv::platform {

// Font files of the private configuration, in the order they are added.
std::span<const char* const> panel_font_files();

// A fontconfig configuration that knows only the panel's font files, with "Consolas" and
// "Segoe UI" resolved to them. Fails (naming the file) when a font file cannot be read.
// The caller owns the result (FcConfigDestroy).
std::expected<FcConfig*, std::string> make_panel_font_config();

}  // namespace mv::platform
