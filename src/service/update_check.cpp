#include "service/update_check.h"

#include <chrono>

#include "platform/http.h"
#include "service/json_read.h"
#include "service/unicode_text.h"
#include "service/update_version.h"

namespace mv::service {
namespace {

constexpr std::size_t kMaxErrorText = 200;

}  // namespace

bool read_json(const JsonValue& value, Release& release) {
  RecordReader record(value);
  record.required("version", release.version);
  record.optional("notes", release.notes);  // null is not a text: the record fails
  record.required("url", release.url);
  record.required("signature", release.signature);
  return record.finish();
}

std::string_view update_platform_tag() { return MV_UPDATE_PLATFORM; }
std::string_view running_version() { return MV_VERSION; }

std::expected<std::optional<Release>, std::string> check_update(std::string_view base) {
  std::string url(base);
  url += "/api/update/";
  url += update_platform_tag();

  // A client of its own: the feed needs neither the session nor the API's user agent.
  platform::HttpOptions options;
  options.overall_timeout = std::chrono::seconds(15);
  options.connect_timeout = options.overall_timeout;
  const platform::HttpClient client(options);
  auto response = client.request("GET", url);
  if (!response) {
    if (response.error().status == 404) return std::nullopt;
    return std::unexpected(short_valid_utf8(response.error().text, kMaxErrorText));
  }
  // The reader's message would quote the server's bytes; the error stays a short text of ours.
  auto release = read_json_record<Release>(response->body);
  if (!release) return std::unexpected(std::string("the release description is not readable"));
  if (!is_newer_version(release->version, running_version())) return std::nullopt;
  return std::move(*release);
}

std::expected<std::optional<Release>, std::string> check_update(const ApiClient& api) { return check_update(api.base); }

}  // namespace mv::service
