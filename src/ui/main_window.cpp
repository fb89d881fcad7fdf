/*
 * Drives the main window: two path fields, a log, a progress bar, and menu commands that run long
 * operations on a worker thread. StartRun checks the fields and wraps the operation in a callable,
 * StartWorker hands that to QtConcurrent, the observer posts progress back as queued calls, and
 * RunDone reads the outcome once the watcher reports the end. running_ belongs to the window's
 * thread and keeps a second run from starting, while stop_requested_ is the atomic flag that the
 * worker polls. A question asked during a run goes through AskDuringRun, which makes RunDone wait
 * until that question has closed. Settings are loaded at the end of construction and saved when
 * the window is closed.
 */
#include "ui/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QTableView>
#include <QTextBlock>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <exception>
#include <system_error>
#include <utility>

#include "archive/folder_files.h"
#include "image/image_folder.h"
#include "io/backup.h"
#include "io/version.h"
#include "ui/disc_actions.h"
#include "ui/entries_reader.h"
#include "ui/entries_window.h"
#include "ui/form_settings.h"
#include "ui/ini_file.h"
#include "ui/path_edits.h"
#include "ui/settings_text.h"
#include "ui/user_dialogs.h"

namespace binrepack {

namespace {

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

// The program's icon at the sizes drawn from data/binrepack.svg (the window's resources).
QIcon ProgramIcon() {
  // Each size is added as its own picture, so Qt can choose a near match instead of scaling one
  // drawing up or down.
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/icons/binrepack-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

}  // namespace

// Runs on the worker thread: hands each finished entry and each log line to the window's thread.
class MainWindow::WindowObserver final : public RunObserver {
 public:
  // The bare pointer stays valid for the whole run because the window's destructor waits for the
  // worker before the window goes away.
  explicit WindowObserver(MainWindow* form) : form_(form) {}

  // The name is copied into a QString first, since the call runs later on the window's thread,
  // when the caller's string may be gone. With the window as context object, Qt drops calls still
  // queued when the window is destroyed.
  void EntryCompleted(const std::string& name, int number, int count) override {
    MainWindow* form = form_;
    const QString entry = QString::fromStdString(name);
    QMetaObject::invokeMethod(
        form, [form, entry, number, count] { form->EntryDone(entry, number, count); },
        Qt::QueuedConnection);
  }

  // Read on the worker thread while the window's thread may set it, which is why the flag has to
  // be atomic.
  bool StopRequested() override { return form_->stop_requested_.load(); }

  // The line is captured by value for the same reason as the entry name. Both kinds of call enter
  // the window thread's event queue, so names and log lines appear in the order in which the
  // worker sent them.
  void Log(const QString& line) override {
    QPlainTextEdit* log = form_->log_pane_;
    QMetaObject::invokeMethod(
        log, [log, line] { log->appendPlainText(line); }, Qt::QueuedConnection);
  }
  // Hands out the same flag that StopRequested reads, so both ways of asking agree.
  const std::atomic<bool>* StopFlag() const override { return &form_->stop_requested_; }

