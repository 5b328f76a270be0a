/*
 * Returns the build's base URL, default settings for any profile, and a client record holding the
 * URL.
 */
#include "app/startup.h"

namespace mv::app {

std::string built_in_base_url() { return MV_API_BASE; }

StartupSettings load_startup_settings(const std::string&) { return StartupSettings{}; }

ApiClientStandIn create_api_client(const std::string& base_url) { return ApiClientStandIn{base_url}; }

} // namespace mv::app
