#include "app/hook_state.h"

namespace mv::app {

HookState& hook_state() {
  // Never destroyed: the detached key threads use it until the process is gone.
  static HookState* const state = new HookState;
  return *state;
}

}  // namespace mv::app
