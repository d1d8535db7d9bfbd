/*
 * Shows a MessageRequest as a QMessageBox on the GUI thread: show hands show_now to
 * gui_.run_and_wait and returns the answer it sets. When keep_clear's callback yields an area, the
 * box is moved beside it, converting between the X server's device pixels and Qt's logical ones.
 * An OK-only box is then shown without waiting and answered Ok at once; otherwise exec waits for
 * the button.
 */
#include "platform/qt/qt_message_service.h"

#include <cmath>

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QString>

namespace corvalen {

namespace {

QMessageBox::Icon to_qt(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::None: return QMessageBox::NoIcon;
    case MessageIcon::Exclamation: return QMessageBox::Warning;
    // Stop and Error both show as Critical; a value outside the switch falls through to NoIcon.
    case MessageIcon::Stop:
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::Information: return QMessageBox::Information;
  }
  return QMessageBox::NoIcon;
}

// Moves the box beside the area, which is in device pixels as the X server
// counts them; the box is placed in Qt's device-independent ones.
void place_beside(QMessageBox& box, const ScreenRect& area) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const double factor = screen->devicePixelRatio();
  const QPoint origin = screen->geometry().topLeft();
  const QRect logical = screen->geometry();
  const auto device = [&](int length) { return static_cast<int>(std::lround(length * factor)); };
  // The screen's size is scaled to device pixels while its corner is used as it is; at ratio 2, a
  // 1280 x 720 screen at 0,0 becomes 0,0,2560,1440.
  const ScreenRect whole{origin.x(), origin.y(), origin.x() + device(logical.width()),
                         origin.y() + device(logical.height())};
  box.adjustSize();
  // With room for the frame the window manager may draw round it.
  const QSize size = box.sizeHint() + QSize(16, 40);
  const auto place = PlaceOutside({device(size.width()), device(size.height())}, area, whole);
  // With no room beside the area, the box stays where Qt would put it.
  if (!place) return;
  // The device place is turned back into logical pixels relative to the screen's corner; with
  // corner 0,0 and ratio 2, a left of 1600 moves the box to x 800.
  box.move(origin.x() + static_cast<int>(std::lround((place->left - origin.x()) / factor)),
           origin.y() + static_cast<int>(std::lround((place->top - origin.y()) / factor)));
}

}  // namespace

MessageAnswer QtMessageService::show_now(const MessageRequest& request) {
  const bool yes_no = request.buttons == MessageButtons::YesNo;
  const std::optional<ScreenRect> area = clear_area_ ? clear_area_() : std::nullopt;
  auto* box = new QMessageBox(to_qt(request.icon), QString::fromStdString(request.caption),
                              QString::fromStdString(request.text),
                              yes_no ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, nullptr,
                              Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint);
  // The box frees itself when closed, which is what frees a non-waiting notice after show_now has
  // returned.
  box->setAttribute(Qt::WA_DeleteOnClose);
  if (area) place_beside(*box, *area);
  if (area && !yes_no) {
    box->setWindowModality(Qt::NonModal);
    // Setting the modality gives a message box the plain dialog's flags again.
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->show();
    return MessageAnswer::Ok;
  }
  const int answer = box->exec();
  if (!yes_no) return MessageAnswer::Ok;
  return answer == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

MessageAnswer QtMessageService::show(const MessageRequest& request) {
  // Stays No for a question and Ok for a notice if the queued step does not set it.
  MessageAnswer answer = request.buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
  gui_.run_and_wait([&] { answer = show_now(request); });
  return answer;
}

}  // namespace corvalen
