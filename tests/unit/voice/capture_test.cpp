#include "voice/capture.h"
#include "voice/dsp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "voice/fake_devices.h"
#include "voice/hub_shared.h"

namespace mv::voice {
namespace {

std::vector<std::int16_t> ramp(std::size_t n, int from = 1) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int16_t>(from + static_cast<int>(i));
  return v;
}

TEST(InputConformer, MonoAt48kPassesWholePiecesUnchanged) {
  InputConformer conformer(48000, 1);
  EXPECT_EQ(conformer.piece_samples(), 480u);
  const auto in = ramp(960);
  std::vector<std::int16_t> out;
  conformer.push(std::span(in).first(700), out);
  EXPECT_EQ(out, std::vector<std::int16_t>(in.begin(), in.begin() + 480));
  EXPECT_EQ(conformer.pending_samples(), 220u);
  out.clear();
  conformer.push(std::span(in).subspan(700, 260), out);
  EXPECT_EQ(out, std::vector<std::int16_t>(in.begin() + 480, in.end()));
  EXPECT_EQ(conformer.pending_samples(), 0u);
}

TEST(InputConformer, PieceIsTenMillisecondsOfDeviceFrames) {
  struct Case {
    std::uint32_t rate, channels;
    std::size_t piece;
  };
  for (const Case c : {Case{48000, 1, 480}, Case{44100, 2, 882}, Case{16000, 1, 160}, Case{22050, 2, 440},
                       Case{100, 1, 1}, Case{99, 1, 0}, Case{48000, 0, 0}}) {
    EXPECT_EQ(InputConformer(c.rate, c.channels).piece_samples(), c.piece) << c.rate << "/" << c.channels;
  }
}

TEST(InputConformer, StereoAt44kWaitsForAWholePieceThenGives480) {
  InputConformer conformer(44100, 2);
  std::vector<std::int16_t> out;
  const std::vector<std::int16_t> piece(882, 1000);
  conformer.push(std::span(piece).first(881), out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(conformer.pending_samples(), 881u);
  conformer.push(std::span(piece).last(1), out);
  EXPECT_EQ(out.size(), 480u);
  EXPECT_EQ(conformer.pending_samples(), 0u);
  // Ten pieces at once: ten blocks.
  out.clear();
  conformer.push(std::vector<std::int16_t>(8820, 1000), out);
  EXPECT_EQ(out.size(), 4800u);
}

// A 1 kHz tone in both channels keeps its level and its pitch through the conversion.
TEST(InputConformer, ConvertedToneKeepsLevelAndPitch) {
  for (auto [rate, channels] : {std::pair{44100u, 2u}, std::pair{48000u, 2u}, std::pair{16000u, 1u}}) {
    InputConformer conformer(rate, channels);
    std::vector<std::int16_t> in;
    for (std::size_t f = 0; f < rate; ++f) {
      const auto s = static_cast<std::int16_t>(
          std::lround(16384.0 * std::sin(2 * 3.141592653589793 * 1000.0 * static_cast<double>(f) / rate)));
      for (std::uint32_t c = 0; c < channels; ++c) in.push_back(s);
    }
    std::vector<std::int16_t> out;
    conformer.push(in, out);
    ASSERT_EQ(out.size(), 48000u) << rate;
    const std::span<const std::int16_t> settled = std::span(out).subspan(4800, 4800);
    EXPECT_NEAR(rms_level(settled), 0.5f / std::sqrt(2.0f), 0.02f) << rate;
    int crossings = 0;
    for (std::size_t i = 1; i < settled.size(); ++i) crossings += (settled[i - 1] < 0) != (settled[i] < 0);
    EXPECT_NEAR(crossings, 200, 2) << rate;  // 1000 Hz over 100 ms
  }
}

TEST(InputConformer, EmptyFormatProducesNothing) {
  InputConformer conformer(48000, 0);
  std::vector<std::int16_t> out;
  conformer.push(ramp(4800), out);
  EXPECT_TRUE(out.empty());
}

TEST(Cleaner, CarriesPartialFramesOverToTheNextChunk) {
  Cleaner cleaner(false, false, false);
  EXPECT_TRUE(cleaner.has_module());
  std::vector<std::int16_t> out;
  cleaner.process(ramp(700), out);
  EXPECT_EQ(out.size(), 480u);
  EXPECT_EQ(cleaner.forward_pending(), 220u);
  cleaner.process(ramp(260), out);
  EXPECT_EQ(out.size(), 960u);
  EXPECT_EQ(cleaner.forward_pending(), 0u);
  cleaner.process(ramp(100), out);
  EXPECT_EQ(out.size(), 960u);
  cleaner.process(ramp(1000), out);
  EXPECT_EQ(out.size(), 1920u);
  EXPECT_EQ(cleaner.forward_pending(), 140u);
}

TEST(Cleaner, ReverseStreamKeepsTheRemainder) {
  Cleaner cleaner(true, true, false);
  cleaner.process_reverse(ramp(300));
  EXPECT_EQ(cleaner.reverse_pending(), 300u);
  cleaner.process_reverse(ramp(700));
  EXPECT_EQ(cleaner.reverse_pending(), 40u);
}

TEST(RmsLevel, IsTheRmsOnTheUnitScaleAndNotANumberForNothing) {
  EXPECT_EQ(rms_level(std::vector<std::int16_t>(480, 0)), 0.0f);
  EXPECT_EQ(rms_level(std::vector<std::int16_t>(480, 16384)), 0.5f);
  EXPECT_EQ(rms_level(std::vector<std::int16_t>(480, -32768)), 1.0f);
  EXPECT_TRUE(std::isnan(rms_level({})));
}

TEST(VoxGate, OpensAtTheThresholdAndHoldsFor600Ms) {
  struct Step {
    double now;
    float level;
    bool open;
  };
  const float threshold = 0.25f;
  double hold_until = 0.0;
  const Step steps[] = {
      {0.0, 0.2f, false},    // below: stays closed
      {10.0, 0.25f, true},   // exactly the threshold opens
      {20.0, 0.0f, true},    // held
      {609.9, 0.0f, true},   // less than 600 ms after the last loud block
      {610.0, 0.0f, false},  // 600 ms after it: closed
      {620.0, 0.3f, true},   // reopens
      {1219.0, 0.1f, true}, {1220.0, 0.1f, false},
  };
  for (const auto& s : steps) EXPECT_EQ(vox_gate_step(hold_until, s.level, threshold, s.now), s.open) << s.now;
}

// The whole capture thread on a hub record: VOX opens once and closes once, the
// level is published, far-end blocks are drained with echo cancellation off.
class VoiceInThread : public ::testing::Test {
 protected:
  void SetUp() override {
    shared = std::make_shared<HubShared>(
        RuntimeHandle(),
        [this](const HubEvent& event) {
          if (auto* t = std::get_if<hub_event::Transmitting>(&event)) {
            std::unique_lock lock(mutex);
            transmitting_events.push_back(t->on);
            if (hold) {
              holding = true;
              held_cv.notify_all();
              held_cv.wait(lock, [this] { return !hold; });
            }
          }
        },
        synthetic_device_backend());
    shared->devices.noise_suppression = false;
    shared->devices.echo_cancellation = false;
    shared->devices.gain_control = false;
    shared->transmit_channel_name = "146.520";
  }

  std::vector<bool> events() {
    std::lock_guard lock(mutex);
    return transmitting_events;
  }

  // The thread that raises the next Transmitting event stays in the callback until
  // let_go(), as a thread held up on a busy machine.
  void hold_next_event() {
    std::lock_guard lock(mutex);
    hold = true;
  }
  // Waits (a limit only a hang reaches) until a thread is held.
  bool wait_held() {
    std::unique_lock lock(mutex);
    return held_cv.wait_for(lock, std::chrono::seconds(10), [this] { return holding; });
  }
  void let_go() {
    {
      std::lock_guard lock(mutex);
      hold = false;
      holding = false;
    }
    held_cv.notify_all();
  }

  // VOX on, with a threshold that a loud tone passes and silence does not.
  void vox_on() {
    std::lock_guard lock(shared->vox_mutex);
    shared->vox = VoxSetting{true, 0.1f};
  }

  float level() {
    std::lock_guard lock(shared->level_mutex);
    return shared->mic_level;
  }
  // Waits (a limit only a hang reaches) until the published level satisfies `check`.
  template <typename Check>
  bool wait_level(Check check) {
    for (int i = 0; i < 10000 && !check(level()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return check(level());
  }

  std::shared_ptr<HubShared> shared;
  std::mutex mutex;
  std::condition_variable held_cv;
  std::vector<bool> transmitting_events;
  bool hold = false;
  bool holding = false;
};

std::vector<std::int16_t> tone(std::size_t n, float amplitude, std::size_t& phase) {
  std::vector<std::int16_t> v(n);
  for (auto& s : v)
    s = static_cast<std::int16_t>(
        std::lround(amplitude * 32767.0 * std::sin(2 * 3.14159265 * 1000.0 * static_cast<double>(phase++) / 48000.0)));
  return v;
}

TEST_F(VoiceInThread, VoxOpensAndClosesOnceAndTheLevelIsPublished) {
  vox_on();
  for (int i = 0; i < 20; ++i) shared->far_end->try_send(AudioBlock(480, 100));
  auto [sender, receiver] = capture_channel();
  std::thread thread(voice_in_thread, std::move(receiver), shared, 48000, 1);

  std::size_t phase = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 30; ++i) {
    sender.send(tone(480, 0.5f, phase));
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (i + 1)));
  }
  // Odd-sized chunks of silence, paced in real time, until well past the hold.
  for (int i = 0; i < 150; ++i) {
    shared->far_end->try_send(AudioBlock(480, 100));
    sender.send(std::vector<std::int16_t>(i % 2 ? 300 : 660, 0));
    std::this_thread::sleep_until(start + std::chrono::milliseconds(300 + 10 * (i + 1)));
  }
  sender.release();
  thread.join();

  EXPECT_EQ(events(), (std::vector<bool>{true, false}));
  EXPECT_FALSE(shared->vox_open.load());
  EXPECT_FALSE(shared->transmitting.load());
  EXPECT_EQ(shared->mic_level, 0.0f);
  EXPECT_EQ(shared->far_end->size(), 0u);
}

// The hub's clock in the test's hands: it stands still until the test moves it, and
// counts the capture thread's reads so that the test knows a look was taken.
class DrivenClock {
 public:
  explicit DrivenClock(HubClock::time_point start) : now_(start) {}

