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
  return run(dialog);
}

}  // namespace corvalen::app
