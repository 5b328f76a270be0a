#pragma once

// What lies under the pointer: the panel's click zones for the current state, in the
// order in which they are tried (the first that contains the point wins).

#include <optional>
#include <vector>

#include "panel/zone.h"

namespace mv::panel {

struct RadioState;

// Every zone present in this state, in hit-test order.
std::vector<HitZone> hit_zones(const RadioState& state);

std::optional<HitZone> hit_test(const RadioState& state, float px, float py);

}  // namespace mv::panel
