// The texts of message boxes go through the installed translation, under the
// context a translation file names them by, with what they say about the
// case filled in after the lookup.
#include <filesystem>
#include <functional>
#include <string>

#include <QAction>
#include <QCoreApplication>
#include <QTranslator>

#include "app/error_display.h"
#include "app/main_window.h"
#include "app/tests/app_fixture.h"

namespace corvalen::app {
namespace {

// Answers every lookup in a context of ours with the text between markers,
// so that a text shown without them did not go through the translation.
class MarkingTranslator : public QTranslator {
public:
  QString translate(const char* context, const char* source, const char* /*disambiguation*/, int /*n*/) const override {
    if (!QByteArray(context).startsWith("corvalen::")) return {};
    return QStringLiteral("<<%1>>").arg(QString::fromUtf8(source));
  }
  bool isEmpty() const override { return false; }
};

class TranslatedMessages : public AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    QCoreApplication::installTranslator(&marks_);
  }
  void TearDown() override { QCoreApplication::removeTranslator(&marks_); }

private:
  MarkingTranslator marks_;
};

TEST_F(TranslatedMessages, AreLookedUpBeforeTheirPartsAreFilledIn) {
  struct Case {
    const char* what;
    std::function<void()> act;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"About", [&] { form().About1->trigger(); }, "<<Build Version 1.0.0.58>>"},
      {"a guide that is not there",
       [&] {
         std::filesystem::remove(user_guide);
         form().ContentsandIndex1->trigger();
       },
       "<<The user guide is not installed: there is no file " + user_guide.string() + ".>>"},
      {"an exception's text", [&] { errors.show("Unable to write output file"); }, "<<Unable to write output file>>."},
      {"an exception without one", [&] { run_guarded(errors, [] { throw 1; }); }, "<<Unknown error>>."},
  };
  for (const Case& c : cases) {
    messages.clear();
    c.act();
    ASSERT_EQ(shown().size(), 1u) << c.what;
    EXPECT_EQ(shown()[0].text, c.shown) << c.what;
  }
}

}  // namespace
}  // namespace corvalen::app
