#include "app/main_window.h"

#include <utility>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/form_parts.h"
#include "app/pages.h"
#include "app/pickable_windows.h"
#include "area/form_font.h"
#include "area/record_area.h"
#include "session/recording_session.h"

namespace corvalen::app {

namespace {

// The designed client area, the least the window opens with.
constexpr int kClientWidth = 298;
constexpr int kClientHeight = 253;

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
  // The pages lie in one cell above the wizard's buttons; each panel covers
  // both, as it replaces them with buttons of its own.
  auto* client = new QWidget(this);
  auto* grid = new QGridLayout(client);
  grid->setContentsMargins(0, 0, 0, 0);
  setCentralWidget(client);
  build_pages(grid);
  build_wizard_buttons(grid);
  build_configuration_panel(client);
  build_options_panel(client);
  for (QWidget* panel : {static_cast<QWidget*>(Compressor), static_cast<QWidget*>(options)}) {
    grid->addWidget(panel, 0, 0, 2, 1);
  }
  build_menus();
  build_timers();
  connect_handlers();
  move(0, 1);
  resize(sizeHint().expandedTo(QSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height())));
  qApp->installEventFilter(this);
  FormCreate();
}

TForm2::~TForm2() {
  qApp->removeEventFilter(this);
  finish_recording();
}

void TForm2::FormCreate() {
  wizard_ = WizardSteps();
  audiohz->setCurrentIndex(0);
  getcompressor();
}

// The pages lie in one cell; the wizard shows one at a time.
void TForm2::build_pages(QGridLayout* grid) {
  auto* choose = new ChoosePage(this);
  GroupBox2 = choose;
  RadioButton1 = choose->area;
  RadioButton2 = choose->window;
  CheckBox1 = choose->include_audio;
  auto* windows = new WindowListPage(this);
  GroupBox3 = windows;
  ListBox1 = windows->list;
  Button1 = windows->refresh;
  auto* save_options = new SaveOptionsPage(this);
  GroupBox4 = save_options;
  RadioButton3 = save_options->save;
  RadioButton5 = save_options->save_and_preview;
  RadioButton4 = save_options->discard;
  Preview = save_options->preview;
  auto* result = new OutcomePage(this);
  ResultPage = result;
  ResultText = result->text;
  OpenFolderButton = result->open_folder;
  SaveAgainButton = result->save_again;
  for (QWidget* page : {GroupBox2, GroupBox3, GroupBox4, ResultPage}) grid->addWidget(page, 0, 0);
  grid->setRowStretch(0, 1);
}

void TForm2::build_wizard_buttons(QGridLayout* grid) {
  Button4 = push_button(this, tr(" < &Back"));
  Button4->setEnabled(false);
  Button3 = push_button(this, tr("&Next >"));
  QBoxLayout* row = button_row({Button4, Button3});
  row->setContentsMargins(6, 6, 6, 6);
  grid->addLayout(row, 1, 0);
}

void TForm2::build_menus() {
  build_file_menu();
  build_options_menu();
  build_help_menu();
}

void TForm2::build_file_menu() {
  File1 = menuBar()->addMenu(tr("&File"));
  RecordArea1 = File1->addAction(tr("&Record Area (Simple)"));
  RecordWindow1 = File1->addAction(tr("Record &Window"));
  QuickRecord1 = File1->addAction(tr("&Quick Record"));
  include = File1->addAction(tr("Include Audio"));
  include->setCheckable(true);
  include->setChecked(true);
  File1->addSeparator();
  Open1 = File1->addAction(tr("&Open"));
  File1->addSeparator();
  Exit1 = File1->addAction(tr("&Exit"));
}

void TForm2::build_options_menu() {
  Options1 = menuBar()->addMenu(tr("&Options"));
  ConfigureVideo1 = Options1->addAction(tr("Audio and Video &Configuration"));
  Options1->addSeparator();
  Video1 = Options1->addAction(tr("&Video Compression"));
  Video1->setVisible(false);
  AudioCompression1 = Options1->addAction(tr("&Audio Compression"));
  AudioCompression1->setVisible(false);
  Options1->addSeparator()->setVisible(false);
  General1 = Options1->addAction(tr("&General Options"));
}

void TForm2::build_help_menu() {
  Help1 = menuBar()->addMenu(tr("&Help"));
  ContentsandIndex1 = Help1->addAction(tr("Contents and Index"));
  Help1->addSeparator();
  TamselHomepage1 = Help1->addAction(tr("Corvalen Home Page"));
  SoftwareSupportForum1 = Help1->addAction(tr("Software Support Forum"));
  SoftwareSupportForum1->setVisible(false);
  Help1->addSeparator();
  About1 = Help1->addAction(tr("About"));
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

// Return presses the button that has the focus, else Next where a page (not
// a panel, which has its own Save) shows and Next can be pressed.
void TForm2::keyPressEvent(QKeyEvent* event) {
  const bool enter = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
                     (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (!enter) {
    QMainWindow::keyPressEvent(event);
    return;
  }
  if (auto* focused = qobject_cast<QPushButton*>(focusWidget()); focused && focused->isEnabled()) {
    focused->click();
    return;
  }
  if (Compressor->isHidden() && options->isHidden() && Button3->isVisible() && Button3->isEnabled()) Button3->click();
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