 private:
  MainWindow* form_;
};

// Sizes in this code are given for 96 dpi. At 144 dpi a value of 11 gives 11 * 144 / 96 = 16.5,
// which lround turns into 17. Without a screen the size is left unscaled.
int MainWindow::Scaled(int pixels) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
  return static_cast<int>(std::lround(pixels * dpi / 96.0));
}

QString MainWindow::InitialArchiveText() {
#ifdef _WIN32
  return QStringLiteral("D:\\GAME\\DATA.BIN");
#else
  return QDir::homePath() + QStringLiteral("/GAME/DATA.BIN");
#endif
}

QString MainWindow::InitialFolderText() {
#ifdef _WIN32
  return QStringLiteral("C:\\1");
#else
  return QDir::homePath() + QStringLiteral("/1");
#endif
}

// The order of the body matters: the menu comes first because its height shifts every control
// down, the signals are connected once the fields they touch exist, and settings are loaded last,
// into finished controls. A null dialogs argument selects the default dialogs.
MainWindow::MainWindow(SettingsLocation settings, UserDialogs* dialogs, QWidget* parent)
    : QWidget(parent),
      settings_(ResolveSettingsLocation(settings)),
      dialogs_(dialogs ? dialogs : &DefaultUserDialogs()) {
  setObjectName(QStringLiteral("Form4"));
  setWindowTitle(QString::fromUtf8(kCaption));
  if (QFontDatabase::families().contains(QStringLiteral("Tahoma"))) {
    QFont tahoma(QStringLiteral("Tahoma"));
    // A pixel size rather than a point size, so the text grows by the same factor as the fixed
    // geometry of the controls around it.
    tahoma.setPixelSize(Scaled(11));
    setFont(tahoma);
  } else {
    setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
  }
  setAcceptDrops(true);
  // The installed theme's icon when there is one, else the program's own (the window
  // manager's icon on X11).
  setWindowIcon(QIcon::fromTheme(QStringLiteral("binrepack"), ProgramIcon()));

  // The menu bar sits above the client area; the form's controls keep their places in it.
  BuildMenu();
  // A native menu bar, as on macOS, lives outside the window and takes no room in it, so the
  // controls then start at the top edge.
  menu_top_ = menu_bar_->isNativeMenuBar() ? 0 : menu_bar_->sizeHint().height();
  resize(Scaled(kClientWidth), Scaled(kClientHeight) + menu_top_);

  // Controls in creation order, which is also the tab order. No layout: they keep their
  // places and sizes when the window is resized.
  auto place = [this](QWidget* widget, int left, int top, int width, int height) {
    widget->setGeometry(Scaled(left), menu_top_ + Scaled(top), Scaled(width), Scaled(height));
  };
  archive_edit_ = new FileNameEdit(this);
  archive_edit_->setObjectName(QStringLiteral("File1"));
  archive_edit_->SetFilter(QStringLiteral("BIN files (*.bin);;All (*)"));
  archive_edit_->setText(InitialArchiveText());
  archive_edit_->setAcceptDrops(
      false);  // a drop goes to the window, which knows files from folders
  place(archive_edit_, 8, 8, 337, 21);

  log_pane_ = new QPlainTextEdit(this);
  log_pane_->setObjectName(QStringLiteral("Memo1"));
  log_pane_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  log_pane_->setTabChangesFocus(true);  // Tab moves on to the buttons, as in the other fields
  log_pane_->setAcceptDrops(false);
  // Mouse events of a scrolling text pane arrive at its viewport, not at the pane itself, so the
  // double-click has to be caught there.
  log_pane_->viewport()->installEventFilter(this);
  log_pane_->setToolTip(tr("Double-click an entry's name to see it in the entries window"));
  place(log_pane_, 8, 62, 337, 298);

  unpack_button_ = new QPushButton(QStringLiteral("Unpack"), this);
  unpack_button_->setObjectName(QStringLiteral("Button1"));
  place(unpack_button_, 351, 8, 75, 21);

  folder_edit_ = new DirectoryEdit(this);
  folder_edit_->setObjectName(QStringLiteral("Dir1"));
  folder_edit_->setText(InitialFolderText());
  folder_edit_->setAcceptDrops(false);
  place(folder_edit_, 8, 35, 337, 21);

  pack_button_ = new QPushButton(QStringLiteral("Pack"), this);
  pack_button_->setObjectName(QStringLiteral("Button3"));
  place(pack_button_, 351, 35, 75, 21);

  // Entries done of the count, in the strip between the log pane and the window's edge.
  progress_bar1_ = new QProgressBar(this);
  progress_bar1_->setObjectName(QStringLiteral("ProgressBar1"));
  progress_bar1_->setTextVisible(false);
  // A range of 0 to 1 with value 0 shows an empty bar; a range of 0 to 0 would make Qt show its
  // busy animation.
  progress_bar1_->setRange(0, 1);
  progress_bar1_->setValue(0);
  progress_bar1_->setFocusPolicy(Qt::NoFocus);
  place(progress_bar1_, 8, 362, 337, 5);

  setTabOrder(archive_edit_, log_pane_);
  setTabOrder(log_pane_, unpack_button_);
  setTabOrder(unpack_button_, folder_edit_);
  setTabOrder(folder_edit_, pack_button_);

  // Connected only after the first texts are set: ArchiveEditChange writes to folder_edit_, which
  // does not exist yet when the archive field gets its initial text.
  connect(archive_edit_, &QLineEdit::textChanged, this, &MainWindow::ArchiveEditChange);
  connect(unpack_button_, &QPushButton::clicked, this, &MainWindow::UnpackButtonClick);
  connect(pack_button_, &QPushButton::clicked, this, &MainWindow::PackButtonClick);
  // The watcher belongs to the window, so RunDone is called on the window's thread and may touch
  // the controls.
  connect(&watcher_, &QFutureWatcher<RunOutcome>::finished, this, &MainWindow::RunDone);
  // Escape outside a run has no effect, because AskToStop returns at once when nothing is running.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, &MainWindow::AskToStop);

  disc_actions_ = new DiscActions(*this, *dialogs_);

  FormCreate();
  // Comes after the settings are loaded, because it centres the window by the size it has at that
  // moment.
  CentreOnScreen();
  // The menu's shortcuts reach the menu from every field of the program's windows.
  qApp->installEventFilter(this);
}

// The worker's closure and its observer hold pointers to this window, so destruction has to wait
// for them. Setting the flag first lets the worker end at its next check instead of finishing all
// its work. Settings are not saved here: a window destroyed without being closed leaves them as
// they were.
MainWindow::~MainWindow() {
  if (running_) {
    stop_requested_ = true;
    watcher_.waitForFinished();
  }
}

// The part of the window below the menu bar, in the window's own coordinates; with a native menu
// bar it is the whole window.
QRect MainWindow::ClientRect() const { return QRect(0, menu_top_, width(), height() - menu_top_); }

void MainWindow::BuildMenu() {
  menu_bar_ = new QMenuBar(this);
  QMenu* file = menu_bar_->addMenu(tr("&File"));
  open_action_ = file->addAction(tr("&Open archive..."), this, &MainWindow::OpenArchive);
  open_action_->setShortcut(QKeySequence::Open);
  recent_menu_ = file->addMenu(tr("&Recent archives"));
  file->addSeparator();
  // Quit goes through close() and so through closeEvent, which asks about a run in progress and
  // saves the settings.
  quit_action_ = file->addAction(tr("&Quit"), this, &QWidget::close);
  quit_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

  QMenu* entries = menu_bar_->addMenu(tr("&Entries"));
  browse_entries_action_ =
      entries->addAction(tr("&Browse entries..."), this, &MainWindow::BrowseEntries);
  browse_entries_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
  entries->addSeparator();
  export_textures_action_ =
      entries->addAction(tr("E&xport all textures to PNG"), this, &MainWindow::ExportTextures);
  export_textures_action_->setToolTip(
      tr("Write every TIM of the folder as a PNG file beside it (NNNNN.png); pictures with "
         "edits not imported yet are kept"));
  import_pngs_action_ =
      entries->addAction(tr("&Import edited PNGs"), this, &MainWindow::ImportPngs);
  import_pngs_action_->setToolTip(
      tr("Turn the folder's PNG files that differ from their TIMs back into those TIM files"));
  show_changes_action_ = entries->addAction(tr("Show &changes"), this, &MainWindow::ShowChanges);
  show_changes_action_->setToolTip(
      tr("List the folder's files that differ from the archive's entries (changed, missing) "
         "without packing"));
  for (QAction* action : {export_textures_action_, import_pngs_action_, show_changes_action_}) {
    action->setStatusTip(action->toolTip());
  }
  // Qt menus do not show the tooltips of their actions unless this is switched on.
  entries->setToolTipsVisible(true);
  // The shortcuts work in the entries window too.
  for (QAction* action : {open_action_, quit_action_, browse_entries_action_}) {
    action->setShortcutContext(Qt::ApplicationShortcut);
  }

  QMenu* help = menu_bar_->addMenu(tr("&Help"));
  how_to_action_ = help->addAction(tr("&How to"), this, &MainWindow::HowTo);
  about_action_ = help->addAction(tr("&About"), this, &MainWindow::About);
  // The list has not been loaded yet, so this only leaves the submenu disabled; LoadRecent builds
  // it again with the stored paths.
  UpdateRecentMenu();
}

void MainWindow::FormCreate() {
  LoadFormSettings(*this, settings_);
  LoadRecent();
}

// destroyed_ turns a second call into a no-op, since a window can receive more than one close
// event. The catch covers all the saving steps together: when one throws, those after it are
// skipped and the user is told, and no exception escapes into Qt's event handling.
void MainWindow::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  log_pane_->clear();
  try {
    SaveFormSettings(*this, settings_);
    SaveRecent();
    if (entries_window_) {
      if (entries_window_->isVisible()) entries_window_->close();  // saves its settings
    }
  } catch (const std::exception& error) {
    dialogs_->Inform(
        nullptr, QStringLiteral("SettingsFailed"), windowTitle(),
        tr("The settings could not be saved: %1").arg(QString::fromUtf8(error.what())));
  }
}

