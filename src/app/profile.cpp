/*
 * Takes the profile name from the arguments after the program path. It keeps only letters, digits,
 * '-' and '_', up to 32 of them.
 */
#include "app/profile.h"

#include <algorithm>

namespace mv::app {
namespace {

constexpr std::size_t kMaxProfileLength = 32;

bool allowed_in_profile(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string profile_from_args(std::span<const std::string_view> args) {
  std::string_view raw = "default";
  // args[0] is the program path; only the first "--profile" counts.
  auto option = std::find(args.begin() + std::min<std::size_t>(1, args.size()), args.end(), "--profile");
  // A trailing "--profile" with no value leaves "default".
  if (option != args.end() && option + 1 != args.end()) {
    raw = *(option + 1);
  }
  std::string profile;
  for (char c : raw) {
    // The limit counts kept characters only: "a!b" keeps "ab".
    if (profile.size() == kMaxProfileLength) break;
    if (allowed_in_profile(c)) profile.push_back(c);
  }
  // When everything is skipped, as with "--profile !!!", the result is "default".
  return profile.empty() ? "default" : profile;
}

}  // namespace mv::app
