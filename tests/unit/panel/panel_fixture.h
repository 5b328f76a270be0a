/*
 * Tests get a RadioState whose clock reads a shared Instant they move by hand, whose start_job
 * only queues jobs, and whose window handle logs each request. SetUp points XDG_CONFIG_HOME at a
 * temp folder, creates the hub, wires a UI channel and the clock into a RadioSetup, swaps in the
 * queuing start_job, attaches the window and finally calls hold_playback. Tests then step time
 * with advance, read queued job names, and use cues_played, which compares the hub's cue ring
 * against a fresh mixer seeded from cue_seed.
 */
#pragma once

// A radio state on a real voice hub with synthetic devices, a clock the test moves,
// jobs held back instead of started, and a window that records what it is asked.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "panel/radio_state.h"
#include "panel/window_ops.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "voice/cues.h"
#include "voice/fake_devices.h"
#include "voice/hub.h"
#include "voice/hub_shared.h"
#include "voice/mixer.h"

namespace mv::panel::testing {

using namespace std::chrono_literals;

// Logs quit, minimize, drag and topmost changes as strings in call order, counts repaint requests
// separately, and reports window_origin as the origin (nullopt unless a test sets it).
class RecordingWindow : public WindowOps {
 public:
  void quit() override { calls.push_back("quit"); }
  void request_repaint() override { ++repaints; }
  void minimize() override { calls.push_back("minimize"); }
  void start_drag() override { calls.push_back("drag"); }
  void set_always_on_top(bool on) override { calls.push_back(on ? "topmost" : "not-topmost"); }
  std::optional<std::pair<float, float>> origin() override { return window_origin; }

  std::vector<std::string> calls;
  int repaints = 0;
  std::optional<std::pair<float, float>> window_origin;
};

// A job the state asked to start; its body runs only if a test calls it.
struct HeldJob {
  std::string name;
  std::function<void()> body;
};

// Builds an ActiveSpeaker whose identity is always "peer"; by default it is speaking at level 0.
inline voice::ActiveSpeaker speaker(std::string channel, std::uint64_t hz, bool speaking = true, float level = 0.0f) {
  voice::ActiveSpeaker record;
  record.channel = std::move(channel);
  record.identity = "peer";
  record.frequency = hz;
  record.level = level;
  record.speaking = speaking;
  return record;
}

// A memory slot at hz, with no tone unless one is given.
inline service::Memory memory(std::uint64_t hz, std::optional<std::uint8_t> tone = std::nullopt) {
  return service::Memory{hz, tone};
}

class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", config_dir.c_str(), 1);
    // Hub events go to an empty callback; if creation fails, ASSERT_TRUE ends SetUp and prints the
    // error.
    auto created = voice::VoiceHub::create([](const voice::HubEvent&) {}, voice::synthetic_device_backend());
    ASSERT_TRUE(created) << created.error();
    auto [sender, receiver] = make_ui_channel();
    // The clock lambda copies the shared_ptr, so every read sees what advance has written to the
    // same Instant.
    RadioSetup setup{.settings = {},
                     .profile = "test",
                     .session_token = std::nullopt,
                     .hub = *created,
                     .ptt_config = std::make_shared<panel::PttConfig>("CapsLock"),
                     .api = service::ApiClient::create("http://127.0.0.1:9"),
                     .ui_sender = std::move(sender),
                     .ui_receiver = std::move(receiver),
                     .input_devices = {},
                     .output_devices = {},
                     .clock = [time = time] { return *time; }};
    state = std::make_unique<RadioState>(make_radio_state(std::move(setup)));
    // Returning true tells the state the job started, yet the body is only stored, so tests decide
    // when, or whether, it runs.
    state->start_job = [this](const char* name, std::function<void()> body) {
      jobs.push_back({name, std::move(body)});
      return true;
    };
    state->window_handle = window;
    // Runs last because it reaches into state->hub, which exists only once make_radio_state has
    // returned.
    hold_playback();
  }

  void TearDown() override {
    // Drops the RadioState while the hub-facing members, window and clock are still alive.
    state.reset();
  }

  // Puts the radio on the air: a session token and access granted.
  void go_online(std::string token = "session-token") {
    // Sets the token before the status, so an online state never lacks a token.
    state->session_token = std::move(token);
    state->session_status = SessionStatus::online();
  }

  // The state's clock reads this same Instant, so advance(3s) moves "now" for both.
  void advance(std::chrono::nanoseconds step) { *time += step; }
  Instant now() const { return *time; }

  std::vector<std::string> job_names() const {
    std::vector<std::string> names;
    for (const auto& job : jobs) names.push_back(job.name);
    return names;
  }

  // Holds the hub's speaker open without a stream, so played cues stay in the cue
  // ring where the test can read them.
  void hold_playback() {
    auto& shared = *state->hub->shared_for_testing();
    // The device mutex is held while the playback handle is replaced; cue_seed then records the
    // mixer's seed counter so later cues can be counted from it.
    std::lock_guard lock(shared.devices_mutex);
    shared.devices.playback = std::make_unique<voice::PlaybackHandle>();
    cue_seed = shared.mixer->with_lock([](voice::ReceiveMixer& mixer) {
      mixer.cue_ring.clear();
      return mixer.seed_counter;
    });
  }

  // The cues played since the last call, checked sample for sample against what the
  // mixer makes of exactly that sequence.
  ::testing::AssertionResult cues_played(std::vector<voice::CueId> ids) {
    // The expected mixer starts from the seed recorded by the last call and mixes each id in
    // order, so both order and count must match.
    voice::ReceiveMixer expected;
    expected.seed_counter = cue_seed;
    for (const auto id : ids) expected.mix_cue(voice::Cue{id});
    // The copy and the clearing happen under one mixer lock, so a cue cannot slip in between them.
    const voice::ReceiveMixer mixer = state->hub->mixer()->with_lock([](voice::ReceiveMixer& m) {
      voice::ReceiveMixer seen = m;
      m.cue_ring.clear();
      return seen;
    });
    const bool same = expected.cue_ring == mixer.cue_ring && expected.seed_counter == mixer.seed_counter;
    // The reported count is the seed counter's advance since the last call, not the length of the
    // ring.
    const auto played = mixer.seed_counter - cue_seed;
    // Moved on even on failure, so the next check counts only newer cues.
    cue_seed = mixer.seed_counter;
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << played << " cue(s) played, not the " << ids.size() << " expected";
  }

  std::optional<std::string> transmit_channel() { return state->hub->shared_for_testing()->transmit_channel(); }

  mv::test::TempFolder config_folder{"mv-panel-test"};
  const std::filesystem::path& config_dir = config_folder.path();
  mv::test::ScopedEnv xdg{"XDG_CONFIG_HOME"};
  // Points the session bus at a socket path that does not exist.
  mv::test::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/mv-panel-test-bus"};
  // Starts 100 hours after a default Instant, so a test can step back from "now" without going
  // below zero.
  std::shared_ptr<Instant> time = std::make_shared<Instant>(Instant{} + std::chrono::hours(100));
  std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
  std::vector<HeldJob> jobs;
  // Declared after time and window, so it is destroyed before them.
  std::unique_ptr<RadioState> state;
  std::uint64_t cue_seed = 0;
};

}  // namespace mv::panel::testing
