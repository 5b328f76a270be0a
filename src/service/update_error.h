#pragma once

// How an update download ends when it does not end with a saved installer.

#include <string>

namespace mv::service {

struct UpdateError {
  enum class Kind {
    Network,       // the request failed or the body could not be read to its end
    BadSignature,  // the bytes are not signed by the trusted update key
    Install,       // the verified file could not be saved; `text` says why
  };
  Kind kind = Kind::Network;
  std::string text;

  static UpdateError network() { return {Kind::Network, {}}; }
  static UpdateError bad_signature() { return {Kind::BadSignature, {}}; }
  static UpdateError install(std::string text) { return {Kind::Install, std::move(text)}; }

  bool operator==(const UpdateError&) const = default;
};

// "Network", "BadSignature", or Install("text") with the text quoted as a JSON string
// (quotes, backslashes and every control character escaped, DEL and the C1 controls
// included; bytes that are not UTF-8 as U+FFFD); the panel shows it after a failure.
std::string debug_text(const UpdateError& error);

}  // namespace mv::service
