#include "area/record_area.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include <chrono>
#include <thread>

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "area/form_font.h"
#include "area/live_status.h"
#include "area/recording_control.h"
#include "platform/qt/x11_sync.h"

namespace corvalen::area {

namespace {

// Where the instructions begin, how far in from the sides, and the gap
// between two of them.
constexpr int kLabelsTop = 40;
constexpr int kLabelsSide = 8;
constexpr int kLabelGap = 3;

// How long the window manager may take to frame or place a window that was
// just shown, and to take on the recording frame's new native window.
constexpr auto kSettleTime = std::chrono::milliseconds(500);
constexpr int kSettleRounds = 10;
constexpr auto kPlacementWait = std::chrono::milliseconds(2000);
// How soon a window raised over the frame goes under it again: slow enough
// to cost nothing, as a raise is rare while recording.
constexpr auto kStackingCheckPeriod = std::chrono::milliseconds(250);

Qt::WindowFlags flags_for(TForm5::BorderStyle style) {
  const Qt::WindowFlags on_top = Qt::WindowStaysOnTopHint;
  switch (style) {
    case TForm5::BorderStyle::Sizeable:
      return Qt::Window | on_top;
    case TForm5::BorderStyle::Single:
      return Qt::Window | Qt::MSWindowsFixedSizeDialogHint | on_top;
    case TForm5::BorderStyle::ToolWindow:
      // Decorations of the window manager's could neither be cut nor
      // measured: the frame draws its own band, so that its outer bounds are
      // its client area and the hole lies where the capture expects it.
      return Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | on_top;
    case TForm5::BorderStyle::None:
      return Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | on_top;
  }
  return Qt::Window | on_top;
}

// The buttons as designed: 75 wide, from 8 on, 13 apart.
constexpr int kButtonWidth = 75;
constexpr int kButtonsLeft = 8;
constexpr int kButtonGap = 13;
// Closer together in a frame narrower than that.
constexpr int kTightButtonGap = 4;
constexpr int kButtonTextRoom = 4;

QPushButton* panel_button(QWidget* panel, const char* caption, int left, bool enabled) {
  auto* button = new QPushButton(QString::fromLatin1(caption), panel);
  button->setGeometry(left, 8, kButtonWidth, 17);
  button->setEnabled(enabled);
  return button;
}

// The bottom edge holds the buttons, which take the keyboard once clicked.
constexpr Qt::WindowFlags kEdgeFlags =
    Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint;

constexpr const char* kStatusRecording = "Status:  Recording";
constexpr const char* kStatusPaused = "Status:  Paused";

}  // namespace

QRect to_qrect(const ScreenRect& r) {
  return QRect(r.left, r.top, width_of(r), height_of(r));
}

ScreenRect to_screen_rect(const QRect& r) {
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

ScreenRect AreaCaptureRect(const QRect& outer_bounds) {
  return CaptureRectOfFrame(to_screen_rect(outer_bounds));
}

DeviceScale DeviceScaleOf(const QWidget& widget) {
  const QScreen* on = widget.screen() ? widget.screen() : QGuiApplication::primaryScreen();
  const QWindow* window = widget.window()->windowHandle();
  DeviceScale scale;
  scale.factor = window ? window->devicePixelRatio() : (on ? on->devicePixelRatio() : 1.0);
  if (on) {
    scale.origin_x = on->geometry().left();
    scale.origin_y = on->geometry().top();
  }
  return scale;
}

std::optional<DeviceScale> DeviceScaleAt(int x, int y) {
  for (const QScreen* on : QGuiApplication::screens()) {
    const QRect g = on->geometry();
    const double factor = on->devicePixelRatio();
    const QRect device(g.topLeft(), QSize(static_cast<int>(std::lround(g.width() * factor)),
                                          static_cast<int>(std::lround(g.height() * factor))));
    if (device.contains(x, y)) return DeviceScale{factor, g.left(), g.top()};
  }
  return std::nullopt;
}

DeviceScale DeviceScaleNear(int x, int y) {
  if (auto scale = DeviceScaleAt(x, y)) return *scale;
  const QScreen* primary = QGuiApplication::primaryScreen();
  return primary ? DeviceScale{primary->devicePixelRatio(), primary->geometry().left(), primary->geometry().top()}
                 : DeviceScale{};
}

QRect IndependentRectOf(const ScreenRect& device_rect) {
  const DeviceScale scale = DeviceScaleNear(device_rect.left, device_rect.top);
  const QPoint corner(scale.to_independent_x(device_rect.left), scale.to_independent_y(device_rect.top));
  const auto length = [&](int device) { return static_cast<int>(std::ceil(device / scale.factor - 1e-6)); };
  return QRect(corner, QSize(length(width_of(device_rect)), length(height_of(device_rect))));
}

TForm5::TForm5(RecordingControl& control) : QWidget(nullptr, flags_for(BorderStyle::Sizeable)), control_(control) {
  setAttribute(Qt::WA_QuitOnClose, false);
  setFont(designed_font());
  setWindowTitle(tr("Recording Area"));
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
  setAutoFillBackground(true);
  build_labels();
  build_panel();
  build_edges();
  Figures = new LiveStatus(*this);
  Timer1 = new QTimer(this);
  Timer1->setInterval(1000);
  settling_ = new QTimer(this);
  settling_->setSingleShot(true);
  settling_->setInterval(kSettleTime);
  // The last word, once the window manager has framed and placed it. A busy
  // manager can take longer than one settling time: while the window is not
  // yet framed, or had to be moved back, the last word is said again later.
  connect(settling_, &QTimer::timeout, this, [this] {
    if (!isVisible() || Button3->isEnabled()) return;
    if (keep_on_screen() && ++settle_rounds_ < kSettleRounds) settling_->start();
  });
  stacking_check_ = new QTimer(this);
  stacking_check_->setInterval(kStackingCheckPeriod);
  connect(stacking_check_, &QTimer::timeout, this, &TForm5::keep_over_other_windows);
  for (QWidget* clicked : std::initializer_list<QWidget*>{this, Panel1, Button1, Button2, Button3}) {
    clicked->installEventFilter(this);
  }
  connect(Button1, &QPushButton::clicked, this, &TForm5::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm5::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TForm5::Button3Click);
  connect(Timer1, &QTimer::timeout, this, &TForm5::Timer1Timer);
  move(308, 1);
  resize(kFrameWidth, kFrameHeight);
  setMinimumSize(smallest_frame());
  WindowMode = false;  // FormCreate
}

void TForm5::build_labels() {
  const auto label = [this](const char* text) {
    auto* l = new QLabel(QString::fromLatin1(text), this);
    // Wrapped to the window's width, so that no face or size cuts them off.
    l->setWordWrap(true);
    QPalette white = l->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    l->setPalette(white);
    return l;
  };
  Label1 = label("1 .  Move This Window over the area you want to record.");
  Label2 = label("2 .  Adjust Size by stretching the lower left hand corner.");
  Label3 = label("3 .  Press the Record Button to Start.");
  Label4 = label("4 .  Press the Stop Button to  Finish.");
  lay_out_labels();
}

void TForm5::lay_out_labels() {
  const int width_px = std::max(1, width() - 2 * kLabelsSide);
  int top = kLabelsTop;
  for (QLabel* label : {Label1, Label2, Label3, Label4}) {
    const int height_px = label->heightForWidth(width_px);
    label->setGeometry(kLabelsSide, top, width_px, height_px);
    top += height_px + kLabelGap;
  }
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

void TForm5::build_edges() {
  for (QWidget*& edge : edges_) {
    edge = new QWidget(this, kEdgeFlags);
    edge->setAttribute(Qt::WA_QuitOnClose, false);
    edge->setPalette(palette());
    edge->setAutoFillBackground(true);
  }
}

void TForm5::place_panel() {
  QWidget* holder = hollow() ? edges_[2] : this;
  if (Panel1->parentWidget() != holder) {
    Panel1->setParent(holder);
    Panel1->show();
  }
  Panel1->setGeometry(0, holder->height() - kButtonPanelHeight, width(), kButtonPanelHeight);
}

void TForm5::place_edges() {
  if (!hollow()) return;
  const QRect band = geometry();
  const int side_height = std::max(1, frame_height_ - kHoleTop - kHoleBottom);
  edges_[0]->setGeometry(band.left(), band.top() + kHoleTop, kHoleLeft, side_height);
  edges_[1]->setGeometry(band.left() + band.width() - kHoleRight, band.top() + kHoleTop, kHoleRight, side_height);
  edges_[2]->setGeometry(band.left(), band.top() + frame_height_ - kHoleBottom, band.width(), kHoleBottom);
  place_panel();
}

void TForm5::show_edges(bool shown) {
  place_edges();
  for (QWidget* edge : edges_) edge->setVisible(shown);
}

void TForm5::keep_above() {
  raise();
  for (QWidget* edge : edges_) {
    if (edge->isVisible()) edge->raise();
  }
}

void TForm5::keep_over_other_windows() {
  if (!isVisible() || !bypasses_window_manager()) return;
  std::vector<unsigned long> ours{winId()};
  for (QWidget* edge : edges_) {
    if (edge->isVisible()) ours.push_back(edge->winId());
  }
  // The program's own boxes and notices stay readable above the frame.
  std::vector<unsigned long> yield_to;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    const bool frame_part = window == this || std::find(edges_.begin(), edges_.end(), window) != edges_.end();
    if (!frame_part && window->isVisible() && window->testAttribute(Qt::WA_WState_Created)) {
      yield_to.push_back(window->winId());
    }
  }
  restack_over_others(ours, yield_to);
}

void TForm5::take_focus_on_click(QWidget* window) {
  // Qt leaves the focus of a window that bypasses the window manager to the
  // program.
  if (bypasses_window_manager() && !window->isActiveWindow()) window->activateWindow();
}

bool TForm5::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    if (auto* widget = qobject_cast<QWidget*>(watched)) take_focus_on_click(widget->window());
  }
  return QWidget::eventFilter(watched, event);
}

