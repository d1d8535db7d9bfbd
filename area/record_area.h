#pragma once

#include <array>
#include <optional>

#include <QRect>
#include <QString>
#include <QWidget>

#include "area/frame_geometry.h"

class QLabel;
class QPushButton;
class QTimer;

namespace corvalen::area {

class LiveStatus;
class RecordingControl;

// Between the widgets' rectangles and the engine's, at the widgets' edge.
QRect to_qrect(const ScreenRect& r);
ScreenRect to_screen_rect(const QRect& r);

// The capture rectangle for a frame window with these outer bounds, at a
// scale of one device pixel per device-independent one. Empty or inverted
// when the window is 20 pixels wide or less, or 80 high or less.
ScreenRect AreaCaptureRect(const QRect& outer_bounds);

// The boundary between the widgets' device-independent pixels and the device
// pixels of the X server and the capture, for a widget on its screen.
DeviceScale DeviceScaleOf(const QWidget& widget);

// The scale of the monitor that shows the X server's pixel (x, y); nothing
// where none does. Monitors may differ in scale.
std::optional<DeviceScale> DeviceScaleAt(int x, int y);
// As DeviceScaleAt, with the primary monitor's where no monitor shows it.
DeviceScale DeviceScaleNear(int x, int y);

// The rectangle of Qt's pixels that covers `device_rect` (the X server's
// pixels) on the monitor of its top-left corner, else the primary one.
QRect IndependentRectOf(const ScreenRect& device_rect);

// The recording-area window: a black window on top of all others that marks
// the area to record and carries the Record, Pause and Stop buttons.
//
// While it records an area it is a hollow frame of four native windows: this
// one is the drag band along the top, and three edge windows of its own (left,
// right, and the bottom one that takes the button panel) close the frame
// around the hole. No window covers the hole, so what lies under it shows on
// every desktop: a Wayland compositor ignores an Xwayland window's X shape,
// and an X server without a compositing manager cannot blend a see-through
// window. The frame's windows and the window-mode strip bypass the window
// manager, which would otherwise place them itself (a Wayland compositor
// centres each new floating X window and keeps it from moving on its own)
// or give the strip a minimum size. Bypassing it, they keep themselves above
// other windows, but under the program's own boxes, and take the keyboard
// when clicked.
class TForm5 : public QWidget {
  Q_OBJECT

public:
  enum class BorderStyle {
    Sizeable,    //< moved and sized by the user
    Single,      //< moved, not sized
    ToolWindow,  //< no frame of the window manager's: a band of its own drags it
    None,        //< no frame at all: only the button strip shows
  };

  explicit TForm5(RecordingControl& control);

  BorderStyle borderStyle() const { return border_style_; }
  // Keeps the window's place and size; a shown window stays shown.
  void SetBorderStyle(BorderStyle style);
  void SetWidth(int width_px);
  // Left, top, width and height on the screen, frame included. A window
  // without the window manager's frame is its client area: read so, since
  // the frame margins of a just-recreated window may still be the old one's.
  // While recording an area: the whole frame, band and edges.
  QRect OuterBounds() const;
  // The frame's windows other than this one, while it records an area:
  // left, right and bottom, around the hole. Hidden otherwise.
  const std::array<QWidget*, 3>& Edges() const { return edges_; }
  void SetHeight(int height_px);

  // In device pixels, the X server's and the capture's.
  DeviceScale Scale() const { return DeviceScaleOf(*this); }
  // What a recording of the area takes: the hole without its top 5 rows,
  // where the X server has the frame.
  ScreenRect CaptureRectOnScreen() const;
  // The outer width, and a move of the outer top-left corner to a place the
  // window system gave.
  int DeviceWidth() const { return Scale().length(OuterBounds().width()); }
  void MoveToDevicePixels(int left, int top);

  // False in area mode, true in window mode.
  bool WindowMode = false;
  // The caption the blinking alternates with an empty one.
  QString StatusText;

  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QWidget* Panel1 = nullptr;
  QPushButton* Button1 = nullptr;  // Record
  QPushButton* Button2 = nullptr;  // Pause
  QPushButton* Button3 = nullptr;  // Stop
  QTimer* Timer1 = nullptr;        // caption blink
  LiveStatus* Figures = nullptr;   // beside the blinking status while recording

  void FormShow();
  void FormActivate();
  void FormClose();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Timer1Timer();

protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void build_labels();
  void build_panel();
  QSize smallest_frame() const;
  void lay_out_buttons();
  void set_size(int width_px, int height_px);
  void lay_out_labels();
  void build_edges();
  // Once the frame's windows are up, before the first grab.
  void cut_hole();
  void place_panel();
  // The edge windows around the hole, each time the band moves or changes.
  void place_edges();
  void show_edges(bool shown);
  // Over every window the desktop has raised since: bypassing the window
  // manager, the frame keeps itself on top.
  void keep_above();
  // The window manager no longer keeps the frame's windows and the strip
  // on top, nor gives them the focus: a window raised later is checked for
  // on a slow timer and the frame put back over it, and a click on them
  // gives them the keyboard.
  bool bypasses_window_manager() const { return hollow() || border_style_ == BorderStyle::None; }
  void keep_over_other_windows();
  void take_focus_on_click(QWidget* window);
  bool hollow() const { return border_style_ == BorderStyle::ToolWindow; }
  // Until the hole reaches the X server where the frame was put, a grab
  // would show the frame itself.
  void wait_until_placed_on_server();
  // Whether it had to move the window, or could not yet tell where the
  // window manager's frame puts it.
  bool keep_on_screen();
  // The monitor the frame is on, or the one under the point, in Qt's pixels.
  ScreenRect screen_rect(std::optional<QPoint> at = std::nullopt) const;
  void show_main_window();
  bool has_drag_band() const { return hollow(); }

  RecordingControl& control_;
  BorderStyle border_style_ = BorderStyle::Sizeable;
  std::array<QWidget*, 3> edges_{};  //< left, right, bottom
  // The whole frame's height while this window is only its band.
  int frame_height_ = 0;
  // Where the pointer holds the frame while the user drags it by its band.
  std::optional<QPoint> drag_offset_;
  // Just shown: the window manager may still add its frame or place the
  // window, and whatever it does, all of the window stays on the screen.
  QTimer* settling_ = nullptr;
  int settle_rounds_ = 0;
  QTimer* stacking_check_ = nullptr;
};

}  // namespace corvalen::area
