/*
 * Turns an UpdateError into a short debug text: the kind's name, and for Install the reason quoted
 * by the JSON string writer.
 */
#include "service/update_error.h"

#include "service/json_write.h"

namespace mv::service {

std::string debug_text(const UpdateError& error) {
  switch (error.kind) {
    case UpdateError::Kind::Network:
      return "Network";
    case UpdateError::Kind::BadSignature:
      return "BadSignature";
    case UpdateError::Kind::Install:
      break;
  }
  std::string out = "Install(";
  append_json_string(out, error.text, JsonControls::All);
  out.push_back(')');
  return out;
}

}  // namespace mv::service
