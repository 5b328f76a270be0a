#include "voice/stream_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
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

  void open_both() {
    std::lock_guard lock(shared->devices_mutex);
    start_capture(shared, shared->devices.capture);
    start_playback(*shared, shared->devices.playback);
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

TEST_F(StreamWatch, AReleasedSlotIsNotReopenedAndABusyLockIsLeftAlone) {
  open_both();
  devices->end_latest(true);
  devices->end_latest(false);
  {
    // Power-off releases the microphone: only the speaker is tried.
    std::lock_guard lock(shared->devices_mutex);
    shared->devices.capture.reset();
  }
  const HubClock::time_point t0 = HubClock::now();
  {
    // Another thread opening streams holds the lock: the look is skipped, not waited for.
    std::lock_guard lock(shared->devices_mutex);
    std::thread([&] { watch_streams(shared, t0); }).join();
  }
  EXPECT_EQ(devices->tries(false), 1u);
  watch_streams(shared, t0);
  EXPECT_EQ(devices->tries(true), 1u);
  EXPECT_EQ(devices->tries(false), 2u);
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
    {
      std::lock_guard lock(shared->devices_mutex);
      start_capture(shared, shared->devices.capture);
    }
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
    if (!ended) EXPECT_EQ(events(), std::vector<bool>{true});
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
  ASSERT_EQ(devices->opened(false).size(), 1u);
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
  ASSERT_GE(devices->tries(false), 1u);
  ASSERT_GE(devices->tries(true), 1u);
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

}  // namespace
}  // namespace mv::voice
