#include "app/main_window.h"

#include <utility>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "app/form_parts.h"
#include "app/pickable_windows.h"
#include "area/form_font.h"
#include "area/record_area.h"
#include "capture/recording_session.h"

namespace corvalen::app {

namespace {

constexpr int kClientWidth = 298;
constexpr int kClientHeight = 253;

// The client area: the wizard's pages fill it as it is sized.
class ClientArea : public QWidget {
public:
  using QWidget::QWidget;
  void fill_with(QWidget* page) {
    pages_.push_back(page);
    page->setGeometry(rect());
  }

protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    for (QWidget* page : pages_) page->setGeometry(rect());
  }

private:
  std::vector<QWidget*> pages_;
};

}  // namespace

template <class Sender, class Signal>
void TForm2::on(Sender* sender, Signal signal, void (TForm2::*handler)()) {
  connect(sender, signal, this, [this, handler] { run_guarded(services_.errors, [&] { (this->*handler)(); }); });
}

TForm2::TForm2(const MainWindowServices& services) : services_(services) {
  // The list, the choice and the follower all see the desktop without
  // Corvalen's own windows and the desktop's docks.
  if (services_.windows) {
    pickable_windows_ = std::make_unique<PickableWindows>(*services_.windows, is_own_window);
    services_.windows = pickable_windows_.get();
  }
  setFont(area::designed_font());
  setWindowTitle(QString::fromLatin1(kApplicationTitle));
  setAttribute(Qt::WA_QuitOnClose, false);  // closing ends the program through FormClose
  auto* client = new ClientArea(this);
  client->resize(kClientWidth, kClientHeight);
  setCentralWidget(client);
  build_pages(client);
  build_wizard_buttons(client);
  build_configuration_panel(client);
  build_options_panel(client);
  build_menus();
  build_timers();
  connect_handlers();
  move(0, 1);
  resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
  qApp->installEventFilter(this);
  FormCreate();
}

TForm2::~TForm2() {
  qApp->removeEventFilter(this);
  finish_recording();
}

void TForm2::FormCreate() {
  WizardStep = 0;
  audiohz->setCurrentIndex(0);
  getcompressor();
}

void TForm2::build_pages(QWidget* client) {
  build_choose_page(client);
  build_window_page(client);
  build_save_page(client);
  build_result_page(client);
  for (QWidget* page : {GroupBox2, GroupBox3, GroupBox4, ResultPage}) {
    static_cast<ClientArea*>(client)->fill_with(page);
  }
}

void TForm2::build_choose_page(QWidget* client) {
  GroupBox2 = group_box(client, "Choose Recording Type", {0, 0, kClientWidth, kClientHeight});
  RadioButton1 = radio_button(GroupBox2, "Record Area (Simple)", {24, 32, 121, 17});
  RadioButton1->setChecked(true);
  RadioButton2 = radio_button(GroupBox2, "Record Window", {24, 48, 113, 17});
  CheckBox1 = check_box(GroupBox2, "Include Audio", {24, 80, 89, 17});
  CheckBox1->setChecked(true);
}

void TForm2::build_window_page(QWidget* client) {
  GroupBox3 = group_box(client, "Select Window to Record", {0, 0, kClientWidth, kClientHeight});
  GroupBox3->hide();
  ListBox1 = new QListWidget(GroupBox3);
  ListBox1->setGeometry(2, 24, 231, 153);
  ListBox1->setToolTip(QStringLiteral("Double Click to record a window"));
  Button1 = push_button(GroupBox3, "Refresh List", {160, 184, 75, 17});
}

void TForm2::build_save_page(QWidget* client) {
  GroupBox4 = group_box(client, "Save Options", {0, 0, kClientWidth, kClientHeight});
  GroupBox4->hide();
  RadioButton3 = radio_button(GroupBox4, "Save", {24, 32, 201, 17});
  RadioButton5 = radio_button(GroupBox4, "Save and Preview", {24, 48, 113, 17});
  RadioButton5->setChecked(true);
  RadioButton4 = radio_button(GroupBox4, "Delete", {24, 64, 113, 17});
}

void TForm2::build_result_page(QWidget* client) {
  ResultPage = group_box(client, "Recording", {0, 0, kClientWidth, kClientHeight});
  ResultPage->hide();
  ResultText = new QLabel(ResultPage);
  ResultText->setGeometry(24, 32, kClientWidth - 48, 120);
  ResultText->setWordWrap(true);
  ResultText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ResultText->setTextInteractionFlags(Qt::TextSelectableByMouse);
  OpenFolderButton = push_button(ResultPage, "Open Folder", {24, 160, 100, 25});
  SaveAgainButton = push_button(ResultPage, "Save Again", {24, 160, 100, 25});
  SaveAgainButton->hide();
}

void TForm2::build_wizard_buttons(QWidget* client) {
  Button3 = push_button(client, "&Next >", {184, 216, 65, 25});
  Button4 = push_button(client, " < &Back", {112, 216, 67, 25});
  Button4->setEnabled(false);
}

void TForm2::build_menus() {
  build_file_menu();
  build_options_menu();
  build_help_menu();
}

void TForm2::build_file_menu() {
  File1 = menuBar()->addMenu(QStringLiteral("&File"));
  RecordArea1 = File1->addAction(QStringLiteral("&Record Area (Simple)"));
  RecordWindow1 = File1->addAction(QStringLiteral("Record &Window"));
  include = File1->addAction(QStringLiteral("Include Audio"));
  include->setCheckable(true);
  include->setChecked(true);
  File1->addSeparator();
  Open1 = File1->addAction(QStringLiteral("&Open"));
  File1->addSeparator();
  Exit1 = File1->addAction(QStringLiteral("&Exit"));
}

