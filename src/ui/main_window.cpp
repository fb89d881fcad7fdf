#include "ui/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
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
#include <optional>
#include <system_error>
#include <utility>

#include "io/backup.h"
#include "archive/folder_files.h"
#include "archive/guards.h"
#include "archive/pack.h"
#include "archive/status.h"
#include "archive/unpack.h"
#include "image/image_folder.h"
#include "image/pack_warning.h"
#include "io/version.h"
#include "ui/entries_reader.h"
#include "ui/entries_window.h"
#include "ui/folder_files.h"
#include "ui/form_settings.h"
#include "ui/ini_file.h"
#include "ui/path_edits.h"
#include "ui/settings_text.h"
#include "ui/user_dialogs.h"

namespace binrepack {

namespace {

QString CountOfEntries(int count) {
  return count == 1 ? QStringLiteral("1 entry") : QStringLiteral("%1 entries").arg(count);
}

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace

// Runs on the worker thread: hands each finished entry to the window's thread.
class TForm4::RunObserver final : public ArchiveObserver {
 public:
  explicit RunObserver(TForm4* form) : form_(form) {}

  void EntryCompleted(const std::string& name, int number, int count) override {
    TForm4* form = form_;
    const QString entry = QString::fromStdString(name);
    QMetaObject::invokeMethod(
        form, [form, entry, number, count] { form->EntryDone(entry, number, count); },
        Qt::QueuedConnection);
  }

  bool StopRequested() override { return form_->stop_requested_.load(); }

  // A line for the log pane, from the worker.
  void Log(const QString& line) {
    QPlainTextEdit* memo = form_->memo1_;
    QMetaObject::invokeMethod(
        memo, [memo, line] { memo->appendPlainText(line); }, Qt::QueuedConnection);
  }
  const std::atomic<bool>* StopFlag() const { return &form_->stop_requested_; }

  void Warning(const std::string& message) override {
    Log(QStringLiteral("Warning: ") + QString::fromStdString(message));
  }

