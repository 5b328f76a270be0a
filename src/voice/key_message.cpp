/*
 * Finds key messages by substring search, not JSON parsing, so only the compact pair spellings
 * match.
 */
#include "voice/key_message.h"

namespace mv::voice {

std::optional<bool> parse_key_message(std::string_view text) {
  if (!text.contains(R"("t":"key")")) return std::nullopt;
  if (text.contains(R"("on":true)")) return true;
  if (text.contains(R"("on":false)")) return false;
  return std::nullopt;
}

}  // namespace mv::voice
