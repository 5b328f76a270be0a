#pragma once
// A named set of panel snapshots that the picture tests check and `render_panel` writes
// out as PNG files.

#include <string>
#include <vector>

#include "panel/render_radio.h"

namespace mv::panel::testing {

struct Scene {
  std::string name;
  PanelSnapshot snapshot;
};

// The listened frequency of the online scenes, and where the heard station sits.
inline constexpr std::uint64_t kSceneHz = 146'520'000;
inline constexpr std::int64_t kSpeakerOffsetHz = 12'500;

std::vector<Scene> panel_scenes();

// The busiest scene: online, a station speaking, full band scope, a flash line.
PanelSnapshot busiest_snapshot();

}  // namespace mv::panel::testing
