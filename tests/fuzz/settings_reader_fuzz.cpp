// Feeds arbitrary bytes to the settings reader. Whatever the text, reading must neither
// crash nor hang; a text that reads as a record must write back to a text that reads as the
// same record and writes the same bytes again.

#include "service/json_read.h"
#include "service/settings.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

bool finite_floats(const mv::service::Settings& s) {
  return std::isfinite(s.volume) && std::isfinite(s.sfx_volume) && std::isfinite(s.vox) &&
         (!s.position || (std::isfinite(s.position->first) && std::isfinite(s.position->second)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)mv::service::parse_json_record_text(text);

  const auto settings = mv::service::parse_settings(text);
  // A number beyond the f32 range reads as infinity, which is written as null and so
  // cannot read back; every other record must.
  if (!settings || !finite_floats(*settings)) return 0;
  const std::string written = mv::service::settings_text(*settings);
  const auto again = mv::service::parse_settings(written);
  if (!again || !(*again == *settings) || mv::service::settings_text(*again) != written) __builtin_trap();
  return 0;
}
