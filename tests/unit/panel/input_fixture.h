#pragma once

// A radio state as the window builds it, without a voice hub, on a clock the test drives.
// The input handlers' plain forms change it and return their effects; nothing is applied.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "panel/radio_state.h"

namespace mv::panel::testing {

class InputFixture : public ::testing::Test {
 protected:
  InputFixture() {
    auto [sender, receiver] = make_ui_channel();
    state_ = std::make_unique<RadioState>(make_radio_state(RadioSetup{
        .settings = service::Settings{},
        .profile = "input-test",
        .session_token = std::nullopt,
        .hub = nullptr,
        .ptt_config = nullptr,
        .api = service::ApiClient::create("http://127.0.0.1:9"),
        .ui_sender = std::move(sender),
        .ui_receiver = std::move(receiver),
        .input_devices = {},
        .output_devices = {},
        .clock = [now = now_] { return *now; },
    }));
    state().session_status = SessionStatus::online();
    state().retune_at = std::nullopt;
  }

  // Public: the tests' case tables reach the fixture through these.
 public:
  RadioState& state() { return *state_; }
  Instant now() const { return *now_; }
  void advance(std::chrono::nanoseconds by) { *now_ += by; }
  void store(std::size_t slot, std::uint64_t hz) { state().settings.memories[slot] = service::Memory{hz, std::nullopt}; }
  std::string flash() const { return state_->flash_message ? state_->flash_message->first : std::string(); }

 private:
  std::shared_ptr<Instant> now_ = std::make_shared<Instant>(std::chrono::steady_clock::time_point(std::chrono::hours(1)));
  std::unique_ptr<RadioState> state_;
};

}  // namespace mv::panel::testing
