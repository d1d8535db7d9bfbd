#include "app/file_dialogs.h"

#include <QFileDialog>

namespace corvalen::app {

namespace {

std::optional<std::string> run(QFileDialog& dialog) {
  dialog.setNameFilter(QStringLiteral("Video File (*.avi)"));
  dialog.setDefaultSuffix(QStringLiteral("avi"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front().toStdString();
}

}  // namespace

std::optional<std::string> QtFileDialogs::OpenDialog1(QWidget* owner) {
  QFileDialog dialog(owner);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  return run(dialog);
}

std::optional<std::string> QtFileDialogs::SaveDialog2(QWidget* owner) {
  QFileDialog dialog(owner);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  // The name's extension picks the kind of file; a name without one gets
  // the chosen type's.
  const QStringList types = {QStringLiteral("AVI video (*.avi)"), QStringLiteral("MP4 video (*.mp4)"),
                             QStringLiteral("Matroska video (*.mkv)")};
  const QStringList suffixes = {QStringLiteral("avi"), QStringLiteral("mp4"), QStringLiteral("mkv")};
  dialog.setNameFilters(types);
  dialog.selectNameFilter(types.front());
  dialog.setDefaultSuffix(suffixes.front());
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& type) {
    if (const qsizetype i = types.indexOf(type); i >= 0) dialog.setDefaultSuffix(suffixes[i]);
  });
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front().toStdString();
}

}  // namespace corvalen::app
