#pragma once

#include <span>
#include <string>
#include <string_view>

namespace mv::app {

// The profile name chosen by "--profile NAME": at most 32 of the characters
// A-Z a-z 0-9 - _, anything else skipped; "default" when nothing usable was given.
std::string profile_from_args(std::span<const std::string_view> args);

}  // namespace mv::app
