#include "app/file_dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>

namespace corvalen::app {

namespace {

constexpr const char* kSuffix = "avi";

void set_up(QFileDialog& dialog) {
  // Every kind the save writes shows at first; each alone is a choice.
  const QStringList types = {
      QCoreApplication::translate("corvalen::app::QtFileDialogs", "Video File (*.avi *.mp4 *.mkv)"),
      QCoreApplication::translate("corvalen::app::QtFileDialogs", "Video File (*.avi)"),
      QCoreApplication::translate("corvalen::app::QtFileDialogs", "MP4 video (*.mp4)"),
      QCoreApplication::translate("corvalen::app::QtFileDialogs", "Matroska video (*.mkv)")};
  dialog.setNameFilters(types);
  dialog.selectNameFilter(types.front());
  dialog.setDefaultSuffix(QString::fromLatin1(kSuffix));
}

std::optional<std::string> run(QFileDialog& dialog) {
  set_up(dialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front().toStdString();
}

// The toolkit's dialog reads double quotes in the typed name as a list of
// names ("a" "b"), so `say "hi" now` would become `hi`. This one takes the
// typed text as the name it is, whatever characters it holds, "/" aside.
class SaveFileDialog : public QFileDialog {
public:
  explicit SaveFileDialog(QWidget* owner) : QFileDialog(owner) {
    // Only the toolkit's own dialog lets the typed text be read as typed.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptSave);
    setOption(QFileDialog::DontConfirmOverwrite);
    // The name's extension picks the kind of file; a name without one gets
    // the chosen type's.
    const QStringList types = {QCoreApplication::translate("corvalen::app::QtFileDialogs", "AVI video (*.avi)"),
                               QCoreApplication::translate("corvalen::app::QtFileDialogs", "MP4 video (*.mp4)"),
                               QCoreApplication::translate("corvalen::app::QtFileDialogs", "Matroska video (*.mkv)"),
                               QCoreApplication::translate("corvalen::app::QtFileDialogs", "WebM video (*.webm)"),
                               QCoreApplication::translate("corvalen::app::QtFileDialogs", "GIF animation (*.gif)")};
    const QStringList suffixes = {QStringLiteral("avi"), QStringLiteral("mp4"), QStringLiteral("mkv"),
                                  QStringLiteral("webm"), QStringLiteral("gif")};
    setNameFilters(types);
    selectNameFilter(types.front());
    setDefaultSuffix(suffixes.front());
    QObject::connect(this, &QFileDialog::filterSelected, this, [this, types, suffixes](const QString& type) {
      if (const qsizetype i = types.indexOf(type); i >= 0) setDefaultSuffix(suffixes[i]);
    });
  }

  std::optional<QString> chosen;

  void accept() override {
    const auto* typed = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    const QString text = typed ? typed->text() : QString();
    if (!text.contains(QLatin1Char('"'))) {
      QFileDialog::accept();
      if (result() == QDialog::Accepted && !selectedFiles().isEmpty()) chosen = selectedFiles().front();
      return;
    }
    QString path = QDir::isAbsolutePath(text) ? text : directory().absoluteFilePath(text);
    if (QFileInfo(path).isDir()) {
      setDirectory(path);
      return;
    }
    if (!QFileInfo(path).fileName().contains(QLatin1Char('.'))) path += QLatin1Char('.') + defaultSuffix();
    const QFileInfo info(path);
    if (!info.dir().exists()) {
      QMessageBox::warning(this, windowTitle(),
                           QCoreApplication::translate("corvalen::app::QtFileDialogs", "The folder %1 does not exist.")
                               .arg(info.path()));
      return;
    }
    chosen = QDir::cleanPath(info.absoluteFilePath());
    // QFileDialog's own accept would read the quoted name as a list of files.
    QDialog::accept();  // NOLINT(bugprone-parent-virtual-call)
  }
};

}  // namespace

std::optional<std::string> QtFileDialogs::OpenDialog1(QWidget* owner) {
  QFileDialog dialog(owner);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  return run(dialog);
}

std::optional<std::string> QtFileDialogs::SaveDialog2(QWidget* owner, const std::string& folder) {
  SaveFileDialog dialog(owner);
  dialog.setDirectory(QString::fromStdString(folder));
  if (dialog.exec() != QDialog::Accepted || !dialog.chosen) return std::nullopt;
  return dialog.chosen->toStdString();
}

std::optional<settings::GifChoices> QtFileDialogs::GifDialog(QWidget* owner, const settings::GifChoices& current,
                                                             GifEstimate estimate) {
  GifOptionsDialog dialog(owner, current, std::move(estimate));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.choices();
}

std::optional<std::string> QtFileDialogs::FolderDialog(QWidget* owner) {
  const QString folder = QFileDialog::getExistingDirectory(
      owner, QCoreApplication::translate("corvalen::app::QtFileDialogs", "Temporary Directory"), QString(),
      QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
  if (folder.isEmpty()) return std::nullopt;
  return folder.toStdString();
}

}  // namespace corvalen::app
