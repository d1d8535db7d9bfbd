#include "area/record_area.h"

#include <algorithm>

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTimer>

#include "area/form_font.h"
#include "area/recording_control.h"

namespace corvalen::area {

namespace {

constexpr int kPanelHeight = 34;

Qt::WindowFlags flags_for(TForm5::BorderStyle style) {
  const Qt::WindowFlags on_top = Qt::WindowStaysOnTopHint;
  switch (style) {
    case TForm5::BorderStyle::Sizeable:
      return Qt::Window | on_top;
    case TForm5::BorderStyle::Single:
      return Qt::Window | Qt::MSWindowsFixedSizeDialogHint | on_top;
    case TForm5::BorderStyle::ToolWindow:
      return Qt::Tool | on_top;
    case TForm5::BorderStyle::None:
      return Qt::Window | Qt::FramelessWindowHint | on_top;
  }
  return Qt::Window | on_top;
}

QPushButton* panel_button(QWidget* panel, const char* caption, int left, bool enabled) {
  auto* button = new QPushButton(QString::fromLatin1(caption), panel);
  button->setGeometry(left, 8, 75, 17);
  button->setEnabled(enabled);
  return button;
}

}  // namespace

TForm5::TForm5(RecordingControl& control) : QWidget(nullptr, flags_for(BorderStyle::Sizeable)), control_(control) {
  setAttribute(Qt::WA_QuitOnClose, false);
  setFont(designed_font());
  setWindowTitle(QStringLiteral("Recording Area"));
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
  setAutoFillBackground(true);
  build_labels();
  build_panel();
  Timer1 = new QTimer(this);
  Timer1->setInterval(1000);
  move(308, 1);
  resize(290, 265);
  WindowMode = false;  // FormCreate
}

void TForm5::build_labels() {
  const auto label = [this](const char* text, int top, int width) {
    auto* l = new QLabel(QString::fromLatin1(text), this);
    // A face wider than the designed one widens the label rather than cut it.
    l->setGeometry(8, top, std::max(width, l->sizeHint().width()), 13);
    QPalette white = l->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    l->setPalette(white);
    return l;
  };
  Label1 = label("1 .  Move This Window over the area you want to record.", 40, 270);
  Label2 = label("2 .  Adjust Size by stretching the lower left hand corrner.", 56, 262);
  Label3 = label("3 .  Press the Record Button to Start.", 72, 174);
  Label4 = label("4 .  Press the Stop Button to  Fininsh.", 88, 175);
}

void TForm5::build_panel() {
  Panel1 = new QWidget(this);
  QPalette face = Panel1->palette();  // the buttons' face, not the window's black
  face.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
  Panel1->setPalette(face);
  Panel1->setAutoFillBackground(true);
  Button1 = panel_button(Panel1, "Record", 8, true);
  Button2 = panel_button(Panel1, "Pause", 96, false);
  Button3 = panel_button(Panel1, "Stop", 184, false);
}

void TForm5::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Panel1->setGeometry(0, height() - kPanelHeight, width(), kPanelHeight);
}

void TForm5::set_size(int width_px, int height_px) {
  if (border_style_ == BorderStyle::Sizeable) {
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(width_px, height_px);
  } else {
    setFixedSize(width_px, height_px);
  }
}

void TForm5::SetBorderStyle(BorderStyle style) {
  const bool shown = isVisible();
  const QRect place = geometry();
  border_style_ = style;
  setWindowFlags(flags_for(style));  // recreates the native window, hidden
  setGeometry(place);
  set_size(place.width(), place.height());
  if (shown) show();
}

void TForm5::SetWidth(int width_px) {
  set_size(width_px, height());
}

void TForm5::SetHeight(int height_px) {
  set_size(width(), height_px);
}

void TForm5::FormShow() {
  control_.main_window().hide();
}

void TForm5::FormActivate() {
  for (QLabel* label : {Label1, Label2, Label3, Label4}) label->setVisible(true);
}

void TForm5::FormClose() {
  if (Button3->isEnabled()) {
    // A recording runs: closing does what Stop does (added with the
    // recording behaviour of this window).
    return;
  }
  QWidget& main = control_.main_window();
  main.show();
  main.activateWindow();
  control_.wizardnext(false, false);
}

void TForm5::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TForm5::closeEvent(QCloseEvent* event) {
  // The window is only hidden; it lives until the program ends. Hidden
  // first, so that the wizard's steps see it gone.
  event->accept();
  hide();
  FormClose();
}

void TForm5::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

}  // namespace corvalen::area
