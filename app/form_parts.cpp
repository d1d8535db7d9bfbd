#include "app/form_parts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

namespace corvalen::app {

namespace {

template <class Control>
Control* placed(QWidget* parent, const char* caption, QRect place) {
  auto* control = new Control(QString::fromLatin1(caption), parent);
  control->setGeometry(place);
  return control;
}

// A caption wider than its designed box (the face here may be wider than the
// one it was designed with) widens the box rather than being cut.
template <class Control>
Control* fitted(QWidget* parent, const char* caption, QRect place) {
  Control* control = placed<Control>(parent, caption, place);
  const int needed_px = control->sizeHint().width();
  if (needed_px > place.width()) control->resize(needed_px, place.height());
  return control;
}

}  // namespace

QGroupBox* group_box(QWidget* parent, const char* caption, QRect place) {
  return placed<QGroupBox>(parent, caption, place);
}

QRadioButton* radio_button(QWidget* parent, const char* caption, QRect place) {
  return fitted<QRadioButton>(parent, caption, place);
}

QCheckBox* check_box(QWidget* parent, const char* caption, QRect place) {
  return fitted<QCheckBox>(parent, caption, place);
}

QPushButton* push_button(QWidget* parent, const char* caption, QRect place) {
  return placed<QPushButton>(parent, caption, place);
}

QLabel* label(QWidget* parent, const char* caption, int left, int top) {
  auto* l = new QLabel(QString::fromLatin1(caption), parent);
  l->move(left, top);
  l->adjustSize();
  return l;
}

QLabel* label_for(QWidget* parent, const char* caption, int left, QWidget* control) {
  QLabel* l = label(parent, caption, left, 0);
  const QRect line = control->geometry();
  l->move(left, line.top() + (line.height() - l->height()) / 2);
  // A face wider than the designed one would run the caption into the
  // control after it: the control gives way, keeping its right edge.
  constexpr int kGap = 4;
  const int free_from = l->geometry().right() + 1 + kGap;
  if (line.left() > left && line.left() < free_from) {
    control->setGeometry(QRect(QPoint(free_from, line.top()), line.bottomRight()));
  }
  return l;
}

QLineEdit* edit(QWidget* parent, const char* text, QRect place) {
  return placed<QLineEdit>(parent, text, place);
}

QComboBox* drop_down_list(QWidget* parent, QRect place) {
  auto* list = new QComboBox(parent);
  list->setGeometry(place);
  return list;
}

QSlider* track_bar(QWidget* parent, QRect place) {
  auto* bar = new QSlider(Qt::Horizontal, parent);
  bar->setGeometry(place);
  bar->setRange(0, 100);
  bar->setValue(50);
  bar->setTickPosition(QSlider::NoTicks);
  return bar;
}

void select_entry(QComboBox* list, int index) {
  list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}

}  // namespace corvalen::app
