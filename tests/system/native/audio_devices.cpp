// The device layer and the voice engine's streams against a real sound server.
// tests/system/test_audio_devices.py runs this with a private PulseAudio server as the
// default ALSA device; on its own it uses whatever the machine's default device is.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/audio_io.h"
#include "platform/livekit/ffi_client.h"
#include "voice/capture.h"
#include "voice/devices.h"
#include "voice/hub_shared.h"
#include "voice/render.h"
#include "voice/stream_watch.h"

#include "support/thread_names.h"

namespace mv::voice {
namespace {

using namespace std::chrono_literals;

using test::has_thread;
using test::thread_gone_soon;

// Runs pactl against the same server (PULSE_SERVER is in the environment); its output.
std::string pactl(const std::string& args) {
  std::string out;
  if (FILE* pipe = popen(("pactl " + args + " 2>/dev/null").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

class AudioDevices : public ::testing::Test {};

TEST_F(AudioDevices, ListsBothDirectionsWithTheDefaults) {
  const auto inputs = list_input_devices();
  const auto outputs = list_output_devices();
  ASSERT_FALSE(inputs.empty());
  ASSERT_FALSE(outputs.empty());
  auto mic = find_device(std::nullopt, true);
  auto speaker = find_device(std::nullopt, false);
  ASSERT_TRUE(mic && speaker);
  EXPECT_NE(std::find(inputs.begin(), inputs.end(), device_name(*mic)), inputs.end());
  EXPECT_NE(std::find(outputs.begin(), outputs.end(), device_name(*speaker)), outputs.end());
  for (const auto& name : inputs) std::printf("input: %s\n", name.c_str());
  for (const auto& name : outputs) std::printf("output: %s\n", name.c_str());
}

TEST_F(AudioDevices, DefaultConfigurationIsUsableAndDirectionChecked) {
  auto mic = find_device(std::nullopt, true);
  ASSERT_TRUE(mic);
  // Whatever the device's own rate, streams run at the voice engine's 48000 Hz and the
  // server converts.
  auto config = platform::default_config(*mic, platform::AudioDirection::Capture);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->sample_rate, 48000u);
  EXPECT_EQ(config->channels, 1u);
  EXPECT_TRUE(config->format == platform::SampleFormat::F32 || config->format == platform::SampleFormat::I16);
  EXPECT_FALSE(platform::default_config(*mic, platform::AudioDirection::Render));
  auto speakers = find_device(std::nullopt, false);
  ASSERT_TRUE(speakers);
  auto out = platform::default_config(*speakers, platform::AudioDirection::Render);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->sample_rate, 48000u);
  EXPECT_EQ(out->channels, std::min<std::uint16_t>(speakers->channels, 2));
}

TEST_F(AudioDevices, NamedDeviceIsFoundAndAVanishedNameFallsBackToTheDefault) {
  for (bool input : {true, false}) {
    auto fallback = find_device(std::nullopt, input);
    ASSERT_TRUE(fallback);
    const auto names = input ? list_input_devices() : list_output_devices();
    for (const auto& name : names) {
      auto found = find_device(name, input);
      ASSERT_TRUE(found);
      EXPECT_EQ(device_name(*found), name);
    }
    auto gone = find_device(std::string("Headset that was unplugged"), input);
    ASSERT_TRUE(gone);
    EXPECT_EQ(device_name(*gone), device_name(*fallback));
    EXPECT_EQ(gone->id, fallback->id);
  }
}

// The speaker stream is open from power-on to shutdown: the lists must still follow
// the desktop, and a stored name that went away must open the default device.
TEST_F(AudioDevices, ListsFollowTheServerWhileAStreamIsOpen) {
  auto mixer = std::make_shared<SharedMixer>();
  auto far_end = std::make_shared<FarEndQueue>();
  auto speaker = sound_device_backend()->open_playback(std::nullopt, mixer_renderer(mixer, far_end));
  ASSERT_TRUE(speaker) << speaker.error();
  struct Case {
    bool input;
    std::string module;
    std::string name;
  };
  const Case cases[] = {
      {false, R"(module-null-sink sink_name=mv_plugged "sink_properties='device.description=\"Plugged Headset\"'")",
       "Plugged Headset"},
      {true, R"(module-null-source source_name=mv_plugged_mic "description='Plugged Mic'")",
       "Plugged Mic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto listed = [&] {
      const auto names = c.input ? list_input_devices() : list_output_devices();
      return std::count(names.begin(), names.end(), c.name);
    };
    const auto fallback = find_device(std::nullopt, c.input);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(listed(), 0);

    const std::string module = pactl("load-module " + c.module);
    ASSERT_FALSE(module.empty()) << "pactl could not add the device";
    EXPECT_EQ(listed(), 1) << "the next list shows the new device";
    auto found = find_device(c.name, c.input);
    ASSERT_TRUE(found);
    EXPECT_EQ(device_name(*found), c.name);
    EXPECT_NE(found->id, fallback->id);

    pactl("unload-module " + module);
    EXPECT_EQ(listed(), 0) << "the next list no longer shows it";
    auto gone = find_device(c.name, c.input);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->id, fallback->id) << "a vanished name falls back to the default";
  }
  // Opening a vanished name opens the default device.
  auto [sender, receiver] = capture_channel();
  auto mic = sound_device_backend()->open_capture(std::string("Plugged Mic"), std::move(sender));
  ASSERT_TRUE(mic) << mic.error();
  EXPECT_NE((*mic)->stream, nullptr);
  auto other = sound_device_backend()->open_playback(std::string("Plugged Headset"), mixer_renderer(mixer, far_end));
  ASSERT_TRUE(other) << other.error();
  EXPECT_NE((*other)->stream, nullptr);
}

TEST_F(AudioDevices, MicrophoneDeliversChunksUntilReleased) {
  for (auto name : {std::optional<std::string>(), std::optional<std::string>("Headset that was unplugged")}) {
    auto [sender, receiver] = capture_channel();
    auto handle = sound_device_backend()->open_capture(name, std::move(sender));
    ASSERT_TRUE(handle) << handle.error();
    ASSERT_NE((*handle)->stream, nullptr);
    const std::uint32_t rate = (*handle)->sample_rate;
    const std::uint32_t channels = (*handle)->channels;
    // A sound server may take a moment to start a new stream (over a second on a
    // busy machine): the half second is counted from the first chunk.
    auto first = receiver.receive();
    ASSERT_TRUE(first);
    std::size_t samples = 0, chunks = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 500ms) {
      auto chunk = receiver.receive();
      ASSERT_TRUE(chunk);
      samples += chunk->size();
      ++chunks;
      EXPECT_EQ(chunk->size() % channels, 0u);
    }
    EXPECT_GT(chunks, 2u);
    // Roughly real time: at least a fifth of the half second arrived.
    EXPECT_GT(samples, rate * channels / 10);
    handle->reset();
    // The stream held the only sender: the channel closes once it is dropped.
    while (receiver.receive()) {
    }
  }
}

TEST_F(AudioDevices, SpeakerStreamAsksTheFeederForAudio) {
  auto mixer = std::make_shared<SharedMixer>();
  auto far_end = std::make_shared<FarEndQueue>();
  const std::string unplugged = "Speakers that were unplugged";
  auto handle = sound_device_backend()->open_playback(unplugged, mixer_renderer(mixer, far_end));
  ASSERT_TRUE(handle) << handle.error();
  ASSERT_NE((*handle)->stream, nullptr);
  // Every rendered block sends its mono copy to the far end. Without a device asking
  // for more the feeder would stop once the stream's buffer held its target. A sound
  // server may take a moment to start a new stream: wait for that, then count a second.
  auto count_for = [&](std::chrono::milliseconds span) {
    std::size_t blocks = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < span) {
      while (auto block = far_end->try_receive()) {
        EXPECT_EQ(block->size(), 480u);
        ++blocks;
      }
      std::this_thread::sleep_for(5ms);
    }
    return blocks;
  };
  // The first fill (the device's buffer) comes at once,
  // then the sound server takes about a second and a half to start the stream, and
  // as long again after an underrun on a busy machine: wait for three tenths of a
  // second in a row that each take half the real-time rate, then look for a whole
  // second at 60 % of it.
  for (int i = 0, steady = 0; i < 150 && steady < 3; ++i) steady = count_for(100ms) >= 5 ? steady + 1 : 0;
  std::size_t best = 0;
  for (int i = 0; i < 5 && best <= 60; ++i) best = std::max(best, count_for(1000ms));
  EXPECT_GT(best, 60u);
  EXPECT_TRUE(has_thread("mv-voice-out"));
  handle->reset();
  EXPECT_TRUE(thread_gone_soon("mv-voice-out"));
  std::this_thread::sleep_for(50ms);
  far_end->clear();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(far_end->size(), 0u);
}