 private:
  TForm4* form_;
};

int TForm4::Scaled(int pixels) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
  return static_cast<int>(std::lround(pixels * dpi / 96.0));
}

QString TForm4::InitialArchiveText() {
#ifdef _WIN32
  return QStringLiteral("D:\\GAME\\DATA.BIN");
#else
  return QDir::homePath() + QStringLiteral("/GAME/DATA.BIN");
#endif
}

QString TForm4::InitialFolderText() {
#ifdef _WIN32
  return QStringLiteral("C:\\1");
#else
  return QDir::homePath() + QStringLiteral("/1");
#endif
}

TForm4::TForm4(SettingsLocation settings, UserDialogs* dialogs, QWidget* parent)
    : QWidget(parent),
      settings_(ResolveSettingsLocation(settings)),
      dialogs_(dialogs ? dialogs : &DefaultUserDialogs()) {
  setObjectName(QStringLiteral("Form4"));
  setWindowTitle(QString::fromUtf8(kCaption));
  if (QFontDatabase::families().contains(QStringLiteral("Tahoma"))) {
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(Scaled(11));
    setFont(tahoma);
  } else {
    setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
  }
  setAcceptDrops(true);

  // The menu bar sits above the client area; the form's controls keep their places in it.
  BuildMenu();
  menu_top_ = menu_bar_->isNativeMenuBar() ? 0 : menu_bar_->sizeHint().height();
  resize(Scaled(kClientWidth), Scaled(kClientHeight) + menu_top_);

  // Controls in creation order, which is also the tab order. No layout: they keep their
  // places and sizes when the window is resized.
  auto place = [this](QWidget* widget, int left, int top, int width, int height) {
    widget->setGeometry(Scaled(left), menu_top_ + Scaled(top), Scaled(width), Scaled(height));
  };
  file1_ = new FileNameEdit(this);
  file1_->setObjectName(QStringLiteral("File1"));
  file1_->SetFilter(QStringLiteral("BIN files (*.bin);;All (*)"));
  file1_->setText(InitialArchiveText());
  file1_->setAcceptDrops(false);  // a drop goes to the window, which knows files from folders
  place(file1_, 8, 8, 337, 21);

  memo1_ = new QPlainTextEdit(this);
  memo1_->setObjectName(QStringLiteral("Memo1"));
  memo1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo1_->setTabChangesFocus(true);  // Tab moves on to the buttons, as in the other fields
  memo1_->setAcceptDrops(false);
  memo1_->viewport()->installEventFilter(this);
  memo1_->setToolTip(tr("Double-click an entry's name to see it in the entries window"));
  place(memo1_, 8, 62, 337, 298);

  button1_ = new QPushButton(QStringLiteral("Unpack"), this);
  button1_->setObjectName(QStringLiteral("Button1"));
  place(button1_, 351, 8, 75, 21);

  dir1_ = new DirectoryEdit(this);
  dir1_->setObjectName(QStringLiteral("Dir1"));
  dir1_->setText(InitialFolderText());
  dir1_->setAcceptDrops(false);
  place(dir1_, 8, 35, 337, 21);

  button3_ = new QPushButton(QStringLiteral("Pack"), this);
  button3_->setObjectName(QStringLiteral("Button3"));
  place(button3_, 351, 35, 75, 21);

  // Entries done of the count, in the strip between the log pane and the window's edge.
  progress_bar1_ = new QProgressBar(this);
  progress_bar1_->setObjectName(QStringLiteral("ProgressBar1"));
  progress_bar1_->setTextVisible(false);
  progress_bar1_->setRange(0, 1);
  progress_bar1_->setValue(0);
  progress_bar1_->setFocusPolicy(Qt::NoFocus);
  place(progress_bar1_, 8, 362, 337, 5);

  setTabOrder(file1_, memo1_);
  setTabOrder(memo1_, button1_);
  setTabOrder(button1_, dir1_);
  setTabOrder(dir1_, button3_);

  connect(file1_, &QLineEdit::textChanged, this, &TForm4::File1Change);
  connect(button1_, &QPushButton::clicked, this, &TForm4::Button1Click);
  connect(button3_, &QPushButton::clicked, this, &TForm4::Button3Click);
  connect(&watcher_, &QFutureWatcher<RunOutcome>::finished, this, &TForm4::RunDone);
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, &TForm4::AskToStop);

  FormCreate();
  CentreOnScreen();
}

TForm4::~TForm4() {
  if (running_) {
    stop_requested_ = true;
    watcher_.waitForFinished();
  }
}

QRect TForm4::ClientRect() const { return QRect(0, menu_top_, width(), height() - menu_top_); }

void TForm4::BuildMenu() {
  menu_bar_ = new QMenuBar(this);
  QMenu* file = menu_bar_->addMenu(tr("&File"));
  open_action_ = file->addAction(tr("&Open archive..."), this, &TForm4::OpenArchive);
  open_action_->setShortcut(QKeySequence::Open);
  recent_menu_ = file->addMenu(tr("&Recent archives"));
  file->addSeparator();
  quit_action_ = file->addAction(tr("&Quit"), this, &QWidget::close);
  quit_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit_action_->setShortcutContext(Qt::WindowShortcut);

  QMenu* entries = menu_bar_->addMenu(tr("&Entries"));
  browse_entries_action_ =
      entries->addAction(tr("&Browse entries..."), this, &TForm4::BrowseEntries);
  browse_entries_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
  entries->addSeparator();
  export_textures_action_ =
      entries->addAction(tr("E&xport all textures to PNG"), this, &TForm4::ExportTextures);
  export_textures_action_->setToolTip(
      tr("Write every TIM of the folder as a PNG file beside it (NNNNN.png); pictures with "
         "edits not imported yet are kept"));
  import_pngs_action_ = entries->addAction(tr("&Import edited PNGs"), this, &TForm4::ImportPngs);
  import_pngs_action_->setToolTip(
      tr("Turn the folder's PNG files that differ from their TIMs back into those TIM files"));
  show_changes_action_ = entries->addAction(tr("Show &changes"), this, &TForm4::ShowChanges);
  show_changes_action_->setToolTip(
      tr("List the folder's files that differ from the archive's entries (changed, missing) "
         "without packing"));
  for (QAction* action : {export_textures_action_, import_pngs_action_, show_changes_action_}) {
    action->setStatusTip(action->toolTip());
  }
  entries->setToolTipsVisible(true);

  QMenu* help = menu_bar_->addMenu(tr("&Help"));
  how_to_action_ = help->addAction(tr("&How to"), this, &TForm4::HowTo);
  about_action_ = help->addAction(tr("&About"), this, &TForm4::About);
  UpdateRecentMenu();
}

