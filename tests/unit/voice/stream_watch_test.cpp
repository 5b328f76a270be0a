#include "voice/stream_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <thread>

#include "controlled_devices.h"
#include "platform/livekit/ffi_client.h"
#include "support/thread_names.h"
#include "voice/capture.h"
#include "voice/hub.h"
#include "voice/hub_shared.h"

namespace mv::voice {
namespace {

using namespace std::chrono_literals;
using testing::ControlledDevices;

// A hub record on controlled devices, without a runtime (so no watch of its own runs):
// the test looks with its own clock. It records the Transmitting events.
class StreamWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Started here, as the hub does, so that the library's own threads are not named
    // after the capture thread that first uses it.
    ASSERT_TRUE(livekit::FfiClient::instance());
    shared = std::make_shared<HubShared>(
        RuntimeHandle(),
        [this](const HubEvent& event) {
          if (auto* t = std::get_if<hub_event::Transmitting>(&event)) {
            std::lock_guard lock(mutex);
            transmitting.push_back(t->on);
          }
          changed.notify_all();
        },
        devices);
    std::lock_guard lock(shared->devices_mutex);
    shared->devices.input_name = "Desk Mic";
    shared->devices.output_name = "Desk Speakers";
    shared->devices.noise_suppression = false;
    shared->devices.echo_cancellation = false;
  }

  // The capture thread holds the record: closing the microphone ends it.
  void TearDown() override {
    std::lock_guard lock(shared->devices_mutex);
    shared->devices.capture.reset();
    shared->devices.playback.reset();
  }

  // As the hub asks for streams: the next look opens them (here at a time long past,
  // so that the pacing of later looks is free).
  void ask(bool microphone, bool speaker) {
    std::lock_guard lock(shared->devices_mutex);
    shared->devices.capture_watch.asked = microphone;
    shared->devices.playback_watch.asked = speaker;
  }
  void open_both() {
    ask(true, true);
    watch_streams(shared, HubClock::now() - std::chrono::hours(1));
  }

  std::vector<bool> events() {
    std::lock_guard lock(mutex);
    return transmitting;
  }

  // Waits (a limit that only a hang reaches) until `count` Transmitting events came.
  bool wait_events(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return transmitting.size() >= count; });
  }

  std::shared_ptr<ControlledDevices> devices = std::make_shared<ControlledDevices>();
  std::shared_ptr<HubShared> shared;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> transmitting;
};

TEST_F(StreamWatch, EndedStreamsReopenAtMostOnceASecondOnTheStoredNames) {
  open_both();
  ASSERT_EQ(devices->tries(true), 1u);
  ASSERT_EQ(devices->tries(false), 1u);
  const HubClock::time_point t0 = HubClock::now();
  watch_streams(shared, t0);
  EXPECT_EQ(devices->tries(true), 1u) << "a stream that runs is left alone";

  devices->end_latest(true);
  devices->end_latest(false);
  devices->refuse(true);
  struct Look {
    std::chrono::milliseconds at;
    bool server_back;
    std::size_t tries;  // of each direction, the first open counted
  };
  // Tried at once, then a second after each try while the server refuses; once one
  // opens, the new stream is left alone.
  const Look looks[] = {{0ms, false, 2},    {250ms, false, 2}, {999ms, false, 2}, {1000ms, false, 3},
                        {1250ms, false, 3}, {1750ms, true, 3}, {2000ms, true, 4}, {2250ms, true, 4},
                        {9000ms, true, 4}};
  for (const Look& look : looks) {
    devices->refuse(!look.server_back);
    watch_streams(shared, t0 + 5s + look.at);
    EXPECT_EQ(devices->tries(true), look.tries) << "microphone at " << look.at.count() << " ms";
    EXPECT_EQ(devices->tries(false), look.tries) << "speaker at " << look.at.count() << " ms";
  }
  const auto mics = devices->opened(true);
  const auto speakers = devices->opened(false);
  ASSERT_EQ(mics.size(), 2u);
  ASSERT_EQ(speakers.size(), 2u);
  EXPECT_EQ(mics.back()->name, "Desk Mic");
  EXPECT_EQ(speakers.back()->name, "Desk Speakers");
  std::lock_guard lock(shared->devices_mutex);
  EXPECT_FALSE(shared->devices.capture->stream->failed());
  EXPECT_FALSE(shared->devices.playback->stream->failed());
}

