/*
 * Plays a list of codes through one index, which reading never moves past a kBreak entry, so a
 * scripted break stays pending unless DiscardKeys drops it.
 */
#include "support/scripted_keys.h"

namespace tintwell::test_support {

ScriptedKeys::ScriptedKeys(std::initializer_list<int> script) : script_(script) {}

bool ScriptedKeys::KeyWaiting() {
  return next_ < script_.size() && script_[next_] != kBreak;
}

uint8_t ScriptedKeys::ReadKeyCode() {
  if (!KeyWaiting()) {
    starved_ = true;
    return 0;
  }
  return static_cast<uint8_t>(script_[next_++]);
}

void ScriptedKeys::WaitForKey() {
  if (next_ >= script_.size()) starved_ = true;
}

bool ScriptedKeys::BreakPending() {
  return starved_ || (next_ < script_.size() && script_[next_] == kBreak);
}

void ScriptedKeys::DiscardKeys() {
  // Skips a scripted break along with the keys.
  next_ = script_.size();
}

}  // namespace tintwell::test_support
