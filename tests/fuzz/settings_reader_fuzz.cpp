// Feeds arbitrary bytes to the settings reader. Whatever the text, reading must neither
// crash nor hang; a text that reads as a record must write back to a text that reads as the
// same record and writes the same bytes again.

#include "service/json_read.h"
#include "service/settings.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)mv::service::parse_json_record_text(text);

  const auto settings = mv::service::parse_settings(text);
  // The reader refuses numbers beyond the f32 range, so every record it gives is finite
  // and must read back.
  if (!settings) return 0;
  const std::string written = mv::service::settings_text(*settings);
  const auto again = mv::service::parse_settings(written);
  if (!again || !(*again == *settings) || mv::service::settings_text(*again) != written) __builtin_trap();
  return 0;
}
