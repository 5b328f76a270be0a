#pragma once

// Fetching, verifying and saving the installer of an offered release.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "service/api_client.h"
#include "service/update_error.h"
#include "service/update_release.h"
#include "service/update_signature.h"

namespace mv::service {

using UpdateResult = std::expected<std::filesystem::path, UpdateError>;

// Where a download reports: any number of progress fractions (0..1), then one result.
// The panel's job forwards both into the UI channel.
struct UpdateReports {
  std::function<void(float)> progress;
  std::function<void(UpdateResult)> result;
};

// The last whole percentage reported, -1 before the first report.
struct ReportedPercent {
  std::int32_t value = -1;
};

// After `received` of `announced` bytes: reports the fraction when its whole
// percentage differs from the last one reported.
void report_progress(ReportedPercent& reported, std::uint64_t received, std::uint64_t announced,
                     const std::function<void(float)>& progress);

// At the end of a download: reports 1.0 unless 100 % was the last report.
void finish_progress(ReportedPercent& reported, const std::function<void(float)>& progress);

// The release url as it stands when it begins with "http", else appended to `base`.
std::string update_download_url(std::string_view base, std::string_view url);

// The URL's last segment when it is made only of ASCII letters, digits, '-', '.'
// and '_' and is neither empty nor "." or ".."; else "radio-update".
std::string update_file_name(std::string_view url);

// "radio-update-" followed by the version's ASCII letters, digits and '.'.
std::string update_folder_name(std::string_view version);

// Fetches the release's installer (from its url, or base + url), reporting progress
// while it reads; verifies it against `public_key` before anything is written; saves
// it as {temp folder}/radio-update-{version}/{file name}; then reports 1.0 unless
// already said, and the result: the saved file's path or an UpdateError.
void download_update(std::string_view base, const Release& release, const UpdateReports& reports,
                     std::string_view public_key = update_public_key());

// The same for the web service of `api` (only its base URL is used), trusting the
// build's update key.
void download_update(const ApiClient& api, const Release& release, const UpdateReports& reports);

// Above this the installer is refused (announced or received) instead of held in memory.
inline constexpr std::uint64_t kMaxInstallerBytes = std::uint64_t{1} << 30;

}  // namespace mv::service