// The keys are numbered from 1, with the newest archive first. Missing and empty values are
// skipped, so gaps close up, and of two equal paths the first one keeps its place.
void MainWindow::LoadRecent() {
  const IniFile ini(settings_.ReadPath(), settings_.WritePath());
  recent_.clear();
  for (int i = 1; i <= kRecentCount; ++i) {
    const auto value = ini.Read(kRecentSection, "Archive" + std::to_string(i));
    if (!value || value->empty()) continue;
    const QString path = QString::fromUtf8(DecodeSettingsText(*value));
    if (!recent_.contains(path)) recent_ << path;
  }
  UpdateRecentMenu();
}

// An empty list returns before anything is written, so the stored section is left alone. Keys
// count from 1 while the list counts from 0: recent_[0] is stored as Archive1, which is where
// LoadRecent starts.
void MainWindow::SaveRecent() {
  if (recent_.isEmpty()) return;
  IniFile ini(settings_.ReadPath(), settings_.WritePath());
  std::vector<std::pair<std::string, std::string>> values;
  for (int i = 0; i < recent_.size(); ++i) {
    values.emplace_back("Archive" + std::to_string(i + 1), EncodeSettingsText(Utf8(recent_[i])));
  }
  ini.WriteStrings(kRecentSection, values);
}

// Removing the path before putting it in front moves a known archive to the top instead of listing
// it twice: with A, B, C in the list, adding C gives C, A, B. Paths are compared as exact text, so
// two spellings of one file are two entries.
void MainWindow::AddRecent(const QString& archive) {
  if (archive.isEmpty()) return;
  recent_.removeAll(archive);
  recent_.prepend(archive);
  while (recent_.size() > kRecentCount) recent_.removeLast();
  UpdateRecentMenu();
}

// Rebuilds the submenu from scratch after each change of the list, which keeps the numbers in step
// with the order.
void MainWindow::UpdateRecentMenu() {
  recent_menu_->clear();
  for (int i = 0; i < recent_.size(); ++i) {
    // The first path, /a&b.bin, gets the label "&1 /a&&b.bin", which the menu shows as "1
    // /a&b.bin" with 1 as its shortcut letter. The untouched path goes into the action's data and
    // into the closure.
    const QString path = recent_[i];
    // An "&" in a path is shown as it is, not taken for a shortcut letter.
    QAction* action = recent_menu_->addAction(
        QStringLiteral("&%1 %2").arg(i + 1).arg(QString(path).replace('&', QStringLiteral("&&"))));
    action->setData(path);
    // The path is captured by value, so the action does not depend on the list staying as it is.
    // Setting the field also fires ArchiveEditChange, which proposes the matching folder.
    connect(action, &QAction::triggered, this, [this, path] {
      if (!running_) archive_edit_->setText(path);
    });
  }
  // Looks at the list alone and not at running_. RunDone therefore calls AddRecent after
  // SetRunning(false), and OpenArchivePath does nothing during a run; otherwise the submenu could
  // be enabled in the middle of one.
  recent_menu_->setEnabled(!recent_.isEmpty());
}

// Works with the outer frame, since move() places the frame's corner, and with the available area,
// which leaves out taskbars and docks.
void MainWindow::CentreOnScreen() {
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame = frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

// Only the first show does anything more. The zero timer puts the work off until control is back
// in the event loop, when the window manager may already have added its frame; if it has not,
// event() takes over later.
void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_before_) return;
  shown_before_ = true;
  QTimer::singleShot(0, this, [this] {
    if (RestoredOuterSizePending(*this) && ApplyRestoredOuterSize(*this))
      centred_after_frame_ = true;
    CentreOnScreen();
  });
}

// Handles the base class first, then keeps the menu bar as wide as the window. The frame check
// follows on a resize, a move or an activation, as any of them may be the first sign that the
// frame exists. centred_after_frame_ is tested last in the condition, so a pending size is still
// applied when the window has been centred already, but centring is not repeated.
bool MainWindow::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  switch (event->type()) {
    case QEvent::Resize:
      menu_bar_->setGeometry(0, 0, width(), menu_top_);
      [[fallthrough]];
    case QEvent::Move:
    case QEvent::WindowActivate:
      // A window manager frames the window some time after it is shown: the restored outer
      // size loses the frame then, so the window does not grow at every start.
      if (shown_before_ && RestoredOuterSizePending(*this) && ApplyRestoredOuterSize(*this) &&
          !centred_after_frame_) {
        centred_after_frame_ = true;
        QTimer::singleShot(0, this, &MainWindow::CentreOnScreen);
      }
      break;
    default:
      break;
  }
  return handled;
}

