#pragma once

// Building the band scope's rows from the speakers and the hiss.

#include "panel/clock.h"
#include "panel/scope_rows.h"

namespace mv::panel {

struct RadioState;

// Builds one row from the speakers and the hiss, pushes it at the front (keeping at
// most 46) and stamps scope_row_at := now.
void build_scope_row(RadioState& state, Instant now);

}  // namespace mv::panel
