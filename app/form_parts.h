#pragma once

#include <initializer_list>

#include <QString>

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QWidget;

namespace corvalen::app {

// Controls made to be placed by a layout: each takes the size its caption and
// font ask for, so that no face or scale cuts it.
QGroupBox* group_box(QWidget* parent, const QString& caption);
QRadioButton* radio_button(QWidget* parent, const QString& caption);
QCheckBox* check_box(QWidget* parent, const QString& caption);
QPushButton* push_button(QWidget* parent, const QString& caption);
QLineEdit* edit(QWidget* parent, const QString& text);
QComboBox* drop_down_list(QWidget* parent);
// A track bar of 0 to 100 at 50, with no tick marks.
QSlider* track_bar(QWidget* parent);

// A caption and its control on one row of a form grid; the caption's
// mnemonic, if any, focuses the control.
QLabel* add_row(QGridLayout* grid, const QString& caption, QWidget* control);
// Buttons at the right end of a row, in the order given.
QBoxLayout* button_row(std::initializer_list<QWidget*> buttons);
// A field as wide as this text needs in its font, so that it is never cut.
void fit_text(QLineEdit* field, const QString& widest_text);

// Selects the entry, or none when the index lies outside the list.
void select_entry(QComboBox* list, int index);

}  // namespace corvalen::app