void TForm4::FormCreate() {
  LoadFormSettings(*this, settings_);
  LoadRecent();
}

void TForm4::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  memo1_->clear();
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

void TForm4::LoadRecent() {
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

void TForm4::SaveRecent() {
  if (recent_.isEmpty()) return;
  IniFile ini(settings_.ReadPath(), settings_.WritePath());
  std::vector<std::pair<std::string, std::string>> values;
  for (int i = 0; i < recent_.size(); ++i) {
    values.emplace_back("Archive" + std::to_string(i + 1), EncodeSettingsText(Utf8(recent_[i])));
  }
  ini.WriteStrings(kRecentSection, values);
}

void TForm4::AddRecent(const QString& archive) {
  if (archive.isEmpty()) return;
  recent_.removeAll(archive);
  recent_.prepend(archive);
  while (recent_.size() > kRecentCount) recent_.removeLast();
  UpdateRecentMenu();
}

void TForm4::UpdateRecentMenu() {
  recent_menu_->clear();
  for (int i = 0; i < recent_.size(); ++i) {
    const QString path = recent_[i];
    // An "&" in a path is shown as it is, not taken for a shortcut letter.
    QAction* action = recent_menu_->addAction(
        QStringLiteral("&%1 %2").arg(i + 1).arg(QString(path).replace('&', QStringLiteral("&&"))));
    action->setData(path);
    connect(action, &QAction::triggered, this, [this, path] {
      if (!running_) file1_->setText(path);
    });
  }
  recent_menu_->setEnabled(!recent_.isEmpty());
}

void TForm4::CentreOnScreen() {
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame = frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

void TForm4::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_before_) return;
  shown_before_ = true;
  QTimer::singleShot(0, this, [this] {
    if (RestoredOuterSizePending(*this) && ApplyRestoredOuterSize(*this))
      centred_after_frame_ = true;
    CentreOnScreen();
  });
}

bool TForm4::event(QEvent* event) {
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
        QTimer::singleShot(0, this, &TForm4::CentreOnScreen);
      }
      break;
    default:
      break;
  }
  return handled;
}

