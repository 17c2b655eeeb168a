/*
 * Queues key codes in a ring and serves them to the program. A look or a wait has the host fill
 * the queue, then drops what the too-small notice hides; a read waits first, then pops one code.
 * Two size tests settle how the screen is shown.
 */
#include "terminal/console_core.h"

#include "screen/too_small.h"

namespace tintwell {

void PushKey(KeyQueue& queue, uint8_t code) {
  if (queue.count == sizeof queue.codes) return;
  // Wraps past the end: with head 250 and 10 codes waiting, the new one goes to index 4.
  queue.codes[(queue.head + queue.count) % sizeof queue.codes] = code;
  ++queue.count;
}

void PushExtendedKey(KeyQueue& queue, uint8_t scan) {
  // Checked for both codes at once, as a lone 0 would make the next key pass for a scan code.
  if (Room(queue) < 2) return;
  PushKey(queue, 0);
  PushKey(queue, scan);
}

uint8_t PeekKey(const KeyQueue& queue) {
  return queue.count == 0 ? 0 : queue.codes[queue.head];
}

uint8_t PopKey(KeyQueue& queue) {
  if (queue.count == 0) return 0;
  uint8_t code = queue.codes[queue.head];
  queue.head = (queue.head + 1) % sizeof queue.codes;
  --queue.count;
  return code;
}

void ClearKeys(KeyQueue& queue) {
  queue.head = 0;
  queue.count = 0;
}

void ConsoleKeys::DropHiddenKeys() {
  if (!host_.NoticeShown()) return;
  // Once a 0 has been read, the front code is its scan code and must stay for the reader.
  while (!scanNext_ && queue_.count > 0) {
    uint8_t code = PeekKey(queue_);
    if (isQuitKey_(code)) return;
    PopKey(queue_);
    if (code == 0) PopKey(queue_);  // its scan code with it
  }
}

bool ConsoleKeys::KeyWaiting() {
  host_.TakeKeys(queue_, queue_.count == 0);
  DropHiddenKeys();
  return queue_.count > 0;
}

void ConsoleKeys::WaitForKey() {
  for (;;) {
    host_.TakeKeys(queue_, false);
    DropHiddenKeys();
    if (queue_.count > 0 || host_.BreakPending()) return;
    host_.ShowFrame();
    host_.AwaitInput();
  }
}

uint8_t ConsoleKeys::ReadKeyCode() {
  WaitForKey();
  if (queue_.count == 0) return 0;  // broken off while waiting
  uint8_t code = PopKey(queue_);
  // A 0 that is itself a scan code announces no other.
  scanNext_ = !scanNext_ && code == 0;
  return code;
}

bool ConsoleKeys::BreakPending() {
  return host_.BreakPending();
}

void ConsoleKeys::DiscardKeys() {
  host_.DiscardInput();
  ClearKeys(queue_);
  scanNext_ = false;
}

bool FrameFits(int width, int height, const Console& console) {
  return width >= kColumns && height >= RowsNeeded(console);
}

bool LastScreenAsText(int width, int height, const Console& console, bool frameShown) {
  return width < kColumns || (height < RowsNeeded(console) && !frameShown);
}

}  // namespace tintwell
