#include "platform/unicode_case.h"

#include <glib.h>

#include <memory>

namespace mv::platform {

std::string unicode_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const gchar* end = nullptr;
    g_utf8_validate_len(text.data(), text.size(), &end);
    const auto valid = static_cast<std::size_t>(end - text.data());
    if (valid > 0) {
      const std::unique_ptr<gchar, decltype(&g_free)> upper(g_utf8_strup(text.data(), static_cast<gssize>(valid)),
                                                            g_free);
      out += upper.get();
      text.remove_prefix(valid);
    }
    if (text.empty()) break;
    // A byte that does not start a UTF-8 character (or a NUL).
    const char c = text.front();
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    text.remove_prefix(1);
  }
  return out;
}

}  // namespace mv::platform
