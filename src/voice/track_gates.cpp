/*
 * Tracks each remote track by key with its speaker's identity, the room's last mute report and
 * weak handles to the gates handed out. Subscriptions, mute reports, key messages and speaking
 * reports update that state and push it to any gates still alive.
 */
#include "voice/track_gates.h"

#include <algorithm>

namespace mv::voice {

std::shared_ptr<TrackGate> TrackGates::subscribe(const asio::any_io_executor& executor, const std::string& identity,
                                                 const std::string& track_key, bool muted_at_subscription) {
  Track& track = tracks_[track_key];
  track.identity = identity;
  // Keying wins, then the last report, then the subscription's state: an unkeyed speaker reported
  // unmuted gets an open gate even when subscribed muted.
  const bool muted = !keyed_.contains(identity) && track.reported_muted.value_or(muted_at_subscription);
  auto gate = std::make_shared<TrackGate>(executor, muted);
  // Drops gates no receive task holds, so resubscribing does not grow the list.
  std::erase_if(track.gates, [](const std::weak_ptr<TrackGate>& held) { return held.expired(); });
  track.gates.push_back(gate);
  return gate;
}

void TrackGates::set_muted(const std::string& identity, const std::string& track_key, bool muted) {
  Track& track = tracks_[track_key];
  track.identity = identity;
  track.reported_muted = muted;
  if (muted) keyed_.erase(identity);
  set_gates(track, muted);
}

void TrackGates::key_on(const std::string& identity) {
  keyed_.insert(identity);
  for (auto& [key, track] : tracks_) {
    if (track.identity == identity) set_gates(track, false);
  }
}

bool TrackGates::heard_speaking(const std::string& identity) {
  bool opened = false;
  for (auto& [key, track] : tracks_) {
    // An optional<bool> tests for any report, so tracks reported muted or unmuted are skipped.
    if (track.identity != identity || track.reported_muted) continue;
    // Recorded as unmuted so later subscriptions of this track start open.
    track.reported_muted = false;
    for (const auto& held : track.gates) {
      auto gate = held.lock();
      if (gate && gate->muted) {
        gate->set_muted(false);
        opened = true;
      }
    }
  }
  return opened;
}

void TrackGates::key_off(const std::string& identity) { keyed_.erase(identity); }

void TrackGates::forget_track(const std::string& track_key) { tracks_.erase(track_key); }

void TrackGates::forget_identity(const std::string& identity) {
  keyed_.erase(identity);
  std::erase_if(tracks_, [&](const auto& entry) { return entry.second.identity == identity; });
}

void TrackGates::set_gates(Track& track, bool muted) {
  for (const auto& held : track.gates) {
    if (auto gate = held.lock()) gate->set_muted(muted);
  }
}

}  // namespace mv::voice
