#pragma once

// The web service's description of the newest release for one platform.

#include <string>

namespace mv::service {

struct Release {
  std::string version;
  std::string notes;      // empty when the feed gives none
  std::string url;        // absolute, or a path under the web service's base URL
  std::string signature;  // base64 of the installer's minisign signature text

  bool operator==(const Release&) const = default;
};

}  // namespace mv::service
