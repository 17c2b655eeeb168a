// The console in a web page: the page queues the keys it is given and
// draws the cells it is shown; the core here keeps the rules.
#pragma once

#include "terminal/console_core.h"

namespace tintwell {

class WebConsoleHost final : public ConsoleHost {
 public:
  explicit WebConsoleHost(const Console& console) : console_(console) {}
  void TakeKeys(KeyQueue& queue, bool anew) override;
  bool BreakPending() override;
  bool NoticeShown() override { return false; }  // the page scales the screen to fit
  void ShowFrame() override;
  void AwaitInput() override;
  void DiscardInput() override;

 private:
  const Console& console_;
};

// Draws the model's cells in the page now.
void ShowOnPage(const Console& console);
// Forgets a break the page reported, before a run starts.
void ClearPageBreak();

}  // namespace tintwell