TEST_F(StreamWatch, AReleasedSlotIsNotReopened) {
  open_both();
  devices->end_latest(true);
  devices->end_latest(false);
  {
    // Power-off releases the microphone: only the speaker is tried.
    std::lock_guard lock(shared->devices_mutex);
    shared->devices.capture.reset();
  }
  watch_streams(shared, HubClock::now());
  EXPECT_EQ(devices->tries(true), 1u);
  EXPECT_EQ(devices->tries(false), 2u);
}

// A look opens with the devices lock free: the hub's callers never wait for a sound
// server. What the open brings is kept only if the slot still wants it; else it is let
// go of, and what the slot holds stays.
TEST_F(StreamWatch, AnOpenUnderWayIsKeptOnlyWhileTheSlotStillWantsIt) {
  enum class Meanwhile { Nothing, LetGo, NewDevice, FilledElsewhere };
  struct Case {
    const char* what;
    Meanwhile meanwhile;
    bool kept;
  };
  const Case cases[] = {
      {"nothing", Meanwhile::Nothing, true},
      {"power-off", Meanwhile::LetGo, false},
      {"another device chosen", Meanwhile::NewDevice, false},
      {"a stream put there meanwhile", Meanwhile::FilledElsewhere, false},
  };
  std::size_t held = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [sender, receiver] = capture_channel();
    std::unique_ptr<CaptureHandle> elsewhere = devices->open_capture(std::nullopt, std::move(sender)).value();
    ask(true, false);
    devices->freeze(true);
    std::thread look([&] { watch_streams(shared, HubClock::now()); });
    ASSERT_TRUE(devices->wait_held_opens(++held)) << "the look never began its open";
    std::unique_ptr<CaptureHandle> there;  // what the slot holds when the open ends
    {
      std::lock_guard lock(shared->devices_mutex);  // free while the open waits
      auto& devices_state = shared->devices;
      switch (c.meanwhile) {
        case Meanwhile::Nothing:
          break;
        case Meanwhile::LetGo:
          ++devices_state.capture_watch.generation;
          break;
        case Meanwhile::NewDevice:
          ++devices_state.capture_watch.generation;
          devices_state.input_name = "Other Mic";
          break;
        case Meanwhile::FilledElsewhere:
          devices_state.capture = std::move(elsewhere);
          break;
      }
    }
    devices->freeze(false);
    look.join();
    const auto opened = devices->opened(true);
    EXPECT_EQ(opened.back()->closed.load(), !c.kept) << "the stream the look opened";
    std::lock_guard lock(shared->devices_mutex);
    EXPECT_EQ(shared->devices.capture != nullptr, c.kept || c.meanwhile == Meanwhile::FilledElsewhere);
    EXPECT_FALSE(shared->devices.capture_watch.opening);
    if (c.meanwhile == Meanwhile::FilledElsewhere) {
      EXPECT_FALSE(opened[opened.size() - 2]->closed.load()) << "the stream put there meanwhile";
    }
    shared->devices.input_name = "Desk Mic";
    there = std::move(shared->devices.capture);
  }
}

