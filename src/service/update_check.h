#pragma once

// Asking the web service whether a newer release exists for this platform.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "service/api_client.h"
#include "service/update_release.h"

namespace mv::service {

struct JsonValue;
bool read_json(const JsonValue& value, Release& release);

// The platform tag of this build ("linux-x86_64") and the running version ("0.1.0").
std::string_view update_platform_tag();
std::string_view running_version();

// GET {base}/api/update/{platform tag} with a client of its own (15 s, no
// credentials). A 404 or a release that is not newer than the running version:
// none. Any other failure, or a body that is not a release: the error's text,
// which the panel treats like none.
std::expected<std::optional<Release>, std::string> check_update(std::string_view base);

// The same for the web service of `api` (only its base URL is used).
std::expected<std::optional<Release>, std::string> check_update(const ApiClient& api);

}  // namespace mv::service
