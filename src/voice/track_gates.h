#pragma once

#include <asio/any_io_executor.hpp>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "voice/track_gate.h"

namespace mv::voice {

// The gates of a channel's remote audio tracks, owned by the channel task and used on
// its strand only.
//
// A subscription carries the mute state the room client held when it made the track,
// which can be older than a mute or unmute event it has already delivered: a talker
// who keys while our subscription is on its way is unmuted before the track exists
// here. So the last mute event seen for a track outranks its subscription, and a
// speaker's key-on message opens that speaker's gates as well, since a keyed station
// unmutes its track (the unmute event may come later, or not at all if it raced the
// subscription). A speaker keyed by its last message, with no mute of its since, gets
// its tracks subscribed later open too, whatever state the subscription carries.
class TrackGates {
 public:
  // The gate for a track just subscribed, waking its receive task on `executor`; a
  // later subscription of the same track gets a gate of its own.
  std::shared_ptr<TrackGate> subscribe(const asio::any_io_executor& executor, const std::string& identity,
                                       const std::string& track_key, bool muted_at_subscription);
  // The room reported the track muted or unmuted (subscribed yet or not).
  void set_muted(const std::string& identity, const std::string& track_key, bool muted);
  // The speaker keyed: its tracks are opened, and so are those subscribed while it stays
  // keyed.
  void key_on(const std::string& identity);
  void key_off(const std::string& identity);
  // The server hears the speaker speaking: its tracks that the room never reported
  // muted or unmuted are open, whatever their subscriptions said. Whether one opened.
  bool heard_speaking(const std::string& identity);
  // The track was unsubscribed, or its participant left.
  void forget_track(const std::string& track_key);
  void forget_identity(const std::string& identity);

 private:
  struct Track {
    std::string identity;
    std::optional<bool> reported_muted;
    std::vector<std::weak_ptr<TrackGate>> gates;
  };
  void set_gates(Track& track, bool muted);

  std::map<std::string, Track> tracks_;  // by track key
  std::set<std::string> keyed_;          // identities keyed by their last key message, not muted since
};

}  // namespace mv::voice
