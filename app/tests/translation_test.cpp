// The texts of message boxes go through the installed translation, under the
// context a translation file names them by, with what they say about the
// case filled in after the lookup.
#include <filesystem>
#include <functional>
#include <string>

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTranslator>

#include "app/error_display.h"
#include "app/gif_options_dialog.h"
#include "app/main_window.h"
#include "app/quick_record.h"
#include "app/tests/app_fixture.h"
#include "area/record_outline.h"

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

// Windows built after the translation is installed show their captions as
// translated, numbers and names filled in after the lookup.
TEST_F(TranslatedMessages, WidgetTextsAreLookedUp) {
  const QuickSavedWindow saved(std::filesystem::path("/tmp/clip.mp4"));
  const GifOptionsDialog gif(nullptr, settings::GifChoices{},
                             [](const settings::GifChoices&) { return std::uint64_t{0}; });
  area::QuickControl control;
  control.show_time(61'000, true);
  const std::vector<std::pair<QString, std::string>> cases = {
      {saved.windowTitle(), "<<Corvalen>>"},
      {saved.findChild<QLabel*>()->text(), "<<Recording saved as /tmp/clip.mp4>>"},
      {saved.ShowInFolder->text(), "<<Show in Folder>>"},
      {gif.windowTitle(), "<<GIF Animation>>"},
      {control.Time->text(), "<<1:01 paused>>"},
      {control.Pause->text(), "<<Resume>>"},
      {control.Stop->text(), "<<Stop>>"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(text.toStdString(), expected);
}

}  // namespace
}  // namespace corvalen::app
