#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QTimer;

namespace corvalen::area {

class RecordingControl;

// The recording-area window: a black window on top of all others that marks
// the area to record and carries the Record, Pause and Stop buttons.
class TForm5 : public QWidget {
  Q_OBJECT

public:
  enum class BorderStyle {
    Sizeable,    //< moved and sized by the user
    Single,      //< moved, not sized
    ToolWindow,  //< thin caption bar, not sized
    None,        //< no frame at all: only the button strip shows
  };

  explicit TForm5(RecordingControl& control);

  BorderStyle borderStyle() const { return border_style_; }
  // Keeps the window's place and size; a shown window stays shown.
  void SetBorderStyle(BorderStyle style);
  void SetWidth(int width_px);
  void SetHeight(int height_px);

  // False in area mode, true in window mode.
  bool WindowMode = false;

  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QWidget* Panel1 = nullptr;
  QPushButton* Button1 = nullptr;  // Record
  QPushButton* Button2 = nullptr;  // Pause
  QPushButton* Button3 = nullptr;  // Stop
  QTimer* Timer1 = nullptr;        // caption blink

  void FormShow();
  void FormActivate();
  void FormClose();

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void build_labels();
  void build_panel();
  void set_size(int width_px, int height_px);

  RecordingControl& control_;
  BorderStyle border_style_ = BorderStyle::Sizeable;
};

}  // namespace corvalen::area
