#pragma once

// The short upper-case label the panel shows for a key code name.

#include <string>
#include <string_view>

namespace mv::panel {

std::string key_label(std::string_view key);

}  // namespace mv::panel
