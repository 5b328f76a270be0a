#pragma once

#include <asio/any_io_executor.hpp>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "voice/track_gate.h"
#include "voice/track_gates.h"

namespace mv::voice {

class SharedMixer;

// What one connection to a room learns of its remote speakers' keys and tracks, carried
// to the receive mixer and to the gates of the tracks' receive streams. Owned by the
// channel task and used on its strand only.
//
// A station publishes its track muted and unmutes it only while keyed, right after its
// key-on message. That message never reaches a connection that joins while the station
// is already keyed, nor one that has joined but is not yet taking data (the server
// forwards data only to fully connected participants), whereas the track's state does:
// the subscription or the unmute shows it open. So until a speaker's first key message
// has reached this connection, its track seen open stands for its key-on. From then on
// its key follows its messages: a mute still ends it, and an unmute alone keys nothing.
//
// The state a subscription carries can be stale in the other direction too: a listener
// that joins just after a talker keyed may get the track marked muted and never an
// unmute event. Then the server's report that it hears the talker speaking is what
// opens the track.
class ChannelSpeakers {
 public:
  ChannelSpeakers(SharedMixer& mixer, std::string channel) : mixer_(mixer), channel_(std::move(channel)) {}

  void key_message(const std::string& identity, bool on);
  // The room reported the speaker's track muted or unmuted (subscribed yet or not).
  void track_muted(const std::string& identity, const std::string& track_key, bool muted);
  // The server named the participants it hears speaking.
  void speaking(const std::vector<std::string>& identities);
  // The gate for a track just subscribed, waking its receive task on `executor`.
  std::shared_ptr<TrackGate> subscribed(const asio::any_io_executor& executor, const std::string& identity,
                                        const std::string& track_key, bool muted_at_subscription);
  // The track was unsubscribed, or its participant left.
  void forget_track(const std::string& track_key);
  void forget_identity(const std::string& identity);

 private:
  void saw_open_track(const std::string& identity);

  SharedMixer& mixer_;
  const std::string channel_;
  TrackGates gates_;
  std::set<std::string> key_senders_;  // speakers whose key messages reach this connection
};

}  // namespace mv::voice
