/*
 * Tests the audio pieces. Resampler remixes and resamples interleaved 16-bit frames. Apm processes
 * 10 ms frames in place. AudioSource takes frames and reports each one's outcome through a
 * callback. tone() supplies the signal: a sine of amplitude 8000, copied to every channel. Its
 * offset lets consecutive blocks continue one wave, so state that runs across calls sees a smooth
 * input. Each call returns either a value or an error, and the tests check both sides with valid
 * shapes and with bad counts, zero rates and zero channel counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <vector>

#include "platform/livekit/apm.h"
#include "platform/livekit/audio_source.h"
#include "platform/livekit/resampler.h"

namespace mv::livekit {
namespace {

// Sample i is the sine at time (i + offset) / rate, written to each channel of frame i. For
// example, 480 frames at 48000 Hz make 10 ms.
std::vector<std::int16_t> tone(std::size_t frames, std::uint32_t channels, std::uint32_t rate, double hz,
                               std::size_t offset = 0) {
  std::vector<std::int16_t> out(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto value = static_cast<std::int16_t>(
        8000.0 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i + offset) / rate));
    for (std::uint32_t c = 0; c < channels; ++c) {
      out[i * channels + c] = value;
    }
  }
  return out;
}

// The expected output is dest_rate / 100 frames times dest_channels. 44100×2 → 48000×1 gives 480,
// and 48000×1 → 44100×2 gives 441 × 2 = 882.
TEST(Resampler, ConvertsTenMillisecondFramesToTheRequestedShape) {
  struct Case {
    std::uint32_t rate, channels, dest_rate, dest_channels;
    std::size_t expected;
  };
  const Case cases[] = {
      {44100, 2, 48000, 1, 480}, {48000, 1, 48000, 1, 480}, {16000, 1, 48000, 1, 480},
      {48000, 2, 48000, 1, 480}, {48000, 1, 44100, 2, 882}, {96000, 1, 48000, 1, 480},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + "x" + std::to_string(c.channels) + " -> " + std::to_string(c.dest_rate) +
                 "x" + std::to_string(c.dest_channels));
    auto resampler = Resampler::create();
    ASSERT_TRUE(resampler.has_value()) << resampler.error();
    // rate / 100 frames make one 10 ms piece of input.
    const std::uint32_t frames = c.rate / 100;
    // The filter state runs on: a few frames in a row, each of the same shape.
    for (int block = 0; block < 3; ++block) {
      auto input = tone(frames, c.channels, c.rate, 440.0, static_cast<std::size_t>(block) * frames);
      auto out = (*resampler)->remix_and_resample(input, frames, c.channels, c.rate, c.dest_channels, c.dest_rate);
      ASSERT_TRUE(out.has_value()) << out.error();
      EXPECT_EQ(out->size(), c.expected);
    }
  }
}

// 11025 / 100 = 110 frames, although 10 ms would be 110.25. The output is still 480 samples at
// 48000 Hz.
TEST(Resampler, RatesWithoutWhole10MsPiecesDoNotFail) {
  // floor(rate / 100) frames is slightly short of 10 ms; the library treats the piece as 10 ms.
  for (std::uint32_t rate : {11025u, 22050u, 44100u}) {
    SCOPED_TRACE(rate);
    auto resampler = Resampler::create();
    ASSERT_TRUE(resampler.has_value()) << resampler.error();
    auto input = tone(rate / 100, 1, rate, 440.0);
    auto out = (*resampler)->remix_and_resample(input, rate / 100, 1, rate, 1, 48000);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->size(), 480u);
  }
}

// 441 stereo frames at 44100 Hz per block become 480 mono samples. The first five blocks are
// skipped so the filter settles, and the energy of the last five gives the RMS.
TEST(Resampler, CarriesTheSignalThrough) {
  auto resampler = Resampler::create();
  ASSERT_TRUE(resampler.has_value()) << resampler.error();
  double energy = 0.0;
  for (int block = 0; block < 10; ++block) {
    auto input = tone(441, 2, 44100, 440.0, static_cast<std::size_t>(block) * 441);
    auto out = (*resampler)->remix_and_resample(input, 441, 2, 44100, 1, 48000);
    ASSERT_TRUE(out.has_value()) << out.error();
    if (block >= 5) {
      for (auto s : *out) {
        energy += static_cast<double>(s) * s;
      }
    }
  }
  // Five blocks of 480 samples each, from blocks 5 to 9.
  const double rms = std::sqrt(energy / (5 * 480));
  // A sine of amplitude 8000 has an RMS near 5657.
  EXPECT_GT(rms, 4000.0);
  EXPECT_LT(rms, 7000.0);
}

TEST(Resampler, BadArgumentsAreErrors) {
  auto resampler = Resampler::create();
  ASSERT_TRUE(resampler.has_value()) << resampler.error();
  std::vector<std::int16_t> samples(480, 0);
  struct Case {
    const char* name;
    std::size_t count;
    std::uint32_t frames, channels, rate, dest_channels, dest_rate;
  };
  // The first case passes 480 samples for 240 mono frames. Each other case has one zero in its
  // shape.
  const Case cases[] = {
      {"count does not match", 480, 240, 1, 48000, 1, 48000},
      {"zero channels", 480, 480, 0, 48000, 1, 48000},
      {"zero rate", 480, 480, 1, 0, 1, 48000},
      {"zero destination channels", 480, 480, 1, 48000, 0, 48000},
      {"zero destination rate", 480, 480, 1, 48000, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = (*resampler)
                   ->remix_and_resample(std::span(samples).first(c.count), c.frames, c.channels, c.rate,
                                        c.dest_channels, c.dest_rate);
    EXPECT_FALSE(out.has_value());
  }
}

TEST(Apm, ProcessesTenMillisecondFramesInPlace) {
  // The stream delay is set before any frame. Each near-end 1000 Hz frame follows its far-end 300
  // Hz frame, and the frame keeps its 480 samples after processing in place.
  auto apm = Apm::create(true, true, true, true);
  ASSERT_TRUE(apm.has_value()) << apm.error();
  ASSERT_TRUE((*apm)->set_stream_delay_ms(80).has_value());
  for (int block = 0; block < 20; ++block) {
    auto far = tone(480, 1, 48000, 300.0, static_cast<std::size_t>(block) * 480);
    auto near = tone(480, 1, 48000, 1000.0, static_cast<std::size_t>(block) * 480);
    auto reverse = (*apm)->process_reverse_stream(far, 48000, 1);
    ASSERT_TRUE(reverse.has_value()) << reverse.error();
    auto processed = (*apm)->process_stream(near, 48000, 1);
    ASSERT_TRUE(processed.has_value()) << processed.error();
    EXPECT_EQ(near.size(), 480u);
  }
}

// A constant 4000 fed for 100 blocks, or one second. The last frame's mean must then fall below
// 1000 in magnitude.
TEST(Apm, HighPassFilterRemovesADirectOffset) {
  auto apm = Apm::create(false, false, true, false);
  ASSERT_TRUE(apm.has_value()) << apm.error();
  std::vector<std::int16_t> frame;
  for (int block = 0; block < 100; ++block) {
    frame.assign(480, 4000);
    ASSERT_TRUE((*apm)->process_stream(frame, 48000, 1).has_value());
  }
  double sum = 0.0;
  for (auto s : frame) {
    sum += s;
  }
  EXPECT_LT(std::abs(sum / 480.0), 1000.0);
}

TEST(Apm, FramesThatAreNotTenMillisecondsAreErrors) {
  auto apm = Apm::create(false, false, false, true);
  ASSERT_TRUE(apm.has_value()) << apm.error();
  struct Case {
    const char* name;
    std::size_t count;
    std::uint32_t rate, channels;
  };
  // Each shape must be refused by both directions. 960 samples at 48000 mono is 20 ms. 44110 / 100
  // is not a whole number of frames.
  const Case cases[] = {
      {"short frame", 479, 48000, 1},
      {"20 ms frame", 960, 48000, 1},
      {"stereo count for mono", 960, 48000, 1},
      {"mono count for stereo", 480, 48000, 2},
      {"zero rate", 480, 0, 1},
      {"zero channels", 480, 48000, 0},
      {"rate without whole 10 ms", 441, 44110, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int16_t> frame(c.count, 0);
    EXPECT_FALSE((*apm)->process_stream(frame, c.rate, c.channels).has_value());
    EXPECT_FALSE((*apm)->process_reverse_stream(frame, c.rate, c.channels).has_value());
  }
}

// Five 10 ms frames are captured. Their callbacks may run on another thread, so each result is
// appended under the mutex, and the test waits up to 10 s for all five. An empty optional means
// success.
TEST(AudioSource, CapturesAndCompletesOnTheLibraryThread) {
  auto source = AudioSource::create(48000, 1, 100);
  ASSERT_TRUE(source.has_value()) << source.error();
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<std::string>> results;
  for (int block = 0; block < 5; ++block) {
    auto samples = tone(480, 1, 48000, 440.0, static_cast<std::size_t>(block) * 480);
    (*source)->capture_frame(samples, 48000, 1, [&](std::optional<std::string> error) {
      std::lock_guard lock(mutex);
      results.push_back(std::move(error));
      changed.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return results.size() == 5; }));
  for (const auto& result : results) {
    EXPECT_FALSE(result.has_value()) << *result;
  }
}

// A third argument of 15, a zero rate and zero channels are all refused. 481 samples do not split
// into stereo frames. The callback still runs before capture_frame returns, with an error, because
// called is checked without waiting. An empty frame gets a callback with no error.
TEST(AudioSource, BadArgumentsAreErrors) {
  EXPECT_FALSE(AudioSource::create(48000, 1, 15).has_value());
  EXPECT_FALSE(AudioSource::create(0, 1, 100).has_value());
  EXPECT_FALSE(AudioSource::create(48000, 0, 100).has_value());
  auto source = AudioSource::create(48000, 2, 100);
  ASSERT_TRUE(source.has_value()) << source.error();
  std::vector<std::int16_t> odd(481, 0);
  std::optional<std::string> error;
  bool called = false;
  (*source)->capture_frame(odd, 48000, 2, [&](std::optional<std::string> e) {
    called = true;
    error = std::move(e);
  });
  EXPECT_TRUE(called);
  EXPECT_TRUE(error.has_value());
  called = false;
  (*source)->capture_frame({}, 48000, 2, [&](std::optional<std::string> e) {
    called = true;
    error = std::move(e);
  });
  EXPECT_TRUE(called);
  EXPECT_FALSE(error.has_value());
}

}  // namespace
}  // namespace mv::livekit