bool TForm4::eventFilter(QObject* watched, QEvent* event) {
  if (watched == memo1_->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QString line =
        memo1_->cursorForPosition(mouse->position().toPoint()).block().text().trimmed();
    static const QRegularExpression kEntryName(QStringLiteral("^\\d{5,}\\.[^\\s/\\\\]+$"));
    if (kEntryName.match(line).hasMatch()) {
      ShowEntry(line);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

QStringList TForm4::DroppablePaths(const QMimeData* data) {
  QStringList paths;
  if (!data || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  return paths;
}

bool TForm4::DropPaths(const QStringList& paths) {
  if (running_ || paths.size() != 1) return false;
  const QFileInfo info(paths.front());
  if (info.isDir()) {
    dir1_->setText(QDir::toNativeSeparators(info.absoluteFilePath()));
    return true;
  }
  if (info.isFile() && info.suffix().compare(QStringLiteral("bin"), Qt::CaseInsensitive) == 0) {
    file1_->setText(QDir::toNativeSeparators(info.absoluteFilePath()));
    return true;
  }
  return false;
}

void TForm4::dragEnterEvent(QDragEnterEvent* event) {
  const QStringList paths = DroppablePaths(event->mimeData());
  const QFileInfo info(paths.value(0));
  const bool usable =
      !running_ && paths.size() == 1 &&
      (info.isDir() ||
       (info.isFile() && info.suffix().compare(QStringLiteral("bin"), Qt::CaseInsensitive) == 0));
  if (usable) event->acceptProposedAction();
}

void TForm4::dropEvent(QDropEvent* event) {
  if (DropPaths(DroppablePaths(event->mimeData()))) event->acceptProposedAction();
}

void TForm4::AskToStop() {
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
  const int answer = dialogs_->Ask(
      this, {QStringLiteral("StopRun"), windowTitle(), text, {tr("Stop"), tr("Keep running")}});
  if (answer == 0 && running_) stop_requested_ = true;
}

void TForm4::closeEvent(QCloseEvent* event) {
  if (running_) {
    event->ignore();
    if (close_after_run_) return;  // already stopping; the window closes when the run ends
    const QString operation = run_kind_ == Kind::kPack ? tr("A pack")
                              : run_kind_ == Kind::kUnpack
                                  ? tr("An unpack")
                                  : tr("\"%1\"").arg(OperationName(run_kind_));
    const int answer =
        dialogs_->Ask(this, {QStringLiteral("CloseDuringRun"),
                             windowTitle(),
                             tr("%1 is running. Stop it between entries and close the window?\n"
                                "The archive is unchanged when a pack is stopped.")
                                 .arg(operation),
                             {tr("Stop and close"), tr("Keep running")}});
    if (answer != 0) return;
    if (running_) {
      stop_requested_ = true;
      close_after_run_ = true;
      return;
    }
    // The run ended while the question was open: close now.
  }
  FormDestroy();
  event->accept();
}

void TForm4::File1Change() { dir1_->setText(file1_->FileName() + QStringLiteral("_extract")); }

void TForm4::Button1Click() { StartRun(Kind::kUnpack); }

void TForm4::Button3Click() { StartRun(Kind::kPack); }

void TForm4::OpenArchive() {
  if (running_) return;
  const QString chosen = dialogs_->OpenFileName(
      this, tr("Open archive"), BrowseStartFolder(file1_->FileName(), false), file1_->Filter());
  if (chosen.isEmpty()) return;
  file1_->setText(QDir::toNativeSeparators(chosen));
  AddRecent(file1_->FileName());
}

void TForm4::BrowseEntries() {
  if (!entries_window_) {
    entries_window_ = new EntriesWindow(settings_, dialogs_, this);
  }
  entries_window_->Open(ToPath(file1_->FileName()), ToPath(dir1_->text()));
  entries_window_->show();
  entries_window_->raise();
  entries_window_->activateWindow();
}

void TForm4::ShowEntry(const QString& name) {
  BrowseEntries();
  entries_window_->SelectName(name);
}

void TForm4::About() {
  dialogs_->Inform(this, QStringLiteral("About"), tr("About binrepack"),
                   tr("binrepack %1\n\nUnpacks the data archive (.bin) of the game into a folder "
                      "of entry files, and packs the edited folder back into the archive.")
                       .arg(QString::fromLatin1(kVersion)));
}

void TForm4::HowTo() {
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
         "5. Put the archive on the game's disc image and play."));
}

void TForm4::ExportTextures() { StartRun(Kind::kExportImages); }

void TForm4::ImportPngs() { StartRun(Kind::kImportImages); }

void TForm4::ShowChanges() { StartRun(Kind::kShowChanges); }

QString TForm4::OperationName(Kind kind) {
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

void TForm4::StartRun(Kind kind, bool force) {
  if (running_) return;  // the controls are disabled; a queued click does nothing
  const QString archive_text = file1_->FileName();
  const QString folder_text = dir1_->text();
  const QString operation = OperationName(kind);
  const bool images = kind == Kind::kExportImages || kind == Kind::kImportImages;
  // An empty field would mean the working directory, which nobody chose.
  if ((!images && archive_text.trimmed().isEmpty()) || folder_text.trimmed().isEmpty()) {
    const QString field = folder_text.trimmed().isEmpty() ? tr("folder") : tr("archive");
    ShowError(tr("%1 refused: the %2 field is empty.\n\nNothing was done; the archive is "
                 "unchanged.")
                  .arg(operation, field));
    return;
  }
  const std::filesystem::path archive = ToPath(archive_text);
  const std::filesystem::path folder = ToPath(folder_text);
  if (!images) {
    // A CD image is no archive: say what it is instead of reading it as one.
    const std::string refusal = DiscImageRefusal(archive);
    if (!refusal.empty()) {
      ShowError(tr("%1 refused: %2.\n\nNothing was done; the image is unchanged.")
                    .arg(operation, QString::fromStdString(refusal)));
      return;
    }
  } else if (std::error_code error; !std::filesystem::is_directory(folder, error)) {
    ShowError(tr("%1 refused: the folder %2 does not exist yet; unpack the archive first.\n\n"
                 "Nothing was done.")
                  .arg(operation, folder_text));
    return;
  }
  Operation work;
  switch (kind) {
    case Kind::kPack:
      work = [force](const std::filesystem::path& a, const std::filesystem::path& f,
                     RunObserver& observer, RunOutcome& outcome) {
        // Warned, not refused: the user may mean it, but a PNG under a TIM's name is the
        // usual mistake. (Said once: not again when the user chose to pack anyway.)
        for (const NonTimFile& bad :
             force ? std::vector<NonTimFile>() : FindNonTimFiles(CompressedEntryFiles(a, f))) {
          observer.Log(
              tr("Warning: %1 goes into compressed entry %2 but is not a well-formed TIM: %3")
                  .arg(QString::fromStdString(bad.file.name))
                  .arg(bad.file.entry_number)
                  .arg(bad.is_png ? tr("it is a PNG file (turn a picture into the TIM with "
                                       "Import PNG... in the entries window, or Entries > "
                                       "Import edited PNGs)")
                                  : QString::fromStdString(bad.reason)));
        }
        // The window's pack always keeps the archive as it was, as ARCHIVE.orig.
        PackOptions options;
        options.force = force;
        options.keep_original = true;
        const PackResult result = Pack(a, f, observer, options);
        const QString original = FromPath(result.original_kept.value_or(OriginalPath(a)));
        outcome.lines << (result.original_kept
                              ? tr("Original kept as %1").arg(original)
                              : tr("Original kept as %1 (since an earlier pack; it is never "
                                   "replaced)")
                                    .arg(original));
      };
      memo1_->appendPlainText(tr("Packing %1 into %2").arg(folder_text, archive_text));
      break;
    case Kind::kUnpack:
      work = [force](const std::filesystem::path& a, const std::filesystem::path& f,
                     RunObserver& observer, RunOutcome&) {
        UnpackOptions options;
        options.force = force;
        Unpack(a, f, observer, options);
      };
      memo1_->appendPlainText(tr("Unpacking %1 into %2").arg(archive_text, folder_text));
      break;
    case Kind::kShowChanges:
      work = [](const std::filesystem::path& a, const std::filesystem::path& f,
                RunObserver& observer, RunOutcome& outcome) {
        const StatusReport report = ArchiveStatus(a, f, observer);
        for (const EntryStatus& entry : report.entries) {
          if (entry.state == EntryState::kUnchanged) continue;
          const std::string& name = entry.file_name.empty() ? entry.entry_name : entry.file_name;
          outcome.lines << QStringLiteral("%1: %2").arg(
              QString::fromStdString(name), QString::fromLatin1(EntryStateName(entry.state)));
        }
        if (report.mismatch) {
          outcome.lines << tr("Warning: %1")
                               .arg(QString::fromStdString(ListMismatchMessage(*report.mismatch)));
        }
        QString summary = tr("%1 changed, %2 missing").arg(report.changed).arg(report.missing);
        if (report.left_out) summary += tr(", %1 left out").arg(report.left_out);
        summary += tr(", %1 unchanged (%2)")
                       .arg(report.unchanged)
                       .arg(CountOfEntries(static_cast<int>(report.entries.size())));
        if (report.Clean()) summary += tr(": packing would change nothing");
        outcome.summary = summary;
      };
      memo1_->appendPlainText(
          tr("Comparing %1 with the entries of %2").arg(folder_text, archive_text));
      break;
    case Kind::kExportImages:
      work = [](const std::filesystem::path&, const std::filesystem::path& f, RunObserver& observer,
                RunOutcome& outcome) {
        const FolderExportSummary summary = ExportFolderTims(
            f, UnpackedEntryFiles(f, ".png"), 0, false,
            [&observer](const FolderExportEvent& event) {
              const QString name = QString::fromStdString(event.name);
              const QString png = QString::fromStdString(event.png_name);
              const QString text = QString::fromStdString(event.text);
              switch (event.kind) {
                case FolderExportEvent::Kind::kWritten:
                  observer.Log(png);
                  break;
                case FolderExportEvent::Kind::kKept:
                  observer.Log(tr("%1 kept: it shows another picture than %2 (edits not "
                                  "imported yet?)")
                                   .arg(png, name));
                  break;
                case FolderExportEvent::Kind::kRefused:
                  observer.Log(tr("%1: not exported: %2").arg(name, text));
                  break;
                case FolderExportEvent::Kind::kWarning:
                  observer.Log(tr("Warning: %1: %2").arg(name, text));
                  break;
              }
            },
            observer.StopFlag());
        outcome.stopped = summary.stopped;
        outcome.summary = QString::fromStdString(summary.Text(
            "they show edits not imported yet: Entries > Import edited PNGs takes them in"));
      };
      memo1_->appendPlainText(tr("Exporting the TIMs of %1 to PNG").arg(folder_text));
      break;
    case Kind::kImportImages:
      work = [](const std::filesystem::path&, const std::filesystem::path& f, RunObserver& observer,
                RunOutcome& outcome) {
        const FolderImportSummary summary = ImportFolderPngs(
            f, UnpackedEntryFiles(f, ".png"), std::nullopt, false, observer.StopFlag());
        for (const FolderImportItem& item : summary.items) {
          if (item.state == FolderImportItem::State::kImported) {
            outcome.lines << QString::fromStdString(item.name);
            for (const std::string& note : item.notes) {
              outcome.lines << QStringLiteral("  ") + QString::fromStdString(note);
            }
          } else if (item.state == FolderImportItem::State::kRefused) {
            outcome.lines << tr("refused: %1 -> %2: %3")
                                 .arg(QString::fromStdString(item.png_name),
                                      QString::fromStdString(item.name),
                                      QString::fromStdString(item.reason));
          }
        }
        outcome.stopped = summary.stopped;
        outcome.summary = QString::fromStdString(summary.Text());
      };
      memo1_->appendPlainText(
          tr("Importing the edited PNGs of %1 into their TIMs").arg(folder_text));
      break;
  }
  if (!images) AddRecent(archive_text);
  run_kind_ = kind;
  run_entries_ = 0;
  run_count_ = 0;
  run_folder_ = folder_text;
  run_timer_.start();
  stop_requested_ = false;
  progress_bar1_->setRange(0, images ? 0 : 1);  // image runs: busy, without a count
  progress_bar1_->setValue(0);
  SetRunning(true);
  watcher_.setFuture(QtConcurrent::run([this, work = std::move(work), archive, folder] {
    RunOutcome outcome;
    try {
      RunObserver observer(this);
      work(archive, folder, observer, outcome);
    } catch (const RunCancelled&) {
      outcome.stopped = true;
    } catch (const GuardRefusal& refusal) {
      outcome.ok = false;
      outcome.guard = true;
      outcome.message = QString::fromUtf8(refusal.what());
    } catch (const std::exception& error) {
      outcome.ok = false;
      outcome.message = QString::fromUtf8(error.what());
    } catch (...) {
      outcome.ok = false;
      outcome.message = QStringLiteral("Unknown error");
    }
    return outcome;
  }));
}

void TForm4::EntryDone(const QString& name, int number, int count) {
  if (run_kind_ != Kind::kShowChanges) memo1_->appendPlainText(name);  // it lists only changes
  run_entries_ = number;
  run_count_ = count;
  progress_bar1_->setRange(0, count > 0 ? count : 1);
  progress_bar1_->setValue(number);
}

void TForm4::RunDone() {
  const RunOutcome outcome = watcher_.result();
  SetRunning(false);
  progress_bar1_->setRange(0, progress_bar1_->maximum() > 0 ? progress_bar1_->maximum() : 1);
  const double seconds = static_cast<double>(run_timer_.elapsed()) / 1000.0;
  const bool images = run_kind_ == Kind::kExportImages || run_kind_ == Kind::kImportImages ||
                      run_kind_ == Kind::kShowChanges;
  QString error_text;
  for (const QString& line : outcome.lines) memo1_->appendPlainText(line);
  if (outcome.stopped && run_kind_ == Kind::kShowChanges) {
    memo1_->appendPlainText(tr("Stopped: the archive and the folder are unchanged"));
  } else if (outcome.stopped && images) {
    memo1_->appendPlainText(tr("Stopped between files: %1").arg(outcome.summary));
  } else if (outcome.stopped) {
    memo1_->appendPlainText(run_kind_ == Kind::kPack
                                ? tr("Stopped: the archive is unchanged")
                                : tr("Stopped after %1 of %2: the archive is unchanged")
                                      .arg(CountOfEntries(run_entries_))
                                      .arg(run_count_));
  } else if (outcome.ok) {
    progress_bar1_->setValue(progress_bar1_->maximum());
    memo1_->appendPlainText(QStringLiteral("Complete!"));
    memo1_->appendPlainText(
        images ? tr("%1 in %2 s").arg(outcome.summary).arg(seconds, 0, 'f', seconds < 10 ? 2 : 1)
               : tr("%1 in %2 s")
                     .arg(CountOfEntries(run_entries_))
                     .arg(seconds, 0, 'f', seconds < 10 ? 2 : 1));
  } else if (outcome.guard && !close_after_run_) {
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
    if (!error_text.isEmpty()) {
      dialogs_->Inform(this, QStringLiteral("ErrorBox"), windowTitle(), error_text);
    }
    emit RunFinished();
    close();
    return;
  }
  if (!error_text.isEmpty()) ShowError(error_text);
  RefreshEntriesWindow();
  emit RunFinished();
}

void TForm4::RefreshEntriesWindow() {
  if (!entries_window_ || !entries_window_->isVisible()) return;
  if (run_kind_ == Kind::kPack || run_kind_ == Kind::kUnpack) {
    // The archive or the folder is new: read both again.
    entries_window_->Open(ToPath(file1_->FileName()), ToPath(dir1_->text()));
  } else if (run_kind_ == Kind::kImportImages) {
    entries_window_->RefreshStatus();
  }
}

void TForm4::AskAboutGuard(const QString& message) {
  const bool pack = run_kind_ == Kind::kPack;
  // The safe choice is last, and both Enter and Escape take it.
  const Question question =
      pack ? Question{QStringLiteral("PackMismatch"),
                      windowTitle(),
                      tr("%1\n\nPack anyway? The archive as it is now is kept as %2.")
                          .arg(message, FromPath(OriginalPath(ToPath(file1_->FileName())))),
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
  memo1_->appendPlainText(message);
  if (dialogs_->Ask(this, question) == 0) {
    StartRun(run_kind_, true);
    return;
  }
  memo1_->appendPlainText(pack ? tr("Not packed: the archive is unchanged")
                               : tr("Not unpacked: the edited files are kept"));
}

void TForm4::SetRunning(bool running) {
  running_ = running;
  for (QWidget* control : {static_cast<QWidget*>(file1_), static_cast<QWidget*>(dir1_),
                           static_cast<QWidget*>(button1_), static_cast<QWidget*>(button3_)}) {
    control->setEnabled(!running);
  }
  open_action_->setEnabled(!running);
  export_textures_action_->setEnabled(!running);
  import_pngs_action_->setEnabled(!running);
  show_changes_action_->setEnabled(!running);
  recent_menu_->setEnabled(!running && !recent_.isEmpty());
}

void TForm4::ShowError(const QString& message) {
  // Window-modal and without a nested event loop: the window goes on once it is closed.
  auto* box = new QMessageBox(QMessageBox::Critical, windowTitle(), message, QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("ErrorBox"));
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  FitTitle(*box, windowTitle());
  box->open();
}

}  // namespace binrepack
