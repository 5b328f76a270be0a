// A radio station without a panel, for the system tests: runs a real VoiceHub and
// takes one command per line on standard input, printing events and state on
// standard output (one line each, flushed). Times are CLOCK_MONOTONIC nanoseconds,
// comparable with other processes on the same machine.
//
//   connect NAME URL TOKEN      disconnect NAME       channels
//   active NAME | active -      ptt 1|0               vox THRESHOLD | vox -
//   attrs FREQ RB               enable 1|0            state
//   speakers                    quit
//   throw-on-connected 1|0      (the event callback throws on ChannelConnected, so
//                                the channel task ends in an error)
//
// Every command is answered with "ok COMMAND" once the hub call has returned.

#include <time.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <variant>

#include "voice/hub.h"

namespace {

std::mutex output_mutex;

std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void print(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::cout << line << '\n' << std::flush;
}

std::string describe(const mv::voice::HubEvent& event) {
  using namespace mv::voice::hub_event;
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ChannelConnected>) return "connected " + e.channel;
        if constexpr (std::is_same_v<E, ChannelFailed>) return "failed " + e.channel;
        if constexpr (std::is_same_v<E, ChannelClosed>) return "closed " + e.channel;
        if constexpr (std::is_same_v<E, Transmitting>) return std::string("transmitting ") + (e.on ? "1" : "0");
      },
      event);
}

void print_speakers(mv::voice::VoiceHub& hub) {
  std::ostringstream out;
  {
    auto mixer = hub.mixer();
    std::lock_guard lock(mixer->mutex);
    for (const auto& [room, speakers] : mixer->mixer.rooms) {
      for (const auto& [identity, s] : speakers) {
        out << "speaker " << room << ' ' << identity
            << " f=" << (s.frequency ? std::to_string(*s.frequency) : std::string("none")) << " rb=" << s.roger
            << " key=" << s.key_on << " tail=" << s.tail_pending
            << " track=" << (s.track_key.empty() ? "-" : s.track_key) << " samples=" << s.samples.size() << '\n';
      }
    }
  }
  for (const auto& speaker : hub.active_speakers()) {
    out << "active " << speaker.channel << ' ' << speaker.identity << " f=" << speaker.frequency
        << " speaking=" << speaker.speaking << '\n';
  }
  out << "end speakers";
  print(out.str());
}

}  // namespace

std::atomic<bool> throw_on_connected{false};

int main() {
  auto created = mv::voice::VoiceHub::create([](const mv::voice::HubEvent& event) {
    print("event " + describe(event) + " at=" + std::to_string(now_ns()));
    if (throw_on_connected.load() && std::holds_alternative<mv::voice::hub_event::ChannelConnected>(event))
      throw std::runtime_error("the station's callback failed");
  });
  if (!created) {
    print("error " + created.error());
    return 1;
  }
  auto hub = *created;
  print("ready");

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command.empty()) continue;
    const std::int64_t at = now_ns();
    if (command == "connect") {
      std::string name, url, token;
      in >> name >> url >> token;
      hub->connect_channel(name, url, token);
    } else if (command == "disconnect") {
      std::string name;
      in >> name;
      hub->disconnect_channel(name);
    } else if (command == "channels") {
      std::string names;
      for (const auto& name : hub->registered_channels()) names += " " + name;
      print("channels" + names);
    } else if (command == "active") {
      std::string name;
      in >> name;
      hub->set_active_channel(name == "-" ? std::nullopt : std::optional<std::string>(name));
    } else if (command == "ptt") {
      int pressed = 0;
      in >> pressed;
      hub->set_ptt(pressed != 0);
    } else if (command == "vox") {
      std::string threshold;
      in >> threshold;
      hub->set_vox(threshold == "-" ? std::nullopt : std::optional<float>(std::stof(threshold)));
    } else if (command == "attrs") {
      std::uint64_t frequency = 0;
      int roger = 0;
      in >> frequency >> roger;
      hub->set_attributes(frequency, roger != 0);
    } else if (command == "enable") {
      int on = 0;
      in >> on;
      hub->set_enabled(on != 0);
    } else if (command == "state") {
      print(std::string("state transmitting=") + (hub->transmitting() ? "1" : "0"));
    } else if (command == "speakers") {
      print_speakers(*hub);
    } else if (command == "throw-on-connected") {
      int on = 0;
      in >> on;
      throw_on_connected.store(on != 0);
    } else if (command == "quit") {
      print("ok quit");
      break;
    } else {
      print("unknown " + command);
      continue;
    }
    print("ok " + command + " at=" + std::to_string(at));
  }
  hub.reset();
  return 0;
}