void TForm5::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place_panel();
  lay_out_buttons();
  lay_out_labels();
  place_edges();
  if (settling_->isActive()) keep_on_screen();
}

void TForm5::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  place_edges();
  if (settling_->isActive()) keep_on_screen();
}

ScreenRect TForm5::screen_rect(std::optional<QPoint> at) const {
  const QScreen* on = at ? QGuiApplication::screenAt(*at) : nullptr;
  if (!on) on = screen() ? screen() : QGuiApplication::primaryScreen();
  return on ? to_screen_rect(on->geometry()) : ScreenRect{};
}

bool TForm5::keep_on_screen() {
  // While the window manager takes the window on, or while Qt re-creates it,
  // Qt may be told of a passing position (0,0, or the corner of the window's
  // new parent), which on a desktop of several monitors may lie on none of
  // them. Only the X server's own position, or one on a monitor, is worth
  // acting on; the settling asks again.
  const std::optional<QPoint> on_server =
      testAttribute(Qt::WA_WState_Created) ? viewable_window_position(winId()) : std::nullopt;
  if (on_server) {
    const DeviceScale scale = Scale();
    if (std::abs(scale.to_device_x(geometry().x()) - on_server->x()) > 1 ||
        std::abs(scale.to_device_y(geometry().y()) - on_server->y()) > 1) {
      return true;
    }
  }
  QRect bounds = OuterBounds();
  const bool on_a_monitor = QGuiApplication::screenAt(bounds.center()) != nullptr;
  if (!on_server && !on_a_monitor && QGuiApplication::screens().size() > 1) return true;
  // The monitor under the frame's middle: a hidden window's screen() is still
  // the one it was last shown on.
  const ScreenRect screen = screen_rect(bounds.center());
  if (width_of(screen) <= 0 || height_of(screen) <= 0) return true;
  // Qt learns of the window manager's frame only when the window moves; the
  // frame is there as soon as the manager says so.
  const bool framed = border_style_ == BorderStyle::Sizeable || border_style_ == BorderStyle::Single;
  bool frame_known = !framed || bounds != geometry();
  if (!frame_known && testAttribute(Qt::WA_WState_Created)) {
    if (const auto extents = window_frame_extents(winId())) {
      bounds = geometry().marginsAdded(*extents);
      frame_known = true;
    }
  }
  const ScreenRect outer = to_screen_rect(bounds);
  const ScreenRect placed = KeepOnScreen(outer, screen);
  // move() places the corner of the frame as Qt knows it: a frame known
  // only from the manager's extents is not yet Qt's, and move() would put the
  // window's inside where its frame belongs, a frame's height too high.
  if (placed != outer) move(QPoint(placed.left, placed.top) + pos() - bounds.topLeft());
  return placed != outer || !frame_known;
}

