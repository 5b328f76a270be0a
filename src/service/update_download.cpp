#include "service/update_download.h"

#include <algorithm>

namespace mv::service {
namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

} // namespace

void report_progress(ReportedPercent& reported, std::uint64_t received, std::uint64_t announced,
                     const std::function<void(float)>& progress) {
  const float fraction = std::min(static_cast<float>(received) / static_cast<float>(announced), 1.0f);
  const auto percent = static_cast<std::int32_t>(fraction * 100.0f);
  if (percent == reported.value) return;
  reported.value = percent;
  if (progress) progress(fraction);
}

void finish_progress(ReportedPercent& reported, const std::function<void(float)>& progress) {
  if (reported.value == 100) return;
  reported.value = 100;
  if (progress) progress(1.0f);
}

std::string update_download_url(std::string_view base, std::string_view url) {
  if (url.starts_with("http")) return std::string(url);
  std::string joined(base);
  joined += url;
  return joined;
}

std::string update_file_name(std::string_view url) {
  const std::size_t slash = url.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
  const bool usable = !name.empty() && std::ranges::all_of(name, [](char c) {
    return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_';
  });
  return usable ? std::string(name) : "radio-update";
}

std::string update_folder_name(std::string_view version) {
  std::string folder = "radio-update-";
  for (char c : version) {
    if (is_ascii_alnum(c) || c == '.') folder.push_back(c);
  }
  return folder;
}

} // namespace mv::service
