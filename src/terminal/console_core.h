// What the Unix terminal and the Windows console share: the queue of key
// codes, the rule of which keys act while the window is too small, and
// when the last screen is left as plain text. A host only shows frames and
// turns its raw input into key codes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "screen/console.h"

namespace tintwell {

// Key codes waiting to be read, a ring. An extended key's 0 and scan code
// go in together or not at all.
struct KeyQueue {
  uint8_t codes[256] = {};
  size_t head = 0;
  size_t count = 0;
};

inline size_t Room(const KeyQueue& queue) {
  return sizeof queue.codes - queue.count;
}
// A full queue drops the code.
void PushKey(KeyQueue& queue, uint8_t code);
void PushExtendedKey(KeyQueue& queue, uint8_t scan);
uint8_t PeekKey(const KeyQueue& queue);  // 0 when none waits
uint8_t PopKey(KeyQueue& queue);         // 0 when none waits
void ClearKeys(KeyQueue& queue);

// The program's word on which key codes end a run at once.
using QuitKeyRule = bool (*)(uint8_t code);

// What each host does for the core.
class ConsoleHost {
 public:
  // Moves the keys that wait into the queue, never blocking; anew: the
  // queue was empty, so input may have come since the host last looked.
  virtual void TakeKeys(KeyQueue& queue, bool anew) = 0;
  virtual bool BreakPending() = 0;
  virtual bool NoticeShown() = 0;  // the window shows the too-small notice
  virtual void ShowFrame() = 0;
  // Blocks until input or a break may have come.
  virtual void AwaitInput() = 0;
  virtual void DiscardInput() = 0;

 protected:
  ~ConsoleHost() = default;
};

// Keys from a host. Shows the frame whenever it waits, and only then, so a
// redraw never flickers. While the window is too small for the frame, only
// the quit keys and the break act: every other key is read and dropped.
class ConsoleKeys final : public KeySource {
 public:
  ConsoleKeys(ConsoleHost& host, KeyQueue& queue, QuitKeyRule isQuitKey)
      : host_(host), queue_(queue), isQuitKey_(isQuitKey) {}
  bool KeyWaiting() override;
  uint8_t ReadKeyCode() override;
  void WaitForKey() override;
  bool BreakPending() override;
  void DiscardKeys() override;

 private:
  void DropHiddenKeys();
  ConsoleHost& host_;
  KeyQueue& queue_;
  QuitKeyRule isQuitKey_;
  bool scanNext_ = false;  // the last code read was 0: its scan code follows
};

// Whether a window shows the frame: the full width, and the rows it needs.
bool FrameFits(int width, int height, const Console& console);

// Whether the last screen goes out as plain text: where the frame does not
// fit, unless it is on the window already and only rows are missing, which
// then come in at the window's foot.
bool LastScreenAsText(int width, int height, const Console& console, bool frameShown);

}  // namespace tintwell
