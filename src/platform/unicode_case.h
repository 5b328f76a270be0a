#pragma once

// Upper case by Unicode's full case mapping (GLib): one letter may become several, "ß"
// gives "SS" and "ﬁ" gives "FI".

#include <string>
#include <string_view>

namespace mv::platform {

// The text in upper case by the full Unicode mapping, untailored (the program runs in the
// C locale, so no language's own rules apply). Bytes that are not UTF-8 are kept as they
// are, with ASCII letters among them raised.
std::string unicode_upper(std::string_view text);

}  // namespace mv::platform
