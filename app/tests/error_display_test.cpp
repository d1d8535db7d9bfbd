/*
 * Checks two behaviours. The first is the rule that adds a full stop to a message, tested against
 * a table. The second is that an exception escaping an event handler is shown through the error
 * display while event delivery continues.
 */
#include "app/error_display.h"

#include <stdexcept>

#include <QApplication>
#include <QEvent>
#include <QObject>

#include "app/application.h"
#include "app/tests/app_fixture.h"
#include "platform/ui/scripted_messages.h"

namespace corvalen::app {
namespace {

struct FullStopCase {
  const char* text;
  const char* shown;
};

class FullStopRule : public ::testing::TestWithParam<FullStopCase> {};

TEST_P(FullStopRule, IsAddedOnlyAfterACharacterAboveTheFullStop) {
  EXPECT_EQ(with_full_stop(GetParam().text), GetParam().shown);
}

// Endings are compared by character code. "/" is just above "." and gets a stop, while "-", ",",
// ")" and "!" lie below and do not. "?" and digits lie above, so "(x)?" and "100" get one. The
// empty string stays empty, and a multi-byte ending gets one.
INSTANTIATE_TEST_SUITE_P(Table, FullStopRule,
                         ::testing::Values(FullStopCase{"Division by zero", "Division by zero."},
                                           FullStopCase{"Unable to write output file", "Unable to write output file."},
                                           FullStopCase{"Done.", "Done."}, FullStopCase{"Stop!", "Stop!"},
                                           FullStopCase{"", ""}, FullStopCase{"a-", "a-"}, FullStopCase{"a,", "a,"},
                                           FullStopCase{"a )", "a )"}, FullStopCase{"path/", "path/."},
                                           FullStopCase{"100", "100."}, FullStopCase{"(x)?", "(x)?."},
                                           FullStopCase{"\xC3\xBC", "\xC3\xBC."}));

// An object whose event handler lets an error through.
class Faulty : public QObject {
public:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::User) throw std::runtime_error("Unable to write output file");
    return QObject::event(event);
  }
};

TEST_F(AppTest, AnErrorLeavingAnEventHandlerIsShownAndTheProgramGoesOn) {
  auto* application = static_cast<CorvalenApplication*>(QApplication::instance());
  application->set_error_display(&errors);
  Faulty faulty;
  QEvent event(QEvent::User);
  // The error is caught and shown, and the event then counts as unhandled.
  EXPECT_FALSE(QApplication::sendEvent(&faulty, &event));
  QEvent again(QEvent::User);
  // A second failing event checks that delivery goes on after the first.
  QApplication::sendEvent(&faulty, &again);
  // Unset before the fixture's error display is destroyed with the test.
  application->set_error_display(nullptr);
  // The shown text carries the added full stop and an Error icon.
  const MessageRequest expected{"Unable to write output file.", "Corvalen", MessageIcon::Error, MessageButtons::Ok};
  EXPECT_EQ(shown(), (std::vector<MessageRequest>{expected, expected}));
}

}  // namespace
}  // namespace corvalen::app
