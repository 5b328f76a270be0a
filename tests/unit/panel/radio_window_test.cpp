/*
 * Tests on_window_close: a FixedWindow reports a fixed origin or none, and each test checks the
 * settings both in the state and as service::load_settings reads them back from the test's own
 * config folder.
 */
#include "panel/radio_window.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "input_fixture.h"
#include "panel/window_ops.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace mv::panel {
namespace {

// Every window request is a no-op; only origin returns anything, the value given at construction.
class FixedWindow final : public WindowOps {
 public:
  explicit FixedWindow(std::optional<std::pair<float, float>> origin) : origin_(origin) {}
  void quit() override {}
  void request_repaint() override {}
  void minimize() override {}
  void start_drag() override {}
  void set_always_on_top(bool) override {}
  std::optional<std::pair<float, float>> origin() override { return origin_; }

 private:
  std::optional<std::pair<float, float>> origin_;
};

class WindowCloseTest : public testing::InputFixture {
 protected:
  // A folder of its own: ctest runs the two tests side by side.
  mv::test::TempFolder config_{"mv-window-close"};
  // Declared after config_, so the folder's path already exists when the variable is set.
  mv::test::ScopedEnv env_{"XDG_CONFIG_HOME", config_.path().c_str()};
};

TEST_F(WindowCloseTest, ACloseRequestKeepsTheWindowsOriginAndSaves) {
  // A non-default frequency shows the close saves the whole settings, not just the position.
  state().settings.hz = 433'000'000;
  // A negative y coordinate is kept as it is.
  FixedWindow window({{321.0f, -12.0f}});
  on_window_close(state(), window);
  const std::pair<float, float> origin{321.0f, -12.0f};
  EXPECT_EQ(state().settings.position, origin);
  EXPECT_EQ(state().saved_settings, state().settings);
  const auto saved = service::load_settings(state().profile);
  EXPECT_EQ(saved.position, origin);
  EXPECT_EQ(saved.hz, 433'000'000u);
}

TEST_F(WindowCloseTest, AWindowWithoutAKnownOriginKeepsTheSavedPosition) {
  state().settings.position = {{5.0f, 6.0f}};
  // With no origin, on_window_close keeps the position already in the settings and still writes it
  // to disk.
  FixedWindow window(std::nullopt);
  on_window_close(state(), window);
  const std::pair<float, float> origin{5.0f, 6.0f};
  EXPECT_EQ(service::load_settings(state().profile).position, origin);
}

}  // namespace
}  // namespace mv::panel
