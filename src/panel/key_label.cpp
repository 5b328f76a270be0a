#include "panel/key_label.h"

#include <locale.h>
#include <wctype.h>

#include <climits>
#include <cwctype>

#include <array>
#include <cwchar>
#include <utility>

namespace mv::panel {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kNamedKeys{{
    {"Tab", "TAB"},
    {"Space", "ESPACIO"},
    {"Mouse1", "RUEDA RATÓN"},
    {"Mouse2", "CLIC DCHO"},
    {"Mouse3", "RATÓN 4"},
    {"Mouse4", "RATÓN 5"},
    {"AltLeft", "ALT"},
    {"AltRight", "ALT GR"},
    {"CapsLock", "BLOQ MAYÚS"},
    {"ShiftLeft", "MAYÚS IZQ"},
    {"ShiftRight", "MAYÚS DCHA"},
    {"ControlLeft", "CTRL IZQ"},
    {"ControlRight", "CTRL DCHA"},
    {"Backquote", "º"},
}};

// Upper case by the Unicode mapping of the C.UTF-8 locale; bytes that are not UTF-8
// are kept as they are, with ASCII letters raised.
std::string to_upper(std::string_view text) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(text.size());
  const locale_t previous = utf8 ? uselocale(utf8) : static_cast<locale_t>(nullptr);
  std::mbstate_t in_state{};
  std::size_t i = 0;
  while (i < text.size()) {
    wchar_t wide = 0;
    const std::size_t used = utf8 ? std::mbrtowc(&wide, text.data() + i, text.size() - i, &in_state)
                                  : static_cast<std::size_t>(-1);
    char encoded[MB_LEN_MAX];
    std::mbstate_t out_state{};
    const std::size_t written = used == 0 || used > text.size() - i
                                    ? static_cast<std::size_t>(-1)
                                    : std::wcrtomb(encoded, static_cast<wchar_t>(std::towupper(wide)), &out_state);
    if (written == static_cast<std::size_t>(-1)) {
      const char c = text[i];
      out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
      in_state = {};
      ++i;
      continue;
    }
    out.append(encoded, written);
    i += used;
  }
  if (utf8) uselocale(previous);
  return out;
}

}  // namespace

std::string key_label(std::string_view key) {
  for (const auto& [name, label] : kNamedKeys) {
    if (key == name) return std::string(label);
  }
  if (key.starts_with("Key")) return std::string(key.substr(3));
  if (key.starts_with("Digit")) return std::string(key.substr(5));
  if (key.starts_with("Numpad")) return "NUM " + to_upper(key.substr(6));
  return to_upper(key);
}

}  // namespace mv::panel