// The buttons are the only way to record: the user may shrink the frame, not
// past the width they need for their captions, nor below a hole of some rows.
QSize TForm5::smallest_frame() const {
  constexpr int kSmallestHole = 20;
  int widest_px = 0;
  for (const char* caption : {"Record", "Pause", "UnPause", "Stop"}) {
    widest_px = std::max(widest_px, Button1->fontMetrics().horizontalAdvance(QString::fromLatin1(caption)));
  }
  const int button_px = widest_px + kButtonTextRoom;
  return {3 * button_px + 2 * (kButtonsLeft + kTightButtonGap), kDragBandHeight + kSmallestHole + kButtonPanelHeight};
}

// Narrower than designed, the buttons share the panel's width rather than
// running off its edge.
void TForm5::lay_out_buttons() {
  const bool designed = width() >= 2 * kButtonsLeft + 3 * kButtonWidth + 2 * kButtonGap;
  const int gap_px = designed ? kButtonGap : kTightButtonGap;
  const int each_px = designed ? kButtonWidth : (width() - 2 * (kButtonsLeft + kTightButtonGap)) / 3;
  int left = kButtonsLeft;
  for (QPushButton* button : {Button1, Button2, Button3}) {
    button->setGeometry(left, button->y(), each_px, button->height());
    left += each_px + gap_px;
  }
}

