#include "platform/qt/qt_message_service.h"

#include <QMessageBox>
#include <QString>

namespace corvalen {

namespace {

QMessageBox::Icon to_qt(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::None: return QMessageBox::NoIcon;
    case MessageIcon::Exclamation: return QMessageBox::Warning;
    case MessageIcon::Stop:
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::Information: return QMessageBox::Information;
  }
  return QMessageBox::NoIcon;
}

MessageAnswer show_now(const MessageRequest& request) {
  const bool yes_no = request.buttons == MessageButtons::YesNo;
  QMessageBox box(to_qt(request.icon), QString::fromStdString(request.caption),
                  QString::fromStdString(request.text),
                  yes_no ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok);
  const int answer = box.exec();
  if (!yes_no) return MessageAnswer::Ok;
  return answer == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

}  // namespace

MessageAnswer QtMessageService::show(const MessageRequest& request) {
  MessageAnswer answer = request.buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
  gui_.run_and_wait([&] { answer = show_now(request); });
  return answer;
}

}  // namespace corvalen
