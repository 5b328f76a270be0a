/*
 * Checks that sample formats map to their short names, and that an endpoint holding no device
 * makes every query fail, with a stream build reporting a non-empty error message.
 */
#include "platform/audio_io.h"

#include <gtest/gtest.h>

namespace mv::platform {
namespace {

TEST(AudioIo, FormatNames) {
  EXPECT_EQ(sample_format_name(SampleFormat::F32), "F32");
  EXPECT_EQ(sample_format_name(SampleFormat::I16), "I16");
  EXPECT_EQ(sample_format_name(SampleFormat::I24), "I24");
  EXPECT_EQ(sample_format_name(SampleFormat::U16), "U16");
  EXPECT_EQ(sample_format_name(SampleFormat::F64), "F64");
}

TEST(AudioIo, AnEndpointWithoutADeviceFailsWithText) {
  const AudioEndpoint nothing;
  EXPECT_FALSE(endpoint_name(nothing));
  EXPECT_FALSE(default_config(nothing, AudioDirection::Capture));
  // The config passed here is an ordinary one, so the missing device alone is what makes the build
  // fail.
  auto stream = build_output_stream(nothing, StreamConfig{48000, 2, SampleFormat::I16}, [](std::size_t) {}, {});
  ASSERT_FALSE(stream);
  EXPECT_FALSE(stream.error().empty());
}

}  // namespace
}  // namespace mv::platform