// The chosen devices are there and refuse to open: the streams open on the default
// devices meanwhile, and the chosen ones are tried once a second until they open.
TEST_F(StreamWatch, ChosenDevicesThatRefuseToOpenLeaveTheStreamsOnTheDefaultOnesMeanwhile) {
  for (const char* name : {"Desk Mic", "Desk Speakers"}) {
    devices->plug(name, "desk");
    devices->refuse_device(name, true);
  }
  const HubClock::time_point t0 = HubClock::now();
  ask(true, true);
  watch_streams(shared, t0);
  struct Look {
    std::chrono::milliseconds at;
    bool refusing;
    std::size_t tries;   // of each direction, every open counted
    std::size_t opened;  // streams of each direction
    const char* on;      // where the latest streams run
  };
  const Look looks[] = {
      {0ms, true, 2, 1, "fallback"},      // the chosen refused, the default opened
      {250ms, true, 2, 1, "fallback"},    // the chosen device tried at most once a second
      {1000ms, true, 3, 1, "fallback"},   // refused again: the default one plays on
      {1500ms, false, 3, 1, "fallback"},
      {2000ms, false, 4, 2, "desk"},      // opens there
      {3000ms, false, 4, 2, "desk"},      // on it: left alone
  };
  for (const Look& look : looks) {
    SCOPED_TRACE(::testing::Message() << "at " << look.at.count() << " ms");
    for (const char* name : {"Desk Mic", "Desk Speakers"}) devices->refuse_device(name, look.refusing);
    if (look.at > 0ms) watch_streams(shared, t0 + look.at);
    for (const bool input : {true, false}) {
      EXPECT_EQ(devices->tries(input), look.tries) << (input ? "microphone" : "speaker");
      EXPECT_EQ(devices->opened(input).size(), look.opened) << (input ? "microphone" : "speaker");
      EXPECT_EQ(devices->opened(input).back()->device(), look.on) << (input ? "microphone" : "speaker");
      EXPECT_FALSE(devices->opened(input).back()->closed.load()) << (input ? "microphone" : "speaker");
    }
  }
}

// A slot that could not open is tried while it should hold a stream, at the pacing of an
// ended one, and never after power-off closed it.
TEST_F(StreamWatch, AnEmptySlotIsTriedWhileItShouldHoldAStream) {
  devices->refuse(true);
  struct Case {
    bool powered, vox, ptt;
    bool microphone, speaker;  // tried
  };
  const Case cases[] = {
      {false, true, true, false, false},  // off: the microphone stays closed with VOX still set
      {true, false, false, false, true},
      {true, true, false, true, true},
      {true, false, true, true, true},
  };
  HubClock::time_point at = HubClock::now();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "powered " << c.powered << ", VOX " << c.vox << ", push-to-talk " << c.ptt);
    {
      std::lock_guard lock(shared->devices_mutex);
      shared->devices.powered = c.powered;
    }
    {
      std::lock_guard lock(shared->vox_mutex);
      shared->vox = c.vox ? VoxSetting{true, 0.1f} : VoxSetting{};
    }
    shared->ptt_held.store(c.ptt);
    const std::size_t mics = devices->tries(true);
    const std::size_t speakers = devices->tries(false);
    for (const auto later : {0ms, 500ms}) {  // the second look is within the second: paced
      watch_streams(shared, at + later);
      EXPECT_EQ(devices->tries(true) - mics, c.microphone ? 1u : 0u);
      EXPECT_EQ(devices->tries(false) - speakers, c.speaker ? 1u : 0u);
    }
    at += 2s;
  }
  devices->refuse(false);
  watch_streams(shared, at);
  EXPECT_EQ(devices->opened(true).size(), 1u);
  EXPECT_EQ(devices->opened(false).size(), 1u);
  shared->ptt_held.store(false);
}

