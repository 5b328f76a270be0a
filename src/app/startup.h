#pragma once

// The start-up steps that lean on the service client. Until the settings file and the
// web API client are in this tree, these stand in for them with the values the
// program starts with when no settings file exists.

#include <string>

namespace mv::app {

// The built-in web-service base URL (a build value).
std::string built_in_base_url();

// What the start-up needs of the profile's settings.
struct StartupSettings {
  std::string ptt_key = "CapsLock";
};

// STAND-IN for load_settings: the defaults, as for a profile without a settings file.
StartupSettings load_startup_settings(const std::string& profile);

// STAND-IN for ApiClient::create: keeps the base URL.
struct ApiClientStandIn {
  std::string base;
};
ApiClientStandIn create_api_client(const std::string& base_url);

} // namespace mv::app