// A disabled action does not match, so during a run Ctrl+O stays with the field that has the
// focus. The list has to hold the same actions that BuildMenu gives an application-wide shortcut
// context; a new one must be added in both places.
bool MainWindow::IsMenuShortcut(const QKeyEvent& key) const {
  const QKeySequence pressed(key.keyCombination());
  for (const QAction* action : {open_action_, quit_action_, browse_entries_action_}) {
    if (action->isEnabled() && action->shortcut() == pressed) return true;
  }
  return false;
}

// Being installed on the application, this sees the events of the objects in the window's thread,
// so each test must be narrow and everything unrelated has to pass through to the base class.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    // A field that asks for the key (a line edit's Ctrl+E, end of line on X11) would keep it
    // from the menu: the menu's shortcuts go first in the program's windows.
    const auto* widget = qobject_cast<QWidget*>(watched);
    // The check of the top-level window limits this to the main window and the entries window, so
    // dialogs keep their own handling of these keys.
    if (widget &&
        (widget->window() == this || (entries_window_ && widget->window() == entries_window_)) &&
        IsMenuShortcut(*static_cast<QKeyEvent*>(event))) {
      return true;  // not accepted: the shortcut is tried
    }
    return false;
  }
  if (event->type() == QEvent::MouseButtonDblClick && watched == log_pane_->viewport()) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // Each logged line is one text block, so the block under the mouse is the whole line, however
    // it is wrapped on screen.
    const QString line =
        log_pane_->cursorForPosition(mouse->position().toPoint()).block().text().trimmed();
    // At least five digits, a dot, then no spaces or slashes: 00012.tim matches, while 12.tim,
    // "Complete!" and a message that merely mentions a file do not. Being static, the pattern is
    // built only once.
    static const QRegularExpression kEntryName(QStringLiteral("^\\d{5,}\\.[^\\s/\\\\]+$"));
    if (kEntryName.match(line).hasMatch()) {
      ShowEntry(line);
      // Consumes the double-click, so the pane does not also select the word under the mouse.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// URLs that are not local files are left out, so a drop of one file together with one web link
// counts as a single path. Null data gives an empty list.
QStringList MainWindow::DroppablePaths(const QMimeData* data) {
  QStringList paths;
  if (!data || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  return paths;
}

// Returns whether the drop was used; several paths at once are refused, as is any drop during a
// run.
bool MainWindow::DropPaths(const QStringList& paths) {
  if (running_ || paths.size() != 1) return false;
  // Tested before the suffix check below, because a CD image may also be named .bin and would
  // otherwise land in the archive field.
  if (disc_actions_->DropImage(paths)) return true;  // a CD image opens as a project
  const QFileInfo info(paths.front());
  if (info.isDir()) {
    // A dropped folder changes the folder field only. A dropped archive changes both fields
    // through ArchiveEditChange, so a folder of one's own has to be dropped after the archive.
    folder_edit_->setText(QDir::toNativeSeparators(info.absoluteFilePath()));
    return true;
  }
  if (info.isFile() && info.suffix().compare(QStringLiteral("bin"), Qt::CaseInsensitive) == 0) {
    archive_edit_->setText(QDir::toNativeSeparators(info.absoluteFilePath()));
    return true;
  }
  return false;
}

// Makes the same tests as DropPaths without acting on them, so the cursor shows in advance whether
// a drop will be taken; a change to one belongs in the other. value(0) gives an empty string for
// an empty list, where front() would not be allowed.
void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  const QStringList paths = DroppablePaths(event->mimeData());
  const QFileInfo info(paths.value(0));
  const bool usable =
      !running_ && paths.size() == 1 &&
      (info.isDir() || DiscActions::IsDiscImage(paths.value(0)) ||
       (info.isFile() && info.suffix().compare(QStringLiteral("bin"), Qt::CaseInsensitive) == 0));
  if (usable) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  if (DropPaths(DroppablePaths(event->mimeData()))) event->acceptProposedAction();
}

void MainWindow::AskToStop() {
  // Once a stop has been requested there is nothing left to ask, so further presses of Escape are
  // ignored until the run ends.
  if (!running_ || stop_requested_) return;
  QString text;
  switch (run_kind_) {
    case Kind::kPack:
      text = tr("Stop the pack between entries?\nThe archive stays exactly as it was.");
      break;
    case Kind::kUnpack:
      text =
          tr("Stop the unpack between entries?\nThe files written so far stay in the folder; "
             "the archive is unchanged.");
      break;
    case Kind::kExportImages:
    case Kind::kImportImages:
    case Kind::kShowChanges:
      text = tr("Stop \"%1\" between files?\nThe files done so far stay as they are; the "
                "archive is unchanged.")
                 .arg(OperationName(run_kind_));
      break;
  }
  const int answer = AskDuringRun(
      {QStringLiteral("StopRun"), windowTitle(), text, {tr("Stop"), tr("Keep running")}});
  // Answer 0 is the first button, Stop. running_ is tested again because the run can end while the
  // question is open.
  if (answer == 0 && running_) stop_requested_ = true;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (running_) {
    // Refused before anything is asked, so every way out of this branch keeps the window open.
    event->ignore();
    if (close_after_run_) return;  // already stopping; the window closes when the run ends
    const QString operation = run_kind_ == Kind::kPack ? tr("A pack")
                              : run_kind_ == Kind::kUnpack
                                  ? tr("An unpack")
                                  : tr("\"%1\"").arg(OperationName(run_kind_));
    const int answer =
        AskDuringRun({QStringLiteral("CloseDuringRun"),
                      windowTitle(),
                      tr("%1 is running. Stop it between entries and close the window?\n"
                         "The archive is unchanged when a pack is stopped.")
                          .arg(operation),
                      {tr("Stop and close"), tr("Keep running")}});
    if (answer == 0 && running_) {
      // Closing is only noted here. RunDone sees close_after_run_ when the worker has ended and
      // calls close() again; running_ is false by then, so that second close event reaches
      // FormDestroy.
      stop_requested_ = true;
      close_after_run_ = true;
    }
    return;  // the run ended while the question was shown: its end is in the log, to be read
  }
  FormDestroy();
  event->accept();
}

// Asks a question that is valid only as long as the run lasts. If the run ends first, RunDone
// finds run_question_ set, closes the question and returns; the end is then handled here, after
// Ask is back. The caller gets -1 in that case, which matches no button.
int MainWindow::AskDuringRun(const Question& question) {
  // Copied now because RunDone can start a pack after an import, which changes run_kind_ before
  // the last log line is written.
  const Kind kind = run_kind_;
  run_question_ = question.id;
  run_ended_while_asked_ = false;
  const int answer = dialogs_->Ask(this, question);
  // Has to be cleared before RunDone is called below, or RunDone would take its early return again
  // and the run would never be wound up.
  run_question_.clear();
  if (!run_ended_while_asked_) return answer;
  // The run ended meanwhile; the question closed, since what it said no longer held.
  run_ended_while_asked_ = false;
  RunDone();
  log_pane_->appendPlainText(tr("%1 ended before the question was answered; nothing was stopped.")
                                 .arg(OperationName(kind)));
  return -1;
}

// main passes the command line's archive straight in, so an empty path must leave the field as it
// is. A path that does not exist still fills the field but is not added to the recent archives.
void MainWindow::OpenArchivePath(const QString& path) {
  if (running_ || path.isEmpty()) return;
  const QFileInfo info(path);
  // Made absolute, so that the field and the stored recent entry do not depend on the working
  // directory.
  archive_edit_->setText(QDir::toNativeSeparators(info.absoluteFilePath()));
  // A CD image is not an archive; Unpack says so, and it stays out of the recent archives.
  if (info.isFile() && DiscImageRefusal(ToPath(archive_edit_->FileName())).empty()) {
    AddRecent(archive_edit_->FileName());
  }
}

// Runs on each change of the archive field, typed or set by code, and replaces whatever the folder
// field held: an archive /GAME/DATA.BIN gives /GAME/DATA.BIN_extract.
void MainWindow::ArchiveEditChange() {
  folder_edit_->setText(archive_edit_->FileName() + QStringLiteral("_extract"));
}

void MainWindow::UnpackButtonClick() { StartRun(Kind::kUnpack); }

void MainWindow::PackButtonClick() {
  // A false answer means either that the user cancelled or that an import has been started, after
  // which RunDone starts the pack itself.
  if (running_ || !AskAboutPicturesNotImported()) return;
  StartRun(Kind::kPack);
}

// Returns true when the pack may start now. Problems with the folder also give true, so that they
// are reported in one place, by the pack, and not by this check.
bool MainWindow::AskAboutPicturesNotImported() {
  const std::filesystem::path folder = ToPath(folder_edit_->text());
  std::vector<PictureNotImported> pictures;
  try {
    std::error_code error;
    if (folder_edit_->text().trimmed().isEmpty() || !std::filesystem::is_directory(folder, error)) {
      return true;  // the pack says what is wrong with the folder
    }
    pictures = FindPicturesNotImported(folder, UnpackedEntryFiles(folder, ".png"));
  } catch (const std::exception&) {
    return true;  // the same: the file list's errors are the pack's to tell
  }
  if (pictures.empty()) return true;
  QStringList lines;
  // At most ten pictures are listed, to keep the question on the screen: twelve of them give ten
  // lines and "and 2 more".
  for (size_t i = 0; i < pictures.size() && i < 10; ++i) {
    QString line =
        tr("edited picture not imported: %1").arg(QString::fromStdString(pictures[i].png_name));
    if (!pictures[i].refusal.empty()) {
      line += tr(" (the import refuses it: %1)").arg(QString::fromStdString(pictures[i].refusal));
    }
    lines << line;
  }
  if (pictures.size() > 10) lines << tr("and %1 more").arg(pictures.size() - 10);
  const int answer = dialogs_->Ask(
      this, {QStringLiteral("PicturesNotImported"),
             windowTitle(),
             tr("%1\n\nA pack puts their TIMs in as they are now, without these edits.")
                 .arg(lines.join('\n')),
             {tr("Import them first"), tr("Pack without them"), tr("Cancel")},
             0,
             2});
  // The answers are button indexes: 0 imports first, 1 packs without the edits, and anything else
  // counts as Cancel.
  if (answer == 0) {
    // Set before the run starts, because RunDone reads it at the end of the import to decide
    // whether the pack follows.
    pack_after_import_ = true;
    StartRun(Kind::kImportImages);
    return false;
  }
  if (answer == 1) {
    log_pane_->appendPlainText(
        pictures.size() == 1
            ? tr("Packing without the edited picture not imported")
            : tr("Packing without the %1 edited pictures not imported").arg(pictures.size()));
    return true;
  }
  log_pane_->appendPlainText(tr("Not packed: the archive is unchanged"));
  return false;
}

void MainWindow::OpenArchive() {
  if (running_) return;
  const QString chosen = dialogs_->OpenFileName(this, tr("Open archive"),
                                                BrowseStartFolder(archive_edit_->FileName(), false),
                                                archive_edit_->Filter());
  if (chosen.isEmpty()) return;
  OpenArchivePath(chosen);
}

void MainWindow::BrowseEntries() {
  // The window is made on first use and reused from then on. Opening it again passes the current
  // fields, and raising it brings a window that is already open to the front.
  if (!entries_window_) {
    entries_window_ = new EntriesWindow(settings_, dialogs_, this);
  }
  entries_window_->Open(ToPath(archive_edit_->FileName()), ToPath(folder_edit_->text()));
  entries_window_->show();
  entries_window_->raise();
  entries_window_->activateWindow();
}

void MainWindow::ShowEntry(const QString& name) {
  // Has to come first: it creates the window when there is none yet and loads the entries from
  // which the name is selected.
  BrowseEntries();
  entries_window_->SelectName(name);
}

void MainWindow::About() {
  dialogs_->Inform(this, QStringLiteral("About"), tr("About binrepack"),
                   tr("binrepack %1\n\nUnpacks the data archive (.bin) of the game into a folder "
                      "of entry files, and packs the edited folder back into the archive.")
                       .arg(QString::fromLatin1(kVersion)));
}

// The text quotes menu labels, so renaming a command in BuildMenu means changing it here as well.
void MainWindow::HowTo() {
  dialogs_->Inform(
      this, QStringLiteral("HowTo"), tr("How to"),
      tr("The loop: unpack, edit, pack, play.\n\n"
         "1. Choose the archive (File > Open archive..., the browse button, or drop the .bin "
         "file on the window). The folder field proposes the archive's name + _extract.\n"
         "2. Unpack: every entry becomes a file in the folder, with _filelist.txt.\n"
         "3. Edit the entry files in the folder; keep their names. Textures: Entries > Export "
         "all textures to PNG writes NNNNN.png beside every TIM; edit the pictures, then "
         "Entries > Import edited PNGs turns them back into their TIM files (Browse entries... "
         "does the same for one entry with Export PNG... and Import PNG...). Entries > Show "
         "changes lists the files you changed.\n"
         "4. Pack: the folder goes back into the archive; the archive as it was is kept as "
         "ARCHIVE.orig. A pack that fails or is stopped leaves the archive exactly as it was.\n"
         "5. Put the archive on the game's disc image and play.\n\n"
         "From the game's disc image in one step: Disc > Open disc image... (or drop the .cue, "
         ".iso or .bin) takes the archive out into a project folder, unpacks it and exports "
         "its textures; edit the files and pictures, then Disc > Build image (F5) writes "
         "GAME-mod beside the original and checks it, Disc > Run (F6) starts the emulator on "
         "it, and Disc > Make patch... writes a patch players apply to their own copy (File > "
         "Apply patch...)."));
}

void MainWindow::ExportTextures() { StartRun(Kind::kExportImages); }

void MainWindow::ImportPngs() { StartRun(Kind::kImportImages); }

void MainWindow::ShowChanges() { StartRun(Kind::kShowChanges); }

// The names match the button and menu labels, since messages quote them. With no default case, a
// compiler can warn when a new kind is left out of the switch.
QString MainWindow::OperationName(Kind kind) {
  switch (kind) {
    case Kind::kPack:
      return tr("Pack");
    case Kind::kExportImages:
      return tr("Export all textures to PNG");
    case Kind::kImportImages:
      return tr("Import edited PNGs");
    case Kind::kShowChanges:
      return tr("Show changes");
    case Kind::kUnpack:
      break;
  }
  return tr("Unpack");
}

// Checks come before any change of state, so a refused run leaves the log and the progress bar as
// they were. force is true when AskAboutGuard repeats a run that the user has confirmed; only pack
// and unpack take it.
void MainWindow::StartRun(Kind kind, bool force) {
  if (running_) return;  // the controls are disabled; a queued click does nothing
  const QString archive_text = archive_edit_->FileName();
  const QString folder_text = folder_edit_->text();
  if (RefuseRun(kind, archive_text, folder_text)) return;
  const std::filesystem::path archive = ToPath(archive_text);
  const std::filesystem::path folder = ToPath(folder_text);
  Operation work;
  QString opening;
  switch (kind) {
    case Kind::kPack:
      // Each closure holds copies of the paths and flags, read here on the window's thread, so the
      // worker does not touch the text fields or disc_actions_.
      work = [=, keep_unchanged = disc_actions_->KeepUnchanged()](RunObserver& o,
                                                                  RunOutcome& outcome) {
        RunPack(archive, folder, force, o, outcome, keep_unchanged);
      };
      opening = tr("Packing %1 into %2").arg(folder_text, archive_text);
      break;
    case Kind::kUnpack:
      work = [=](RunObserver& o, RunOutcome& outcome) {
        RunUnpack(archive, folder, force, o, outcome);
      };
      opening = tr("Unpacking %1 into %2").arg(archive_text, folder_text);
      break;
    case Kind::kShowChanges:
      work = [=](RunObserver& o, RunOutcome& outcome) {
        RunShowChanges(archive, folder, o, outcome);
      };
      opening = tr("Comparing %1 with the entries of %2").arg(folder_text, archive_text);
      break;
    case Kind::kExportImages:
      work = [=](RunObserver& o, RunOutcome& outcome) { RunExportTextures(folder, o, outcome); };
      opening = tr("Exporting the TIMs of %1 to PNG").arg(folder_text);
      break;
    case Kind::kImportImages:
      work = [=](RunObserver& o, RunOutcome& outcome) { RunImportPngs(folder, o, outcome); };
      opening = tr("Importing the edited PNGs of %1 into their TIMs").arg(folder_text);
      break;
  }
  log_pane_->appendPlainText(opening);
  // Exports and imports work on the folder alone. An empty run_archive_ tells RunDone not to list
  // the archive field's path as recently opened.
  run_archive_ =
      kind == Kind::kExportImages || kind == Kind::kImportImages ? QString() : archive_text;
  StartWorker(kind, folder_text, std::move(work));
}

// Returns true when the run must not start, after telling the user why. An export or import does
// not need the archive, so an empty archive field does not stop it.
bool MainWindow::RefuseRun(Kind kind, const QString& archive_text, const QString& folder_text) {
  const QString operation = OperationName(kind);
  const bool images = kind == Kind::kExportImages || kind == Kind::kImportImages;
  // An empty field would mean the working directory, which nobody chose.
  if ((!images && archive_text.trimmed().isEmpty()) || folder_text.trimmed().isEmpty()) {
    // With both fields empty the message names the folder, since that test comes first.
    const QString field = folder_text.trimmed().isEmpty() ? tr("folder") : tr("archive");
    ShowError(tr("%1 refused: the %2 field is empty.\n\nNothing was done; the archive is "
                 "unchanged.")
                  .arg(operation, field));
    return true;
  }
  if (!images) {
    // A CD image is no archive: say what it is instead of reading it as one.
    const std::string refusal = DiscImageRefusal(ToPath(archive_text));
    // An empty refusal text means that the file was not recognised as a CD image, and the run may
    // go on.
    if (!refusal.empty()) {
      ShowError(tr("%1 refused: %2.\n\nNothing was done; the image is unchanged.")
                    .arg(operation, QString::fromStdString(refusal)));
      return true;
    }
  } else if (std::error_code error; !std::filesystem::is_directory(ToPath(folder_text), error)) {
    // This branch is for exports and imports, which need files that are already there. Pack and
    // unpack are not checked here; the operation itself deals with their folder.
    ShowError(tr("%1 refused: the folder %2 does not exist yet; unpack the archive first.\n\n"
                 "Nothing was done.")
                  .arg(operation, folder_text));
    return true;
  }
  return false;
}

void MainWindow::StartWorker(Kind kind, const QString& folder_text, Operation work) {
  // Show changes is not counted among the image runs here, unlike in RunDone, so its bar starts
  // with a normal range instead of the busy one.
  const bool images = kind == Kind::kExportImages || kind == Kind::kImportImages;
  run_kind_ = kind;
  run_entries_ = 0;
  run_count_ = 0;
  run_folder_ = folder_text;
  run_timer_.start();
  // A stop left over from the previous run would end the new one at its first check, so the flag
  // is cleared before the worker exists.
  stop_requested_ = false;
  progress_bar1_->setRange(0, images ? 0 : 1);  // image runs: busy, without a count
  progress_bar1_->setValue(0);
  // The run's state is complete and the controls are disabled before the future is set; after
  // that, progress calls and the finished signal may arrive.
  SetRunning(true);
  // The observer lives on the worker's stack for exactly as long as the operation. What RunCaught
  // returns is the outcome that RunDone takes from the watcher.
  watcher_.setFuture(QtConcurrent::run([this, work = std::move(work)] {
    WindowObserver observer(this);
    return RunCaught([&](RunOutcome& outcome) { work(observer, outcome); });
  }));
}

// Runs on the window's thread through the observer's queued call. The last number is kept because
// RunDone reports it: after entry 3 of 10 a stopped unpack is logged as 3 of 10.
void MainWindow::EntryDone(const QString& name, int number, int count) {
  if (run_kind_ != Kind::kShowChanges) log_pane_->appendPlainText(name);  // it lists only changes
  run_entries_ = number;
  run_count_ = count;
  // A count of 0 becomes a maximum of 1, because a range of 0 to 0 would start the busy animation.
  progress_bar1_->setRange(0, count > 0 ? count : 1);
  progress_bar1_->setValue(number);
}

// Winds up a run on the window's thread: it logs the outcome, then asks, closes, or starts a pack
// that was waiting for an import. It is called by the watcher, or by AskDuringRun when a question
// had to close first.
void MainWindow::RunDone() {
  if (!run_question_.isEmpty()) {
    // A question about the run is shown: it closes first, and its Ask shows the end.
    run_ended_while_asked_ = true;
    dialogs_->CloseQuestion(run_question_);
    return;
  }
  const RunOutcome outcome = watcher_.result();
  // Comes before everything that follows, because StartRun refuses to start and closeEvent asks
  // its question for as long as running_ is true.
  SetRunning(false);
  // Recent archives: only those that opened (a run that was stopped or asked read them).
  if (!run_archive_.isEmpty() && (outcome.ok || outcome.stopped || outcome.guard)) {
    AddRecent(run_archive_);
  }
  // An image run leaves the bar at a maximum of 0, which is the busy animation; raising it to 1
  // stops that. Other runs keep their count.
  progress_bar1_->setRange(0, progress_bar1_->maximum() > 0 ? progress_bar1_->maximum() : 1);
  const double seconds = static_cast<double>(run_timer_.elapsed()) / 1000.0;
  // Show changes belongs here because it too is reported by its summary and not by a count of
  // entries.
  const bool images = run_kind_ == Kind::kExportImages || run_kind_ == Kind::kImportImages ||
                      run_kind_ == Kind::kShowChanges;
  QString error_text;
  for (const QString& line : outcome.lines) log_pane_->appendPlainText(line);
  // The stopped cases are tested before ok, so a run that was stopped is not logged as complete
  // even if its outcome is marked ok.
  if (outcome.stopped && run_kind_ == Kind::kShowChanges) {
    log_pane_->appendPlainText(tr("Stopped: the archive and the folder are unchanged"));
  } else if (outcome.stopped && images) {
    log_pane_->appendPlainText(tr("Stopped between files: %1").arg(outcome.summary));
  } else if (outcome.stopped) {
    log_pane_->appendPlainText(run_kind_ == Kind::kPack
                                   ? tr("Stopped: the archive is unchanged")
                                   : tr("Stopped after %1 of %2: the archive is unchanged")
                                         .arg(CountOfEntries(run_entries_))
                                         .arg(run_count_));
  } else if (outcome.ok) {
    progress_bar1_->setValue(progress_bar1_->maximum());
    log_pane_->appendPlainText(QStringLiteral("Complete!"));
    // Times under ten seconds get two decimals, longer ones a single decimal: 3456 ms is shown as
    // 3.46 s and 12340 ms as 12.3 s.
    log_pane_->appendPlainText(
        images ? tr("%1 in %2 s").arg(outcome.summary).arg(seconds, 0, 'f', seconds < 10 ? 2 : 1)
               : tr("%1 in %2 s")
                     .arg(CountOfEntries(run_entries_))
                     .arg(seconds, 0, 'f', seconds < 10 ? 2 : 1));
  } else if (outcome.guard && !close_after_run_) {
    // Sent before the question, since this run is over; a confirmed repeat is a run of its own and
    // sends the signal again. When the window is closing the question is skipped, and the guard's
    // message is shown as a failure below.
    emit RunFinished();
    AskAboutGuard(outcome.message);
    return;
  } else if (run_kind_ == Kind::kPack) {
    error_text = tr("Pack failed.\n\n%1\n\nThe archive is unchanged.").arg(outcome.message);
  } else if (images) {
    error_text = tr("%1 failed.\n\n%2\n\nThe archive is unchanged.")
                     .arg(OperationName(run_kind_), outcome.message);
  } else {
    error_text = tr("Unpack failed.\n\n%1\n\nThe archive is unchanged; the files of the %2 "
                    "finished before the failure stay in %3.")
                     .arg(outcome.message, CountOfEntries(run_entries_), run_folder_);
  }
  if (close_after_run_) {
    // The run ended, or stopped between entries, because the window is closing.
    if (run_kind_ == Kind::kPack && outcome.ok && !outcome.stopped) {
      // The stop came after the pack's last entry: the new archive is in place.
      dialogs_->Inform(this, QStringLiteral("PackEndedBeforeStop"), windowTitle(),
                       tr("The pack ended before it could be stopped: %1 holds the folder's "
                          "files now.\n%2")
                           .arg(archive_edit_->FileName(), outcome.lines.join('\n')));
    }
    if (!error_text.isEmpty()) {
      // ShowError would not do here: it returns at once, and close() below would follow while its
      // box was still open.
      dialogs_->Inform(this, QStringLiteral("ErrorBox"), windowTitle(), error_text);
    }
    emit RunFinished();
    close();
    return;
  }
  if (!error_text.isEmpty()) ShowError(error_text);
  // Must stay ahead of the pack started below, because it looks at run_kind_, which StartRun
  // changes.
  RefreshEntriesWindow();
  if (run_kind_ == Kind::kImportImages && pack_after_import_) {
    // "Import them first": the pack follows an import that took every picture.
    pack_after_import_ = false;
    // One refused picture is enough to hold the pack back, because that picture's edits would be
    // missing from the archive. The flag was cleared first, so one import leads to one pack at
    // most.
    if (outcome.ok && !outcome.stopped && outcome.refused == 0) {
      // StartRun is called directly, not PackButtonClick, so the question about pictures is not
      // asked a second time. If StartRun refuses, running_ stays false and the signal below still
      // marks the end.
      StartRun(Kind::kPack);
      if (running_) return;  // the pack's end is the end of the run
    } else {
      log_pane_->appendPlainText(
          tr("Not packed: not every picture was imported; the archive is unchanged"));
    }
  }
  emit RunFinished();
}

void MainWindow::RefreshEntriesWindow() {
  // A hidden window is skipped, as BrowseEntries reads the archive and folder again whenever it
  // shows the window.
  if (!entries_window_ || !entries_window_->isVisible()) return;
  if (run_kind_ == Kind::kPack || run_kind_ == Kind::kUnpack) {
    // The archive or the folder is new: read both again.
    entries_window_->Open(ToPath(archive_edit_->FileName()), ToPath(folder_edit_->text()));
  } else if (run_kind_ == Kind::kImportImages) {
    entries_window_->RefreshStatus();
  }
}

// Called when a pack or an unpack held back and wants confirmation; any kind other than a pack is
// treated as an unpack. The text says beforehand what happens to the current archive or to the
// edited files.
void MainWindow::AskAboutGuard(const QString& message) {
  const bool pack = run_kind_ == Kind::kPack;
  // What a pack keeps of the archive: an ARCHIVE.orig is made only when there is none.
  const std::filesystem::path original = OriginalPath(ToPath(archive_edit_->FileName()));
  std::error_code error;
  // symlink_status looks at the name itself and does not follow a link, so a link whose target is
  // gone still counts as a kept original.
  const QString kept =
      std::filesystem::exists(std::filesystem::symlink_status(original, error))
          ? tr("The archive as it is now is not kept: %1, kept since an earlier pack, stays "
               "as it is (it is never replaced).")
                .arg(FromPath(original))
          : tr("The archive as it is now is kept as %1.").arg(FromPath(original));
  // The safe choice is last, and both Enter and Escape take it.
  const Question question =
      pack ? Question{QStringLiteral("PackMismatch"),
                      windowTitle(),
                      tr("%1\n\nPack anyway? %2").arg(message, kept),
                      {tr("Pack anyway"), tr("Cancel")},
                      1,
                      1}
           : Question{QStringLiteral("ReplaceEditedFiles"),
                      windowTitle(),
                      tr("%1\n\nReplace them with the archive's entries? Your edits in them "
                         "would be lost.")
                          .arg(message),
                      {tr("Replace them"), tr("Keep my files")},
                      1,
                      1};
  log_pane_->appendPlainText(message);
  if (dialogs_->Ask(this, question) == 0) {
    // run_kind_ still names the run that asked. The repeat goes through all of StartRun, so the
    // fields are read and checked again.
    StartRun(run_kind_, true);
    return;
  }
  log_pane_->appendPlainText(pack ? tr("Not packed: the archive is unchanged")
                                  : tr("Not unpacked: the edited files are kept"));
}

// Browsing entries, the help items and Quit stay enabled during a run: the first only shows a
// window, and Quit asks its own question. The recent menu is enabled again only if it has
// something to list.
void MainWindow::SetRunning(bool running) {
  running_ = running;
  for (QWidget* control :
       {static_cast<QWidget*>(archive_edit_), static_cast<QWidget*>(folder_edit_),
        static_cast<QWidget*>(unpack_button_), static_cast<QWidget*>(pack_button_)}) {
    control->setEnabled(!running);
  }
  open_action_->setEnabled(!running);
  export_textures_action_->setEnabled(!running);
  import_pngs_action_->setEnabled(!running);
  show_changes_action_->setEnabled(!running);
  recent_menu_->setEnabled(!running && !recent_.isEmpty());
}

void MainWindow::ShowError(const QString& message) {
  // Window-modal and without a nested event loop: the window goes on once it is closed.
  auto* box = new QMessageBox(QMessageBox::Critical, windowTitle(), message, QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("ErrorBox"));
  // Messages hold paths and error texts, in which characters such as "<" must appear as they are
  // and not be read as markup.
  box->setTextFormat(Qt::PlainText);
  // open() returns at once and nothing here keeps the pointer, so the box has to delete itself
  // when it is closed.
  box->setAttribute(Qt::WA_DeleteOnClose);
  FitTitle(*box, windowTitle());
  box->open();
}

}  // namespace binrepack