// "Desk Mic" and "Desk Speakers" are chosen and missing: the streams open on the
// fallback. Once the devices are there the streams go back to them; while the streams
// run on them the server is not asked; when the server moves them off, back they go.
TEST_F(StreamWatch, AStreamOffItsChosenDeviceGoesBackOnceTheDeviceIsThere) {
  open_both();
  struct Look {
    std::chrono::milliseconds at;
    const char* plugged;  // the chosen devices' id, none while they are missing
    bool moved_off;       // the server moves both latest streams to "fallback" first
    std::size_t looks;    // the server asked in all, both directions
    std::size_t opened;   // streams of each direction
    const char* on;       // where the latest streams run
  };
  const Look looks[] = {
      {0ms, nullptr, false, 2, 1, "fallback"},     // asked, missing
      {250ms, "desk", false, 2, 1, "fallback"},    // at most once a second
      {1000ms, "desk", false, 4, 2, "desk"},       // there: opened on it
      {1250ms, "desk", false, 4, 2, "desk"},       // on it: nothing asked
      {5000ms, "desk", false, 4, 2, "desk"},
      {5250ms, "desk", true, 6, 3, "desk"},        // moved off: back at once
      {5500ms, nullptr, true, 6, 3, "fallback"},   // gone, moved off: not asked within the second
      {6500ms, nullptr, false, 8, 3, "fallback"},  // asked, missing
      {7500ms, "desk", false, 10, 4, "desk"},      // back
  };
  const HubClock::time_point t0 = HubClock::now();
  for (const Look& look : looks) {
    SCOPED_TRACE(::testing::Message() << "at " << look.at.count() << " ms");
    for (const char* name : {"Desk Mic", "Desk Speakers"})
      devices->plug(name, look.plugged ? std::optional<std::string>(look.plugged) : std::nullopt);
    if (look.moved_off)
      for (const bool input : {true, false}) devices->opened(input).back()->move_to("fallback");
    watch_streams(shared, t0 + look.at);
    EXPECT_EQ(devices->looks(), look.looks);
    for (const bool input : {true, false}) {
      EXPECT_EQ(devices->opened(input).size(), look.opened) << (input ? "microphone" : "speaker");
      EXPECT_EQ(devices->opened(input).back()->device(), look.on) << (input ? "microphone" : "speaker");
    }
  }
  std::lock_guard lock(shared->devices_mutex);
  EXPECT_EQ(shared->devices.capture->stream->device_id(), "desk");
  EXPECT_EQ(shared->devices.playback->stream->device_id(), "desk");
}

std::vector<std::int16_t> loud_block() {
  std::vector<std::int16_t> block(480);
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<std::int16_t>(std::lround(16000.0 * std::sin(2 * 3.14159265 * 1000.0 * i / 48000.0)));
  return block;
}

