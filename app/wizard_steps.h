#pragma once

#include <optional>

namespace corvalen::app {

// The wizard's steps and the moves between them: every change of the step
// goes through here, so that no caller can leave it on a step that has no
// page (below 0 or past 4) or jump over what a step must do first.
class WizardSteps {
public:
  enum class Move {
    Next,       //< Next, Stop or Restart: one step on, the last wrapping to 0
    Back,       //< Back, or closing the area window before Record
    Redisplay,  //< the step's actions again (an option panel closed, a save to try again)
    Resume,     //< a recording that is already there goes to Save Options
  };

  static constexpr int kChooseType = 0;
  static constexpr int kAreaOrList = 1;
  static constexpr int kWindowChosen = 2;
  static constexpr int kSaveOptions = 3;
  static constexpr int kSave = 4;

  // The step `move` leads to from `from`, or nothing where that step does not
  // allow it.
  static std::optional<int> after(int from, Move move);

  int step() const { return step_; }
  // Takes the move and tells whether it was allowed; a refused move leaves
  // the step as it was.
  bool take(Move move);

private:
  int step_ = kChooseType;
};

}  // namespace corvalen::app
