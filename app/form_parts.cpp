/*
 * Creates Qt controls parented to the given widget, so the parent owns and deletes them. It also
 * lays out form rows and right-aligned button rows, widens line edits to fit a given text, and
 * selects combo entries with a range check.
 */
#include "app/form_parts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionFrame>

namespace corvalen::app {

QGroupBox* group_box(QWidget* parent, const QString& caption) {
  return new QGroupBox(caption, parent);
}

QRadioButton* radio_button(QWidget* parent, const QString& caption) {
  return new QRadioButton(caption, parent);
}

QCheckBox* check_box(QWidget* parent, const QString& caption) {
  return new QCheckBox(caption, parent);
}

QPushButton* push_button(QWidget* parent, const QString& caption) {
  return new QPushButton(caption, parent);
}

QLineEdit* edit(QWidget* parent, const QString& text) {
  return new QLineEdit(text, parent);
}

QComboBox* drop_down_list(QWidget* parent) {
  auto* list = new QComboBox(parent);
  // Wide enough for its longest entry: a compressor's name is its only description.
  list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  return list;
}

QSlider* track_bar(QWidget* parent) {
  auto* bar = new QSlider(Qt::Horizontal, parent);
  bar->setRange(0, 100);
  bar->setValue(50);
  bar->setTickPosition(QSlider::NoTicks);
  return bar;
}

QLabel* add_row(QGridLayout* grid, const QString& caption, QWidget* control) {
  // Created without a parent; adding it to the grid gives it the grid's widget as parent.
  auto* label = new QLabel(caption);
  label->setBuddy(control);
  // Each call puts its pair on a new row below the rows already in use.
  const int row = grid->rowCount();
  grid->addWidget(label, row, 0);
  grid->addWidget(control, row, 1);
  return label;
}

QBoxLayout* button_row(std::initializer_list<QWidget*> buttons) {
  auto* row = new QHBoxLayout;
  // The stretch comes first and takes all spare width, which pushes the buttons to the right end.
  row->addStretch(1);
  for (QWidget* button : buttons) row->addWidget(button);
  return row;
}

void fit_text(QLineEdit* field, const QString& widest_text) {
  QStyleOptionFrame option;
  option.initFrom(field);
  const QSize text(field->fontMetrics().horizontalAdvance(widest_text), field->fontMetrics().height());
  // The style adds its frame and padding around the measured text size, as a line edit of that
  // text would need.
  const QSize needed = field->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, field);
  // The text margins of the edit itself come on top of the frame's.
  field->setMinimumWidth(needed.width() + field->textMargins().left() + field->textMargins().right() + 4);
}

void select_entry(QComboBox* list, int index) {
  // An index outside the list, negative or past the end, selects -1, which is no entry: index 3 in
  // a list of two clears the selection.
  list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}

}  // namespace corvalen::app
