#pragma once

// Version texts of the update feed ("v0.2.0", "0.1.0-beta") and their order.

#include <cstdint>
#include <string_view>
#include <vector>

namespace mv::service {

struct ParsedVersion {
  std::vector<std::uint64_t> numbers;
  bool prerelease = false;

  bool operator==(const ParsedVersion&) const = default;
};

// Leading 'v's dropped, numbers split at '.', anything after the first '-' is a
// pre-release suffix. An unreadable number (empty, other characters, too large) is 0.
ParsedVersion parse_version(std::string_view text);

// True when `remote` is newer than `local`: numbers compared in order (the shorter
// list padded with zeros); on a tie only a release beats a pre-release.
bool is_newer_version(std::string_view remote, std::string_view local);

}  // namespace mv::service