void TForm5::set_size(int width_px, int height_px) {
  if (border_style_ == BorderStyle::Sizeable) {
    setMinimumSize(smallest_frame());
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(width_px, height_px);
  } else {
    setFixedSize(width_px, height_px);
  }
}

void TForm5::SetBorderStyle(BorderStyle style) {
  const bool shown = isVisible();
  const QRect place = hollow() ? OuterBounds() : geometry();
  show_edges(false);
  border_style_ = style;
  frame_height_ = hollow() ? place.height() : 0;
  setWindowFlags(flags_for(style));  // recreates the native window, hidden
  // A hollow frame is only its band here; its edges take the rest.
  const int height_px = hollow() ? kDragBandHeight : place.height();
  setGeometry(place.left(), place.top(), place.width(), height_px);
  set_size(place.width(), height_px);
  place_panel();
  if (shown) show();
}

void TForm5::cut_hole() {
  keep_above();
  // The recording's first grab comes from another connection: the server
  // has to have the whole window gone and the frame's windows up before it.
  // No event is delivered meanwhile: while the window manager lets go of the
  // old native window, the position it reports may be a passing one, and the
  // capture is taken from where the frame was put.
  sync_windows_with_x_server();
}

ScreenRect TForm5::CaptureRectOnScreen() const {
  const DeviceScale scale = Scale();
  const QRect outer = OuterBounds();
  // Qt's idea of the corner, in device-independent pixels, loses the device
  // pixel the window manager put it on; the server's does not.
  const bool frameless = border_style_ == BorderStyle::ToolWindow || border_style_ == BorderStyle::None;
  std::optional<QPoint> corner =
      frameless && testAttribute(Qt::WA_WState_Created) ? viewable_window_position(winId()) : std::nullopt;
  if (!corner) corner = QPoint(scale.to_device_x(outer.left()), scale.to_device_y(outer.top()));
  return CaptureRectOfFrame(corner->x(), corner->y(), outer.width(), outer.height(), scale);
}

void TForm5::MoveToDevicePixels(int left, int top) {
  // The place's own monitor decides: the strip may be sent to another one
  // than it is on.
  const DeviceScale scale = DeviceScaleAt(left, top).value_or(Scale());
  move(scale.to_independent_x(left), scale.to_independent_y(top));
}

