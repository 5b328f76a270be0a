#pragma once
// Opens a URL with the desktop's default handler.

#include <expected>
#include <string>
#include <string_view>

namespace mv::platform {

// Starts $BROWSER (when set and not empty) or xdg-open with the URL as its only
// argument, without a shell, and does not wait for it. Fails when the program
// cannot be started or the text cannot be a URL (empty, control characters, or a
// leading '-' that a launcher would read as an option).
std::expected<void, std::string> open_url(std::string_view url);

}  // namespace mv::platform