// VOX has keyed the station when the microphone's stream goes: ended by the server,
// the gate closes at once (no more blocks come to close it); released by the hub
// (power-off, another microphone), the capture thread leaves the gate to whoever
// takes over.
TEST_F(StreamWatch, AMicrophoneTheServerEndsClosesTheVoxGate) {
  for (const bool ended : {true, false}) {
    SCOPED_TRACE(ended ? "ended by the server" : "released by the hub");
    {
      std::lock_guard lock(mutex);
      transmitting.clear();
    }
    {
      std::lock_guard lock(shared->vox_mutex);
      shared->vox = VoxSetting{true, 0.1f};
    }
    {
      std::lock_guard lock(shared->transmit_channel_mutex);
      shared->transmit_channel_name = "146.520";
    }
    ask(true, false);
    watch_streams(shared, HubClock::now());
    const auto block = loud_block();
    for (int i = 0; i < 1000 && events().empty(); ++i) {
      devices->speak(block);
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(events(), std::vector<bool>{true});
    if (ended) {
      devices->end_latest(true);
      ASSERT_TRUE(wait_events(2));
      EXPECT_EQ(events(), (std::vector<bool>{true, false}));
      EXPECT_FALSE(shared->transmitting.load());
    }
    {
      std::lock_guard lock(shared->devices_mutex);
      shared->devices.capture.reset();
    }
    ASSERT_TRUE(test::thread_gone_soon("mv-voice-in", 10s));
    if (!ended) {
      EXPECT_EQ(events(), std::vector<bool>{true});
    }
    // Back to rest for the next case.
    shared->vox_open.store(false);
    shared->update_transmit();
  }
}

// The hub's own watch, on its runtime: an ended speaker comes back without any call.
TEST(HubStreamWatch, AnEndedSpeakerComesBackByItself) {
  auto devices = std::make_shared<ControlledDevices>();
  auto created = VoiceHub::create([](const HubEvent&) {}, devices);
  ASSERT_TRUE(created) << created.error();
  auto hub = *created;
  hub->ensure_playback();
  ASSERT_TRUE(devices->wait_opened(false, 1));
  devices->end_latest(false);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (devices->opened(false).size() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(devices->opened(false).size(), 2u);
  hub.reset();
}

// Streams that could not open (no sound server yet, no device) are opened by the watch
// once the devices are there: the speaker while powered, the microphone while VOX is
// set; also a speaker chosen while none could open.
TEST(HubStreamWatch, StreamsThatCouldNotOpenOpenOnceTheDevicesAppear) {
  auto devices = std::make_shared<ControlledDevices>();
  auto created = VoiceHub::create([](const HubEvent&) {}, devices);
  ASSERT_TRUE(created) << created.error();
  auto hub = *created;
  auto opened_soon = [&](bool input, std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (devices->opened(input).size() < count && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    return devices->opened(input).size() == count;
  };

  devices->refuse(true);
  hub->set_enabled(true);
  hub->set_vox(0.1f);
  ASSERT_TRUE(devices->wait_tries(false, 1));
  ASSERT_TRUE(devices->wait_tries(true, 1));
  devices->refuse(false);
  ASSERT_TRUE(opened_soon(false, 1)) << "the speaker never opened";
  ASSERT_TRUE(opened_soon(true, 1)) << "the microphone never opened";

  devices->end_latest(false);
  devices->refuse(true);
  hub->set_devices(std::nullopt, std::string("Headset"), true, true, false);
  devices->refuse(false);
  ASSERT_TRUE(opened_soon(false, 2)) << "the chosen speaker never opened";
  EXPECT_EQ(devices->opened(false).back()->name, "Headset");
  hub.reset();
}

// Runs `call` on a thread of its own while `devices` stand still; whether it returned
// (a limit only a call that waits for the devices reaches). A call that did not return is
// let finish, the devices thawed meanwhile, so that its thread can be joined.
::testing::AssertionResult returns_while_frozen(ControlledDevices& devices, const char* what,
                                                const std::function<void()>& call) {
  std::promise<void> done;
  auto returned = done.get_future();
  std::thread thread([&] {
    call();
    done.set_value();
  });
  const bool in_time = returned.wait_for(5s) == std::future_status::ready;
  if (!in_time) devices.freeze(false);
  thread.join();
  if (in_time) return ::testing::AssertionSuccess();
  devices.freeze(true);
  return ::testing::AssertionFailure() << what << " waited for the frozen sound server";
}

// Waits (a limit only a hang reaches) until a stream of that direction, opened under
// `name`, is open and no other is.
bool kept_open_on(ControlledDevices& devices, bool input, const std::string& name) {
  auto settled = [&] {
    const auto opened = devices.opened(input);
    auto open = [](const auto& o) { return !o->closed.load(); };
    return std::count_if(opened.begin(), opened.end(), open) == 1 &&
           std::any_of(opened.begin(), opened.end(), [&](const auto& o) { return open(o) && o->name == name; });
  };
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!settled() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  return settled();
}

// The sound server stands still while the watch tries to open the streams it could not
// open before: no call of the hub waits for it. Once it goes on, the streams open on the
// devices chosen meanwhile.
TEST(HubStreamWatch, NoCallWaitsForASoundServerThatStandsStill) {
  auto devices = std::make_shared<ControlledDevices>();
  auto created = VoiceHub::create([](const HubEvent&) {}, devices);
  ASSERT_TRUE(created) << created.error();
  auto hub = *created;
  devices->refuse(true);
  hub->set_enabled(true);
  hub->set_vox(0.1f);
  devices->freeze(true);
  ASSERT_TRUE(devices->wait_held_opens(1)) << "the watch never tried while frozen";

  struct Call {
    const char* what;
    std::function<void()> call;
  };
  const Call calls[] = {
      {"power-off", [&] { hub->set_enabled(false); }},
      {"power-on", [&] { hub->set_enabled(true); }},
      {"a push-to-talk press", [&] { hub->set_ptt(true); }},
      {"a push-to-talk release", [&] { hub->set_ptt(false); }},
      {"a device change", [&] { hub->set_devices("Headset Mic", "Headset", true, true, false); }},
      {"VOX off", [&] { hub->set_vox(std::nullopt); }},
      {"VOX on", [&] { hub->set_vox(0.1f); }},
      {"a channel's connection", [&] { hub->connect_channel("146.520", "ws://127.0.0.1:9", "token"); }},
      {"ensure_capture", [&] { hub->ensure_capture(); }},
      {"ensure_playback", [&] { hub->ensure_playback(); }},
  };
  for (const Call& c : calls) EXPECT_TRUE(returns_while_frozen(*devices, c.what, c.call));

  devices->refuse(false);
  devices->freeze(false);
  // Opens begun before the device change may open first, and are let go of.
  EXPECT_TRUE(kept_open_on(*devices, false, "Headset")) << "the speaker never opened";
  EXPECT_TRUE(kept_open_on(*devices, true, "Headset Mic")) << "the microphone never opened";

  devices->freeze(true);
  EXPECT_TRUE(returns_while_frozen(*devices, "shutdown", [&] { hub->shutdown(); }));
  devices->freeze(false);
  hub.reset();
}

// A push-to-talk press asks for the microphone, whose open waits for the frozen server;
// power-off comes meanwhile. The microphone that opens later is let go of at once, and
// not tried again while the radio is off.
TEST(HubStreamWatch, AMicrophoneThatOpensAfterPowerOffIsLetGo) {
  auto devices = std::make_shared<ControlledDevices>();
  auto created = VoiceHub::create([](const HubEvent&) {}, devices);
  ASSERT_TRUE(created) << created.error();
  auto hub = *created;
  hub->set_enabled(true);
  ASSERT_TRUE(devices->wait_opened(false, 1));
  devices->freeze(true);
  EXPECT_TRUE(returns_while_frozen(*devices, "a push-to-talk press", [&] { hub->set_ptt(true); }));
  ASSERT_TRUE(devices->wait_held_opens(1)) << "the microphone's open never began";
  EXPECT_TRUE(returns_while_frozen(*devices, "power-off", [&] { hub->set_enabled(false); }));
  devices->freeze(false);

  ASSERT_TRUE(devices->wait_opened(true, 1));
  const auto microphone = devices->opened(true).front();
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!microphone->closed.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(microphone->closed.load()) << "the microphone stayed open after power-off";
  watch_streams(hub->shared_for_testing(), HubClock::now() + 1h);
  EXPECT_EQ(devices->tries(true), 1u);
  std::lock_guard lock(hub->shared_for_testing()->devices_mutex);
  EXPECT_FALSE(hub->shared_for_testing()->devices.capture);
}

// The chosen microphone and speaker are there but refuse to open: the station hears and
// speaks on the default devices meanwhile, and on the chosen ones once they open.
TEST(HubStreamWatch, ChosenDevicesThatRefuseToOpenLeaveTheStationOnTheDefaultOnes) {
  auto devices = std::make_shared<ControlledDevices>();
  auto created = VoiceHub::create([](const HubEvent&) {}, devices);
  ASSERT_TRUE(created) << created.error();
  auto hub = *created;
  for (const char* name : {"Headset Mic", "Headset"}) {
    devices->plug(name, "headset");
    devices->refuse_device(name, true);
  }
  hub->set_devices("Headset Mic", "Headset", true, true, false);
  hub->set_enabled(true);
  hub->set_vox(0.1f);
  for (const bool input : {true, false}) {
    SCOPED_TRACE(input ? "microphone" : "speaker");
    ASSERT_TRUE(devices->wait_opened(input, 1)) << "nothing opened";
    EXPECT_EQ(devices->opened(input).back()->device(), "fallback");
  }
  for (const char* name : {"Headset Mic", "Headset"}) devices->refuse_device(name, false);
  for (const bool input : {true, false}) {
    SCOPED_TRACE(input ? "microphone" : "speaker");
    ASSERT_TRUE(devices->wait_opened(input, 2)) << "the chosen device was not tried again";
    EXPECT_EQ(devices->opened(input).back()->device(), "headset");
  }
  hub.reset();
}

}  // namespace
}  // namespace mv::voice
