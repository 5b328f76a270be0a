#pragma once

// What the voice hub tells its owner: channel connections coming and going, and the
// station starting or stopping to transmit.

#include <functional>
#include <string>
#include <variant>

namespace mv::voice {

namespace hub_event {
struct ChannelConnected {
  std::string channel;
  bool operator==(const ChannelConnected&) const = default;
};
struct ChannelFailed {
  std::string channel;
  bool operator==(const ChannelFailed&) const = default;
};
struct ChannelClosed {
  std::string channel;
  bool operator==(const ChannelClosed&) const = default;
};
struct Transmitting {
  bool on;
  bool operator==(const Transmitting&) const = default;
};
}  // namespace hub_event

using HubEvent = std::variant<hub_event::ChannelConnected, hub_event::ChannelFailed, hub_event::ChannelClosed,
                              hub_event::Transmitting>;

// Thread-safe: called from whatever thread raises the event, with no hub lock held.
using HubEventCallback = std::function<void(const HubEvent&)>;

}  // namespace mv::voice
