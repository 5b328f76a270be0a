// A radio station without a panel, for the system tests: runs a real VoiceHub and
// takes one command per line on standard input, printing events and state on
// standard output (one line each, flushed). Times are CLOCK_MONOTONIC nanoseconds,
// comparable with other processes on the same machine.
//
//   connect NAME URL TOKEN      disconnect NAME       channels
//   active NAME | active -      ptt 1|0               vox THRESHOLD | vox -
//   attrs FREQ RB               enable 1|0            state
//   speakers                    quit
//   cue ID                      plays the sound cue ID (0 to 11) into the speaker
//   devices INPUT OUTPUT        the microphone and speaker by name, "-" for the
//                               default; the cleaning flags stay at their defaults
//   throw-on-connected 1|0      (the event callback throws on ChannelConnected, so
//                                the channel task ends in an error)
//   settled NAME                waits until every connection of NAME but the one
//                               registered now has ended its task: none of them can
//                               raise an event any more
//   failures                    prints "failures room-operation=N": the room operations
//                               that failed so far
//   end                         shuts the hub down and ends the process at once, as the
//                               radio program does when it quits
//
// Every command is answered with "ok COMMAND" once the hub call has returned.

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <vector>
#include <stdexcept>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <variant>

#include "console_lines.h"
#include "voice/hub.h"
#include "voice/hub_shared.h"

namespace {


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
    const auto rooms = hub.mixer()->with_lock([](mv::voice::ReceiveMixer& mixer) { return mixer.rooms; });
    for (const auto& [room, speakers] : rooms) {
      for (const auto& [identity, s] : speakers) {
        out << "speaker " << room << ' ' << identity
            << " f=" << (s.frequency ? std::to_string(*s.frequency) : std::string("none")) << " rb=" << s.roger
            << " key=" << s.key_on << " tail=" << s.tail_pending
            << " track=" << (s.track_key.empty() ? "-" : s.track_key) << " muted=" << (s.muted_track.empty() ? "-" : s.muted_track) << " samples=" << s.samples.size() << '\n';
      }
    }
  }
  for (const auto& speaker : hub.active_speakers()) {
    out << "active " << speaker.channel << ' ' << speaker.identity << " f=" << speaker.frequency
        << " speaking=" << speaker.speaking << '\n';
  }
  out << "end speakers";
  print_line(out.str());
}

}  // namespace

std::atomic<bool> throw_on_connected{false};

// A connection's keyed flag is held by its registry entry and its task alone: once
// the entry is gone, the flag expires when the task has ended.
using TaskWatch = std::weak_ptr<std::atomic<bool>>;

TaskWatch watch_registered(mv::voice::VoiceHub& hub, const std::string& name) {
  auto& shared = *hub.shared_for_testing();
  std::lock_guard lock(shared.registry_mutex);
  auto it = shared.registry.find(name);
  return it == shared.registry.end() ? TaskWatch() : TaskWatch(it->second.keyed);
}

void wait_settled(mv::voice::VoiceHub& hub, const std::string& name, std::vector<TaskWatch>& tasks) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const auto registered = watch_registered(hub, name).lock();
    std::erase_if(tasks, [](const TaskWatch& task) { return task.expired(); });
    const bool settled = std::all_of(tasks.begin(), tasks.end(),
                                     [&](const TaskWatch& task) { return task.lock() == registered; });
    if (settled || std::chrono::steady_clock::now() > until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int main() {
  auto created = mv::voice::VoiceHub::create([](const mv::voice::HubEvent& event) {
    print_line("event " + describe(event) + " at=" + std::to_string(now_ns()));
    if (throw_on_connected.load() && std::holds_alternative<mv::voice::hub_event::ChannelConnected>(event))
      throw std::runtime_error("the station's callback failed");
  });
  if (!created) {
    print_line("error " + created.error());
    return 1;
  }
  auto hub = *created;
  std::map<std::string, std::vector<TaskWatch>> tasks;
  print_line("ready");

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
      tasks[name].push_back(watch_registered(*hub, name));
    } else if (command == "settled") {
      std::string name;
      in >> name;
      wait_settled(*hub, name, tasks[name]);
    } else if (command == "disconnect") {
      std::string name;
      in >> name;
      hub->disconnect_channel(name);
    } else if (command == "channels") {
      std::string names;
      for (const auto& name : hub->registered_channels()) names += " " + name;
      print_line("channels" + names);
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
      print_line(std::string("state transmitting=") + (hub->transmitting() ? "1" : "0"));
    } else if (command == "speakers") {
      print_speakers(*hub);
    } else if (command == "devices") {
      std::string input, output;
      in >> input >> output;
      auto named = [](const std::string& name) {
        return name == "-" ? std::nullopt : std::optional<std::string>(name);
      };
      hub->set_devices(named(input), named(output), true, true, false);
    } else if (command == "cue") {
      int id = -1;
      in >> id;
      if (id < 0 || id > 11) {
        print_line("unknown cue");
        continue;
      }
      hub->play_cue(mv::voice::Cue{static_cast<mv::voice::CueId>(id)});
    } else if (command == "throw-on-connected") {
      int on = 0;
      in >> on;
      throw_on_connected.store(on != 0);
    } else if (command == "failures") {
      const auto& diagnostics = *hub->shared_for_testing()->diagnostics;
      print_line("failures room-operation=" + std::to_string(diagnostics.count_of(mv::voice::Failure::RoomOperation)));
    } else if (command == "end") {
      hub->shutdown();
      print_line("ok end at=" + std::to_string(at));
      std::_Exit(0);
    } else if (command == "quit") {
      print_line("ok quit");
      break;
    } else {
      print_line("unknown " + command);
      continue;
    }
    print_line("ok " + command + " at=" + std::to_string(at));
  }
  hub.reset();
  return 0;
}
