#pragma once

// The channels the panel has asked for, each with where it stands: a token requested, the
// room connecting, connected, or a new token due at an instant.

#include <cstdint>
#include <map>
#include <string>

#include "panel/clock.h"

namespace mv::panel {

struct ChannelState {
  enum class Kind : std::uint8_t { Requested, Connecting, Connected, RetryAt };
  Kind kind = Kind::Requested;
  Instant retry_at{};  // RetryAt only

  static ChannelState requested() { return {Kind::Requested, {}}; }
  static ChannelState connecting() { return {Kind::Connecting, {}}; }
  static ChannelState connected() { return {Kind::Connected, {}}; }
  static ChannelState retry(Instant at) { return {Kind::RetryAt, at}; }
  bool operator==(const ChannelState&) const = default;
};

// Channel name -> where that room stands. UI thread only.
using ChannelMap = std::map<std::string, ChannelState>;

}  // namespace mv::panel
