#pragma once

#include <QRect>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QWidget;

namespace corvalen::app {

// Controls placed as designed: pixel positions inside the parent.
QGroupBox* group_box(QWidget* parent, const char* caption, QRect place);
QRadioButton* radio_button(QWidget* parent, const char* caption, QRect place);
QCheckBox* check_box(QWidget* parent, const char* caption, QRect place);
QPushButton* push_button(QWidget* parent, const char* caption, QRect place);
QLabel* label(QWidget* parent, const char* caption, int left, int top);
// A caption at `left`, centred on the control's line whatever the font; a
// control after it moves its left edge out of the caption's way.
QLabel* label_for(QWidget* parent, const char* caption, int left, QWidget* control);
QLineEdit* edit(QWidget* parent, const char* text, QRect place);
QComboBox* drop_down_list(QWidget* parent, QRect place);
// A track bar of 0 to 100 at 50, with no tick marks.
QSlider* track_bar(QWidget* parent, QRect place);

// Selects the entry, or none when the index lies outside the list.
void select_entry(QComboBox* list, int index);

}  // namespace corvalen::app