void TForm2::build_options_menu() {
  Options1 = menuBar()->addMenu(QStringLiteral("&Options"));
  ConfigureVideo1 = Options1->addAction(QStringLiteral("Audio and Video &Configuration"));
  Options1->addSeparator();
  Video1 = Options1->addAction(QStringLiteral("&Video Compression"));
  Video1->setVisible(false);
  AudioCompression1 = Options1->addAction(QStringLiteral("&Audio Compression"));
  AudioCompression1->setVisible(false);
  Options1->addSeparator()->setVisible(false);
  General1 = Options1->addAction(QStringLiteral("&General Options"));
}

void TForm2::build_help_menu() {
  Help1 = menuBar()->addMenu(QStringLiteral("&Help"));
  ContentsandIndex1 = Help1->addAction(QStringLiteral("Contents and Index"));
  Help1->addSeparator();
  TamselHomepage1 = Help1->addAction(tr("Corvalen Home Page"));
  SoftwareSupportForum1 = Help1->addAction(QStringLiteral("Software Support Forum"));
  SoftwareSupportForum1->setVisible(false);
  Help1->addSeparator();
  About1 = Help1->addAction(QStringLiteral("About"));
}

void TForm2::build_timers() {
  followindowtimer = new QTimer(this);
  followindowtimer->setInterval(100);
  Timer2 = new QTimer(this);
  Timer2->setInterval(500);
  followmovableboxtimer = new QTimer(this);
  followmovableboxtimer->setInterval(50);
  Timer2->start();
}

void TForm2::connect_handlers() {
  on(Button3, &QPushButton::clicked, &TForm2::Button3Click);
  on(Button4, &QPushButton::clicked, &TForm2::Button4Click);
  on(CheckBox1, &QCheckBox::toggled, &TForm2::CheckBox1Click);
  // Only the user's own clicks are kept: loading the settings also sets the box.
  on(CheckBox1, &QCheckBox::clicked, &TForm2::keep_include_audio);
  on(Button1, &QPushButton::clicked, &TForm2::Button1Click);
  on(ListBox1, &QListWidget::itemClicked, &TForm2::ListBox1Click);
  on(ListBox1, &QListWidget::itemDoubleClicked, &TForm2::ListBox1DblClick);
  on(ListBox1, &QListWidget::itemSelectionChanged, &TForm2::ListBox1Click);
  on(OpenFolderButton, &QPushButton::clicked, &TForm2::OpenFolderClick);
  on(SaveAgainButton, &QPushButton::clicked, &TForm2::SaveAgainClick);
  on(Button7, &QPushButton::clicked, &TForm2::Button7Click);
  on(ButtonConfig, &QPushButton::clicked, &TForm2::ButtonConfigClick);
  on(Button8, &QPushButton::clicked, &TForm2::Button8Click);
  on(Button9, &QPushButton::clicked, &TForm2::Button9Click);
  on(BrowseTempDirectory, &QPushButton::clicked, &TForm2::BrowseTempDirectoryClick);
  on(RecordArea1, &QAction::triggered, &TForm2::RecordArea1Click);
  on(RecordWindow1, &QAction::triggered, &TForm2::RecordWindow1Click);
  connect(include, &QAction::triggered, this, [this] {
    // The pair is set from the box alone, so the item's own toggle is undone.
    include->setChecked(!include->isChecked());
    run_guarded(services_.errors, [this] {
      includeClick();
      keep_include_audio();
    });
  });
  on(Open1, &QAction::triggered, &TForm2::Open1Click);
  on(Exit1, &QAction::triggered, &TForm2::Exit1Click);
  on(ConfigureVideo1, &QAction::triggered, &TForm2::ConfigureVideo1Click);
  on(General1, &QAction::triggered, &TForm2::General1Click);
  on(ContentsandIndex1, &QAction::triggered, &TForm2::ContentsandIndex1Click);
  on(TamselHomepage1, &QAction::triggered, &TForm2::TamselHomepage1Click);
  on(About1, &QAction::triggered, &TForm2::About1Click);
  on(Timer2, &QTimer::timeout, &TForm2::Timer2Timer);
  on(followindowtimer, &QTimer::timeout, &TForm2::followindowtimerTimer);
  on(followmovableboxtimer, &QTimer::timeout, &TForm2::followmovableboxtimerTimer);
}

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::WindowActivate && (watched == this || watched == Form5)) {
    QWidget* previous = std::exchange(active_form_, static_cast<QWidget*>(watched));
    if (watched == this && previous != this) run_guarded(services_.errors, [this] { FormActivate(); });
  }
  return QMainWindow::eventFilter(watched, event);
}

// Return goes on as Next does, where a page (not a panel, which has its own
// Save) shows and Next can be pressed.
void TForm2::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && Compressor->isHidden() &&
      options->isHidden() && Button3->isVisible() && Button3->isEnabled()) {
    Button3->click();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void TForm2::closeEvent(QCloseEvent* event) {
  event->accept();
  FormClose();
}

}  // namespace corvalen::app

namespace corvalen::app {

void TForm2::FormActivate() {
  loaddefaults();
}

void TForm2::FormClose() {
  // The files of a recording that runs are finished before the program ends.
  finish_recording();
  // An open General Options panel is left as by Cancel: only a Save keeps its edits.
  if (!options->isHidden()) loaddefaults();
  // A refused write is shown and the program still ends: the settings of
  // this run are lost, not the user's way out.
  run_guarded(services_.errors, [this] { savedefaults(); });
  QCoreApplication::quit();
}

}  // namespace corvalen::app
