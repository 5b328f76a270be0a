#include "voice/mixer.h"

// Interim bodies: the receive side replaces them with the real mixer.
namespace mv::voice {

ReceiveMixer::ReceiveMixer() = default;

RemoteSpeaker& ReceiveMixer::speaker_entry(const std::string& room, const std::string& identity, std::string_view) {
  return rooms[room][identity];
}
void ReceiveMixer::push_speaker_audio(const std::string&, const std::string&, std::string_view,
                                      std::span<const std::int16_t>, double) {}
void ReceiveMixer::set_remote_key(const std::string& room, const std::string& identity, bool on) {
  speaker_entry(room, identity, {}).key_on = on;
}
void ReceiveMixer::clear_speaker(const std::string&, const std::string&, std::string_view) {}
void ReceiveMixer::remove_speaker(const std::string& room, const std::string& identity) {
  if (auto it = rooms.find(room); it != rooms.end()) it->second.erase(identity);
}
void ReceiveMixer::clear_connection_speakers(const std::string&, std::string_view) {}
void ReceiveMixer::remove_room(const std::string& room) { rooms.erase(room); }
void ReceiveMixer::mix_cue(const Cue&) {}
ReceiveStatus ReceiveMixer::receive_status() const { return {}; }
std::vector<ActiveSpeaker> ReceiveMixer::active_speakers() const { return {}; }

} // namespace mv::voice