  HubClock::time_point read() {
    std::lock_guard lock(mutex_);
    ++reads_;
    read_cv_.notify_all();
    return now_;
  }
  void set(HubClock::time_point now) {
    std::lock_guard lock(mutex_);
    now_ = now;
  }
  // Waits (a limit only a hang reaches) until the clock has been read `n` more times.
  bool wait_reads(int n) {
    std::unique_lock lock(mutex_);
    const std::uint64_t until = reads_ + static_cast<std::uint64_t>(n);
    return read_cv_.wait_for(lock, std::chrono::seconds(10), [&] { return reads_ >= until; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable read_cv_;
  HubClock::time_point now_;
  std::uint64_t reads_ = 0;
};

// "mv-voice-in" at 48000 Hz mono on a capture channel of the test's; the channel is
// released and the thread joined with the object, also when an assertion ends the test.
struct CaptureThread {
  explicit CaptureThread(std::shared_ptr<HubShared> shared) {
    auto [send, receive] = capture_channel();
    sender = std::move(send);
    thread = std::thread(voice_in_thread, std::move(receive), std::move(shared), 48000, 1);
  }
  ~CaptureThread() {
    sender.release();
    thread.join();
  }
  CaptureSender sender;
  std::thread thread;
};

// Puts the hub on a driven clock that stands one second after the hub's start.
std::shared_ptr<DrivenClock> drive_clock(HubShared& shared) {
  auto clock = std::make_shared<DrivenClock>(shared.hub_start + std::chrono::milliseconds(1000));
  shared.clock_for_testing = [clock] { return clock->read(); };
  return clock;
}

// VOX has opened the gate and then the microphone delivers nothing (a suspended source,
// a frozen sound server): once no block has come for the hang time the gate closes as
// on silence, not a moment before. Push-to-talk keeps its transmission.
TEST_F(VoiceInThread, NoBlockForTheHangTimeClosesTheVoxGate) {
  using std::chrono::milliseconds;
  vox_on();
  for (const bool ptt : {false, true}) {
    SCOPED_TRACE(ptt ? "push-to-talk held" : "VOX alone");
    shared->vox_open.store(false);
    shared->ptt_held.store(false);
    shared->update_transmit();
    {
      std::lock_guard lock(mutex);
      transmitting_events.clear();
    }
    shared->ptt_held.store(ptt);
    shared->update_transmit();
    auto clock = drive_clock(*shared);
    CaptureThread capture(shared);
    CaptureSender& sender = capture.sender;

    std::size_t phase = 0;
    sender.send(tone(480, 0.5f, phase));
    for (int i = 0; i < 10000 && !shared->vox_open.load(); ++i) std::this_thread::sleep_for(milliseconds(1));
    ASSERT_TRUE(shared->vox_open.load()) << "the loud block never opened the gate";

    clock->set(shared->hub_start + milliseconds(1599));
    ASSERT_TRUE(clock->wait_reads(2)) << "the capture thread never looked at the clock again";
    EXPECT_TRUE(shared->vox_open.load()) << "closed before the hang time";

    clock->set(shared->hub_start + milliseconds(1600));
    const std::vector<bool> expected = ptt ? std::vector<bool>{true} : std::vector<bool>{true, false};
    for (int i = 0; i < 10000 && (shared->vox_open.load() || events().size() < expected.size()); ++i)
      std::this_thread::sleep_for(milliseconds(1));
    EXPECT_FALSE(shared->vox_open.load()) << "the gate stayed open without blocks";
    EXPECT_EQ(shared->transmitting.load(), ptt);
    EXPECT_EQ(events(), expected);
  }
}

// VOX has opened the gate, and the capture thread is then held up past the hang time (a
// busy machine) while the microphone goes on with a loud block: the block waiting is
// read before silence is declared. The gate stays open: no key-off and key-on again.
TEST_F(VoiceInThread, AThreadHeldUpReadsTheWaitingBlocksBeforeClosingTheVoxGate) {
  using std::chrono::milliseconds;
  vox_on();
  auto clock = drive_clock(*shared);
  auto [sender, receiver] = capture_channel();
  std::thread thread(voice_in_thread, std::move(receiver), shared, 48000, 1);

  hold_next_event();
  std::size_t phase = 0;
  sender.send(tone(480, 0.5f, phase));
  ASSERT_TRUE(wait_held()) << "the loud block never opened the gate";
  // Held in the key-on for 700 ms, while a softer, still loud block comes.
  sender.send(tone(480, 0.3f, phase));
  clock->set(shared->hub_start + milliseconds(1700));
  let_go();
  EXPECT_TRUE(wait_level([](float level) { return level < 0.28f; })) << "the second block was never measured";
  sender.release();
  thread.join();
  EXPECT_EQ(events(), std::vector<bool>{true});
  EXPECT_TRUE(shared->vox_open.load());
}

// The microphone opens anew while VOX holds the gate open (another device chosen, the
// chosen one back): the new stream's capture thread keeps the hang time. A quiet block
// 100 ms after the last loud one leaves the gate open; one 600 ms after it closes it.
TEST_F(VoiceInThread, AMicrophoneOpenedAnewKeepsTheOpenGatesHangTime) {
  using std::chrono::milliseconds;
  vox_on();
  auto clock = drive_clock(*shared);
  std::size_t phase = 0;
  {
    auto [sender, receiver] = capture_channel();
    std::thread first(voice_in_thread, std::move(receiver), shared, 48000, 1);
    sender.send(tone(480, 0.5f, phase));
    for (int i = 0; i < 10000 && !shared->vox_open.load(); ++i) std::this_thread::sleep_for(milliseconds(1));
    sender.release();  // the stream let go of
    first.join();
  }
  ASSERT_EQ(events(), std::vector<bool>{true});

  clock->set(shared->hub_start + milliseconds(1100));
  CaptureThread second(shared);
  CaptureSender& sender = second.sender;
  const std::vector<std::int16_t> quiet(480, 0);
  sender.send(quiet);
  ASSERT_TRUE(wait_level([](float level) { return level == 0.0f; })) << "the quiet block was never measured";
  EXPECT_TRUE(shared->vox_open.load()) << "closed without the hang time";
  EXPECT_EQ(events(), std::vector<bool>{true});

  clock->set(shared->hub_start + milliseconds(1600));
  sender.send(quiet);
  for (int i = 0; i < 10000 && events().size() < 2; ++i) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_EQ(events(), (std::vector<bool>{true, false}));
  EXPECT_FALSE(shared->vox_open.load());
}

TEST_F(VoiceInThread, VoxOffLeavesTheGateAloneAndMeasures) {
  shared->vox_open.store(true);
  auto [sender, receiver] = capture_channel();
  std::thread thread(voice_in_thread, std::move(receiver), shared, 48000, 1);
  std::size_t phase = 0;
  for (int i = 0; i < 20; ++i) sender.send(tone(480, 0.5f, phase));
  sender.release();
  thread.join();
  EXPECT_TRUE(shared->vox_open.load());
  EXPECT_TRUE(events().empty());
  EXPECT_GT(shared->mic_level, 0.3f);
  EXPECT_LT(shared->mic_level, 0.4f);
}

TEST_F(VoiceInThread, EndsWhenTheChannelClosesBeforeAnyChunk) {
  auto [sender, receiver] = capture_channel();
  std::thread thread(voice_in_thread, std::move(receiver), shared, 44100, 2);
  sender.release();
  thread.join();
  EXPECT_EQ(shared->mic_level, 0.0f);
}

}  // namespace
}  // namespace mv::voice

namespace mv::voice {
namespace {

float stored_level(HubShared& shared) {
  std::lock_guard lock(shared.level_mutex);
  return shared.mic_level;
}

std::vector<std::int16_t> noise(std::size_t n, std::uint32_t& x) {
  std::vector<std::int16_t> v(n);
  for (auto& s : v) {
    x = x * 1664525u + 1013904223u;
    s = static_cast<std::int16_t>(static_cast<std::int32_t>(x >> 16) - 32768) / 4;
  }
  return v;
}

// The cleaner is built for the flags of its config_generation: switching noise
// suppression on changes nothing until the generation moves, and then takes effect at
// the next chunk (steady noise is suppressed).
TEST_F(VoiceInThread, NewConfigGenerationRebuildsTheCleanerWithTheNewFlags) {
  float level[2] = {};
  for (const bool bump : {false, true}) {
    shared->devices.noise_suppression = false;
    shared->mic_level = 0.0f;
    auto [sender, receiver] = capture_channel();
    std::thread thread(voice_in_thread, std::move(receiver), shared, 48000, 1);
    std::uint32_t x = 1;
    sender.send(noise(480, x));
    for (int i = 0; i < 2000 && stored_level(*shared) == 0.0f; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(stored_level(*shared), 0.0f) << "the first block never arrived";
    {
      std::lock_guard lock(shared->devices_mutex);
      shared->devices.noise_suppression = true;
    }
    if (bump) shared->config_generation.fetch_add(1);
    for (int i = 0; i < 200; ++i) sender.send(noise(480, x));
    sender.release();
    thread.join();
    level[bump] = shared->mic_level;
  }
  EXPECT_GT(level[0], 0.05f) << "the flags alone rebuilt the cleaner";
  EXPECT_LT(level[1], level[0] / 2) << "the new generation did not bring noise suppression";
}

}  // namespace
}  // namespace mv::voice
