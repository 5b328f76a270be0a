/*
 * Routes one connection's remote key messages and track states to the track gates and to the
 * mixer's per-speaker keys. A speaker becomes a key sender once any key message from it arrives.
 * Until then, seeing its track open keys it on in the mixer, whether through a subscription, an
 * unmute or a speaking report.
 */
#include "voice/channel_speakers.h"

#include "voice/mixer.h"

namespace mv::voice {

void ChannelSpeakers::key_message(const std::string& identity, bool on) {
  // Inserted before anything else, so from now on an open track no longer keys this speaker.
  key_senders_.insert(identity);
  if (on) {
    gates_.key_on(identity);
  } else {
    gates_.key_off(identity);
  }
  mixer_.set_remote_key(channel_, identity, on);
}

void ChannelSpeakers::track_muted(const std::string& identity, const std::string& track_key, bool muted) {
  gates_.set_muted(identity, track_key, muted);
  if (muted) {
    mixer_.mute_track(channel_, identity, track_key);
  } else {
    mixer_.unmute_track(channel_, identity, track_key);
    // An unmute keys the speaker only if none of its key messages has arrived yet.
    saw_open_track(identity);
  }
}

std::shared_ptr<TrackGate> ChannelSpeakers::subscribed(const asio::any_io_executor& executor,
                                                       const std::string& identity, const std::string& track_key,
                                                       bool muted_at_subscription) {
  auto gate = gates_.subscribe(executor, identity, track_key, muted_at_subscription);
  if (!gate->muted) saw_open_track(identity);
  return gate;
}

void ChannelSpeakers::speaking(const std::vector<std::string>& identities) {
  for (const auto& identity : identities) {
    if (gates_.heard_speaking(identity)) saw_open_track(identity);
  }
}

void ChannelSpeakers::forget_track(const std::string& track_key) { gates_.forget_track(track_key); }

void ChannelSpeakers::forget_identity(const std::string& identity) {
  gates_.forget_identity(identity);
  // Erased so a speaker that rejoins is keyed by its open track again until its next key message.
  key_senders_.erase(identity);
}

void ChannelSpeakers::saw_open_track(const std::string& identity) {
  if (!key_senders_.contains(identity)) mixer_.set_remote_key(channel_, identity, true);
}

}  // namespace mv::voice
