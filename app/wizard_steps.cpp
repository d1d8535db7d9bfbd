#include "app/wizard_steps.h"

namespace corvalen::app {

std::optional<int> WizardSteps::after(int from, Move move) {
  if (from < kChooseType || from > kSave) return std::nullopt;
  switch (move) {
    case Move::Next:
      return from == kSave ? kChooseType : from + 1;
    case Move::Back:
      // Only the area window and the window list have a step to go back
      // to; Save Options and the save have a recording that Back would lose.
      if (from == kAreaOrList || from == kWindowChosen) return from - 1;
      return std::nullopt;
    case Move::Redisplay:
      return from;
    case Move::Resume:
      // Only where no recording is under way or waiting to be saved.
      if (from == kChooseType || from == kSave) return kSaveOptions;
      return std::nullopt;
  }
  return std::nullopt;
}

bool WizardSteps::take(Move move) {
  const std::optional<int> to = after(step_, move);
  if (!to) return false;
  step_ = *to;
  return true;
}

}  // namespace corvalen::app