void TForm5::wait_until_placed_on_server() {
  if (!testAttribute(Qt::WA_WState_Created)) return;
  const QPoint target = geometry().topLeft();
  const DeviceScale scale = Scale();
  const QPoint target_on_server(scale.to_device_x(target.x()), scale.to_device_y(target.y()));
  // A fractional scale leaves a device pixel open either way.
  const int slack = scale.factor == std::floor(scale.factor) ? 0 : 2;
  const auto give_up = std::chrono::steady_clock::now() + kPlacementWait;
  while (std::chrono::steady_clock::now() < give_up) {
    const std::optional<QPoint> on_server = viewable_window_position(winId());
    if (!on_server && QGuiApplication::platformName() != QLatin1String("xcb")) return;
    // Not yet viewable: the window manager is still taking the new window on.
    if (on_server && (*on_server - target_on_server).manhattanLength() <= slack) {
      // The re-created window may also have missed its new size, and then
      // covers the hole with what it last showed.
      const QSize target_size(scale.length(width()), scale.length(height()));
      const std::optional<QSize> size_on_server = window_size_on_server(winId());
      if (!size_on_server || (std::abs(size_on_server->width() - target_size.width()) <= slack &&
                              std::abs(size_on_server->height() - target_size.height()) <= slack)) {
        return;
      }
      resize_window_on_server(winId(), target_size);
    }
    // Only the window manager's answers are awaited: the user's input waits
    // for the recording to have started.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (geometry().topLeft() != target) move(target);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

QRect TForm5::OuterBounds() const {
  if (hollow()) return QRect(geometry().topLeft(), QSize(width(), frame_height_));
  const bool frameless = border_style_ == BorderStyle::ToolWindow || border_style_ == BorderStyle::None;
  return frameless ? geometry() : frameGeometry();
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

void TForm5::Button1Click() {
  // Refused before anything changes, so the window stays as it was.
  if (!control_.CheckRecordStart()) return;
  settling_->stop();  // from here on the frame is where the user put it
  Timer1->start();
  Button1->setEnabled(false);
  Button2->setEnabled(true);
  Button3->setEnabled(true);
  if (!WindowMode) {
    SetBorderStyle(BorderStyle::ToolWindow);
    StatusText = QString::fromLatin1(kStatusRecording);
    for (QLabel* label : {Label1, Label2, Label3, Label4}) label->setVisible(false);
    cut_hole();
    wait_until_placed_on_server();
  }
  control_.StartRecord();
}

void TForm5::Button2Click() {
  const bool pausing = Button2->text() == QStringLiteral("Pause");
  Button2->setText(pausing ? QStringLiteral("UnPause") : QStringLiteral("Pause"));
  StatusText = QString::fromLatin1(pausing ? kStatusPaused : kStatusRecording);
  control_.PauseRecord();
}

void TForm5::Button3Click() {
  Timer1->stop();
  Button1->setEnabled(true);
  Button2->setEnabled(false);
  Button2->setText(QStringLiteral("Pause"));
  Button3->setEnabled(false);
  control_.StopRecord();
  hide();
  show_main_window();
  control_.wizardnext(true, false);
  if (!WindowMode) control_.wizardnext(true, false);
}

void TForm5::Timer1Timer() {
  setWindowTitle(windowTitle().isEmpty() ? StatusText : QString());
}

void TForm5::FormClose() {
  if (Button3->isEnabled()) {
    Button3Click();  // a recording runs or is paused
    return;
  }
  show_main_window();
  control_.wizardnext(false, false);
}

void TForm5::show_main_window() {
  QWidget& main = control_.main_window();
  main.show();
  main.activateWindow();
}

void TForm5::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  if (!Button3->isEnabled()) {
    // Shown for a new recording: whole, with its instructions, on the screen.
    FormActivate();
    keep_on_screen();
    settle_rounds_ = 0;
    settling_->start();
  }
  show_edges(hollow());
  if (bypasses_window_manager()) {
    stacking_check_->start();
  } else {
    stacking_check_->stop();
  }
  FormShow();
}

void TForm5::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  stacking_check_->stop();
  show_edges(false);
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
  // The hollow frame's native window is new and becomes active on its own;
  // its instructions stay hidden (they would lie in the hole).
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && !hollow()) FormActivate();
  if (event->type() == QEvent::WindowTitleChange && has_drag_band()) update(0, 0, width(), kDragBandHeight);
}

void TForm5::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (!has_drag_band()) return;
  QPainter painter(this);
  const QRect band(0, 0, width(), kDragBandHeight);
  painter.fillRect(band, QColor(64, 64, 64));
  painter.setPen(Qt::white);
  painter.drawText(band.adjusted(6, 0, -6, 0), Qt::AlignLeft | Qt::AlignVCenter, windowTitle());
}

void TForm5::mousePressEvent(QMouseEvent* event) {
  if (!has_drag_band() || event->button() != Qt::LeftButton || event->position().y() >= kDragBandHeight) {
    QWidget::mousePressEvent(event);
    return;
  }
  // The frame follows the pointer itself rather than leave the drag to the
  // window manager, so that however fast the drag, the band stays on the screen.
  drag_offset_ = event->globalPosition().toPoint() - pos();
}

void TForm5::mouseMoveEvent(QMouseEvent* event) {
  if (drag_offset_) {
    const QPoint pointer = event->globalPosition().toPoint();
    const QPoint wanted = pointer - *drag_offset_;
    const ScreenRect placed = ClampDrag(to_screen_rect(QRect(wanted, size())), screen_rect(pointer));
    move(placed.left, placed.top);
    return;
  }
  QWidget::mouseMoveEvent(event);
}

void TForm5::mouseReleaseEvent(QMouseEvent* event) {
  drag_offset_.reset();
  QWidget::mouseReleaseEvent(event);
}

}  // namespace corvalen::area