// A writer that falls behind lets the stream run dry: from then on the stream keeps
// more buffered, a step per underrun, up to a bound; after a quiet spell without running
// dry it gives a step back. The spell is counted on the test's own clock, so a busy
// machine (an underrun of its own now and then) cannot hold the step back for good.
TEST_F(AudioDevices, AnOutputStreamThatRunsDryKeepsMoreForAWhile) {
  auto speaker = find_device(std::nullopt, false);
  ASSERT_TRUE(speaker);
  auto config = platform::default_config(*speaker, platform::AudioDirection::Render);
  ASSERT_TRUE(config);
  auto ahead = std::make_shared<std::atomic<std::int64_t>>(0);  // ns the test's clock runs ahead
  auto clock = [ahead] { return std::chrono::steady_clock::now() + std::chrono::nanoseconds(ahead->load()); };
  auto stream = platform::build_output_stream(*speaker, *config, [](std::size_t) {}, {}, clock);
  ASSERT_TRUE(stream) << stream.error();
  auto& out = **stream;
  const std::size_t at_open = out.target();
  const std::size_t per_ms = config->sample_rate / 1000 * config->channels;
  EXPECT_GT(at_open, 5 * per_ms);
  EXPECT_LE(at_open, 20 * per_ms);
  EXPECT_EQ(out.writable(), at_open);
  ASSERT_TRUE(out.start());
  ASSERT_TRUE(out.write(std::vector<std::int16_t>(at_open)));
  // A new stream may take the server a second and more to start playing.
  for (int i = 0; i < 500 && out.writable() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GT(out.writable(), 0u) << "the stream never started playing";

  // Each pass fills the stream and lets it play out: one underrun each.
  std::vector<std::size_t> targets;
  for (int pass = 0; pass < 12; ++pass) {
    ASSERT_TRUE(out.write(std::vector<std::int16_t>(out.writable())));
    std::this_thread::sleep_for(150ms);
    targets.push_back(out.target());
  }
  EXPECT_GT(targets.front(), at_open);
  EXPECT_TRUE(std::is_sorted(targets.begin(), targets.end()));
  EXPECT_EQ(targets[targets.size() - 2], targets.back()) << "the growth has a bound";
  EXPECT_LE(targets.back(), 50 * per_ms);

  // Kept fed while the test's clock jumps past a quiet spell: a step comes back at the
  // next ask. An underrun of the busy machine in between starts the spell again, so
  // the clock jumps again until a step back is seen.
  bool stepped_back = false;
  for (int jump = 0; jump < 100 && !stepped_back; ++jump) {
    ahead->fetch_add(std::chrono::nanoseconds(31s).count());
    for (int i = 0; i < 100 && !stepped_back; ++i) {
      if (const std::size_t room = out.writable()) {
        ASSERT_TRUE(out.write(std::vector<std::int16_t>(room)));
      }
      std::this_thread::sleep_for(1ms);
      stepped_back = out.target() < targets.back();
    }
  }
  EXPECT_TRUE(stepped_back);
  EXPECT_GT(out.target(), at_open);
}

// Counts what a capture channel delivers, on a thread of its own, until it closes.
class ChunkCounter {
 public:
  explicit ChunkCounter(CaptureReceiver receiver)
      : thread_([this, receiver = std::move(receiver)]() mutable {
          while (auto chunk = receiver.receive()) samples_.fetch_add(chunk->size());
          closed_.store(true);
        }) {}
  ~ChunkCounter() { thread_.join(); }  // the stream holding the sender must be gone first

  std::size_t samples() const { return samples_.load(); }
  bool closed() const { return closed_.load(); }

 private:
  std::atomic<std::size_t> samples_{0};
  std::atomic<bool> closed_{false};
  std::thread thread_;
};

// Waits (up to a limit only a broken stream reaches) until the check holds.
template <typename Check>
bool within(std::chrono::seconds limit, Check check) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Unplugged devices take our streams along to the device the desktop falls back on:
// the microphone keeps delivering and the speaker keeps asking for audio.
TEST_F(AudioDevices, StreamsMoveWhenTheirDeviceIsUnplugged) {
  const std::string sink = pactl(R"(load-module module-null-sink sink_name=mv_headset rate=48000 )"
                                 R"("sink_properties='device.description=\"Headset\"'")");
  const std::string source = pactl(R"(load-module module-sine-source source_name=mv_headset_mic rate=48000 )"
                                   R"("source_properties='device.description=\"Headset Mic\"'")");
  ASSERT_FALSE(sink.empty() || source.empty()) << "pactl could not add the devices";
  auto mixer = std::make_shared<SharedMixer>();
  auto far_end = std::make_shared<FarEndQueue>();
  auto speaker = sound_device_backend()->open_playback(std::string("Headset"), mixer_renderer(mixer, far_end));
  ASSERT_TRUE(speaker) << speaker.error();
  auto [sender, receiver] = capture_channel();
  auto mic = sound_device_backend()->open_capture(std::string("Headset Mic"), std::move(sender));
  ASSERT_TRUE(mic) << mic.error();
  ChunkCounter chunks(std::move(receiver));
  ASSERT_EQ(find_device(std::string("Headset"), false)->id, "mv_headset") << "opened on another device";
  ASSERT_EQ(find_device(std::string("Headset Mic"), true)->id, "mv_headset_mic") << "opened on another device";

  std::atomic<std::size_t> blocks{0};
  auto count_blocks = [&] {
    while (far_end->try_receive()) blocks.fetch_add(1);
    return blocks.load();
  };
  ASSERT_TRUE(within(30s, [&] { return chunks.samples() > 4800 && count_blocks() > 10; })) << "never started";
  EXPECT_EQ((*speaker)->stream->device_id(), "mv_headset");
  EXPECT_EQ((*mic)->stream->device_id(), "mv_headset_mic");
  pactl("unload-module " + sink);
  pactl("unload-module " + source);
  // Each stream names the device it was moved to.
  EXPECT_TRUE(within(30s, [&] { return (*speaker)->stream->device_id() == find_device(std::nullopt, false)->id; }));
  EXPECT_TRUE(within(30s, [&] { return (*mic)->stream->device_id() == find_device(std::nullopt, true)->id; }));
  // A second's worth more on the devices that took over, however long the move takes.
  const std::size_t samples_then = chunks.samples();
  const std::size_t blocks_then = count_blocks();
  EXPECT_TRUE(within(30s, [&] { return chunks.samples() > samples_then + 48000; }))
      << "the microphone stopped delivering";
  EXPECT_TRUE(within(30s, [&] { return count_blocks() > blocks_then + 100; })) << "the speaker stopped asking";
  EXPECT_FALSE((*mic)->stream->failed());
  EXPECT_FALSE((*speaker)->stream->failed());
  EXPECT_FALSE(chunks.closed());
  mic->reset();
}

// A server whose only devices are the test's own: the speaker "Only Speaker" and the
// microphone "Only Mic" (a tone), which the test unplugs.
class OnlyDevices : public AudioDevices {
 protected:
  void SetUp() override {
    if (!pactl("list short sinks").empty() || !pactl("list short sources").empty())
      GTEST_SKIP() << "needs a sound server without devices (test_audio_devices.py starts one)";
    sink = pactl(R"(load-module module-null-sink sink_name=mv_only rate=48000 )"
                 R"("sink_properties='device.description=\"Only Speaker\"'")");
    source = pactl(R"(load-module module-sine-source source_name=mv_only_mic rate=48000 )"
                   R"("source_properties='device.description=\"Only Mic\"'")");
    ASSERT_FALSE(sink.empty() || source.empty()) << "pactl could not add the devices";
    auto [sender, receiver] = capture_channel();
    auto opened = sound_device_backend()->open_capture(std::string("Only Mic"), std::move(sender));
    ASSERT_TRUE(opened) << opened.error();
    mic = std::move(*opened);
    chunks = std::make_unique<ChunkCounter>(std::move(receiver));
    ASSERT_TRUE(within(30s, [&] { return chunks->samples() > 0; })) << "the microphone never started";
  }

  void TearDown() override {
    mic.reset();  // lets the counter's channel close
    chunks.reset();
  }

  std::string sink, source;  // the modules
  std::unique_ptr<CaptureHandle> mic;
  std::unique_ptr<ChunkCounter> chunks;
};

// A stream whose device goes with no other to move to is ended by the server: the
// layer says so once (failed(), the error callback), and the microphone's capture
// channel closes, which ends a capture thread.
TEST_F(OnlyDevices, AStreamWithNowhereToMoveEndsAndSaysSo) {
  struct Reports {
    std::mutex mutex;
    std::vector<std::string> texts;
  };
  auto reports = std::make_shared<Reports>();
  auto report = [reports](std::string_view text) {
    std::lock_guard lock(reports->mutex);  // a test's callback; the radio's never locks
    reports->texts.emplace_back(text);
  };
  auto speaker = find_device(std::string("Only Speaker"), false);
  ASSERT_TRUE(speaker && device_name(*speaker) == "Only Speaker");
  auto config = platform::default_config(*speaker, platform::AudioDirection::Render);
  ASSERT_TRUE(config);
  auto out = platform::build_output_stream(*speaker, *config, [](std::size_t) {}, report);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE((*out)->start());
  EXPECT_FALSE((*out)->failed());
  EXPECT_FALSE(mic->stream->failed());

  pactl("unload-module " + sink);
  pactl("unload-module " + source);
  EXPECT_TRUE(within(30s, [&] { return (*out)->failed(); })) << "the speaker stream never said it ended";
  EXPECT_TRUE(within(30s, [&] { return chunks->closed(); })) << "the capture channel stayed open";
  EXPECT_TRUE(mic->stream->failed());
  EXPECT_EQ((*out)->device_id(), "") << "an ended stream runs on no device";
  EXPECT_EQ((*out)->writable(), 0u);
  EXPECT_FALSE((*out)->write(std::vector<std::int16_t>(480)));
  std::lock_guard lock(reports->mutex);
  ASSERT_EQ(reports->texts.size(), 1u);
  EXPECT_FALSE(reports->texts[0].empty());
  std::printf("ended: %s\n", reports->texts[0].c_str());
}

// The only microphone goes while a speaker stays: the server would move the capture
// stream to the speaker's monitor, where the radio would hear itself (and VOX key on
// what it receives). The stream ends instead, as if there were nowhere to move.
TEST_F(OnlyDevices, AMicrophoneLeftWithOnlyASpeakersMonitorEnds) {
  pactl("unload-module " + source);
  EXPECT_TRUE(within(30s, [&] { return chunks->closed(); })) << "the capture channel stayed open";
  EXPECT_TRUE(mic->stream->failed());
  EXPECT_FALSE(find_device(std::nullopt, true)) << "a monitor counts as a microphone";
}

// A sound server that stands still (SIGSTOP; its pid in MV_SOUND_SERVER_PID) answers
// nothing: the device lists, read on the window's thread, give up within their half
// second, whether they must connect anew or use the connection of an open stream, and
// open streams close at once. The server goes on at the end of each test.
class FrozenServer : public AudioDevices {
 protected:
  void SetUp() override {
    const char* pid = std::getenv("MV_SOUND_SERVER_PID");
    if (pid == nullptr) GTEST_SKIP() << "needs MV_SOUND_SERVER_PID (test_audio_devices.py gives it)";
    server = static_cast<pid_t>(std::stol(pid));
  }
  void TearDown() override { thaw(); }

  void freeze() { ASSERT_EQ(kill(server, SIGSTOP), 0); }
  void thaw() {
    if (server > 0) kill(server, SIGCONT);
  }

  // Milliseconds a call took.
  template <typename Call>
  static double timed(Call call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }

  pid_t server = 0;
};

// What the lists' half second allows for a busy machine: a list that waits for the server
// takes about 30 s per request.
constexpr double kListGivesUpMs = 5000;

TEST_F(FrozenServer, DeviceListsGiveUpInsteadOfWaitingForIt) {
  for (const bool stream_open : {false, true}) {
    SCOPED_TRACE(stream_open ? "a stream open" : "no stream open");
    std::unique_ptr<PlaybackHandle> speaker;
    if (stream_open) {
      auto opened = sound_device_backend()->open_playback(
          std::nullopt, mixer_renderer(std::make_shared<SharedMixer>(), std::make_shared<FarEndQueue>()));
      ASSERT_TRUE(opened) << opened.error();
      speaker = std::move(*opened);
    }
    ASSERT_FALSE(list_input_devices().empty());
    freeze();
    std::vector<std::string> inputs, outputs;
    const double input_ms = timed([&] { inputs = list_input_devices(); });
    const double output_ms = timed([&] { outputs = list_output_devices(); });
    std::printf("frozen server, %s: input list %.0f ms, output list %.0f ms\n",
                stream_open ? "a stream open" : "no stream open", input_ms, output_ms);
    EXPECT_LT(input_ms, kListGivesUpMs);
    EXPECT_LT(output_ms, kListGivesUpMs);
    EXPECT_TRUE(inputs.empty());
    EXPECT_TRUE(outputs.empty());
    const double close_ms = timed([&] { speaker.reset(); });
    if (stream_open) std::printf("frozen server: the speaker stream closed in %.1f ms\n", close_ms);
    thaw();
    EXPECT_FALSE(list_input_devices().empty()) << "the lists did not come back with the server";
    EXPECT_FALSE(list_output_devices().empty());
  }
}

TEST_F(FrozenServer, OpenStreamsCloseAtOnce) {
  auto [sender, receiver] = capture_channel();
  auto mic = sound_device_backend()->open_capture(std::nullopt, std::move(sender));
  ASSERT_TRUE(mic) << mic.error();
  ChunkCounter chunks(std::move(receiver));
  auto far_end = std::make_shared<FarEndQueue>();
  auto speaker = sound_device_backend()->open_playback(std::nullopt,
                                                       mixer_renderer(std::make_shared<SharedMixer>(), far_end));
  ASSERT_TRUE(speaker) << speaker.error();
  ASSERT_TRUE(within(30s, [&] { return chunks.samples() > 0 && far_end->size() > 0; })) << "never started";
  freeze();
  const double mic_ms = timed([&] { mic->reset(); });
  const double speaker_ms = timed([&] { speaker->reset(); });
  std::printf("frozen server: the microphone closed in %.1f ms, the speaker in %.1f ms\n", mic_ms, speaker_ms);
  EXPECT_TRUE(within(10s, [&] { return chunks.closed(); })) << "the capture channel stayed open";
}

TEST_F(AudioDevices, CaptureThreadRunsOnTheDeviceAndDrainsTheFarEnd) {
  auto shared = std::make_shared<HubShared>(RuntimeHandle(), [](const HubEvent&) {}, sound_device_backend());
  {
    std::lock_guard lock(shared->devices_mutex);
    shared->devices.capture_watch.asked = true;
  }
  watch_streams(shared, HubClock::now());
  std::unique_ptr<CaptureHandle> slot;
  {
    std::lock_guard lock(shared->devices_mutex);
    slot = std::move(shared->devices.capture);
  }
  ASSERT_NE(slot, nullptr);
  ASSERT_NE(slot->stream, nullptr);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(has_thread("mv-voice-in"));
  for (int i = 0; i < 20; ++i) shared->far_end->try_send(AudioBlock(480, 1000));
  // Drained with the next chunk, once the sound server has started the stream.
  for (int i = 0; i < 1000 && shared->far_end->size() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(shared->far_end->size(), 0u);
  // Releasing the handle closes the stream, whose callback held the only sender.
  slot.reset();
  EXPECT_TRUE(thread_gone_soon("mv-voice-in"));
}

}  // namespace
}  // namespace mv::voice

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Started here, as the hub does, so that the library's own threads are not named
  // after the first voice thread that uses it.
  if (auto ffi = mv::livekit::FfiClient::instance(); !ffi) {
    std::fprintf(stderr, "%s\n", ffi.error().c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
