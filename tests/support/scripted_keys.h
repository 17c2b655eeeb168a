// A keyboard that plays back a script: key codes, the 0 + scan code pairs
// of extended keys, and a keyboard break at a chosen point. A script that
// runs out acts as a break, so a run that waits for more keys than the test
// gave ends (with status 255) instead of hanging.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "screen/console.h"

namespace tintwell::test_support {

inline constexpr int kBreak = -1;

// Scan codes of a few extended keys.
inline constexpr int kUp = 0x48;
inline constexpr int kF1 = 0x3B;

class ScriptedKeys : public KeySource {
 public:
  ScriptedKeys(std::initializer_list<int> script = {});
  void Add(int code) { script_.push_back(code); }

  bool KeyWaiting() override;
  uint8_t ReadKeyCode() override;
  void WaitForKey() override;
  bool BreakPending() override;
  void DiscardKeys() override;

  size_t remaining() const { return script_.size() - next_; }

 private:
  std::vector<int> script_;
  size_t next_ = 0;
  bool starved_ = false;  // waited with nothing left
};

}  // namespace tintwell::test_support
