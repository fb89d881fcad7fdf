#include "ui/main_window.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <exception>
#include <utility>

#include "archive/pack.h"
#include "archive/unpack.h"
#include "ui/form_settings.h"
#include "ui/path_edits.h"

namespace binrepack {

namespace {

std::filesystem::path ToPath(const QString& text) {
#ifdef _WIN32
  return std::filesystem::path(text.toStdWString());
#else
  return std::filesystem::path(QFile::encodeName(text).toStdString());
#endif
}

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

TForm4::TForm4(std::filesystem::path settings_path, QWidget* parent)
    : QWidget(parent), settings_path_(std::move(settings_path)) {
  if (settings_path_.empty()) settings_path_ = DefaultSettingsPath();
  setObjectName(QStringLiteral("Form4"));
  setWindowTitle(QString::fromUtf8(kCaption));
  if (QFontDatabase::families().contains(QStringLiteral("Tahoma"))) {
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(Scaled(11));
    setFont(tahoma);
  } else {
    setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
  }
  resize(Scaled(kClientWidth), Scaled(kClientHeight));

  // Controls in creation order, which is also the tab order. No layout: they keep their
  // places and sizes when the window is resized.
  auto place = [](QWidget* widget, int left, int top, int width, int height) {
    widget->setGeometry(Scaled(left), Scaled(top), Scaled(width), Scaled(height));
  };
  file1_ = new FileNameEdit(this);
  file1_->setObjectName(QStringLiteral("File1"));
  file1_->SetFilter(QStringLiteral("BIN files (*.bin);;All (*)"));
  file1_->setText(InitialArchiveText());
  place(file1_, 8, 8, 337, 21);

  memo1_ = new QPlainTextEdit(this);
  memo1_->setObjectName(QStringLiteral("Memo1"));
  memo1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo1_->setTabChangesFocus(true);  // Tab moves on to the buttons, as in the other fields
  place(memo1_, 8, 62, 337, 298);

  button1_ = new QPushButton(QStringLiteral("Unpack"), this);
  button1_->setObjectName(QStringLiteral("Button1"));
  place(button1_, 351, 8, 75, 21);

  dir1_ = new DirectoryEdit(this);
  dir1_->setObjectName(QStringLiteral("Dir1"));
  dir1_->setText(InitialFolderText());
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

  FormCreate();
  CentreOnScreen();
}

TForm4::~TForm4() {
  if (running_) {
    stop_requested_ = true;
    watcher_.waitForFinished();
  }
}

void TForm4::FormCreate() { LoadFormSettings(*this, settings_path_); }

void TForm4::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  memo1_->clear();
  try {
    SaveFormSettings(*this, settings_path_);
  } catch (const std::exception& error) {
    // The window is closing: a box of its own, since this one is going away.
    QMessageBox::critical(nullptr, windowTitle(), QString::fromUtf8(error.what()));
  }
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
  // The frame of the window is known once it is on the screen: correct a restored outer size
  // by it, then centre the window.
  QTimer::singleShot(0, this, [this] {
    ApplyRestoredOuterSize(*this);
    CentreOnScreen();
  });
}

void TForm4::closeEvent(QCloseEvent* event) {
  if (running_) {
    // Let the run stop between entries (or finish); the window closes when it has ended.
    stop_requested_ = true;
    close_after_run_ = true;
    event->ignore();
    return;
  }
  FormDestroy();
  event->accept();
}

void TForm4::File1Change() { dir1_->setText(file1_->FileName() + QStringLiteral("_extract")); }

void TForm4::Button1Click() {
  StartRun([](const std::filesystem::path& archive, const std::filesystem::path& folder,
              ArchiveObserver& observer) { Unpack(archive, folder, observer); });
}

void TForm4::Button3Click() {
  StartRun([](const std::filesystem::path& archive, const std::filesystem::path& folder,
              ArchiveObserver& observer) { Pack(archive, folder, observer); });
}

void TForm4::StartRun(Operation operation) {
  if (running_) return;  // the controls are disabled; a queued click does nothing
  const std::filesystem::path archive = ToPath(file1_->FileName());
  const std::filesystem::path folder = ToPath(dir1_->text());
  stop_requested_ = false;
  progress_bar1_->setRange(0, 1);
  progress_bar1_->setValue(0);
  SetRunning(true);
  watcher_.setFuture(QtConcurrent::run([this, operation = std::move(operation), archive, folder] {
    RunOutcome outcome;
    try {
      RunObserver observer(this);
      operation(archive, folder, observer);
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
  memo1_->appendPlainText(name);
  progress_bar1_->setRange(0, count > 0 ? count : 1);
  progress_bar1_->setValue(number);
}

void TForm4::RunDone() {
  const RunOutcome outcome = watcher_.result();
  SetRunning(false);
  if (close_after_run_) {
    // The run ended, or stopped between entries, because the window is closing.
    emit RunFinished();
    close();
    return;
  }
  if (outcome.ok) {
    progress_bar1_->setValue(progress_bar1_->maximum());
    memo1_->appendPlainText(QStringLiteral("Complete!"));
  } else {
    ShowError(outcome.message);
  }
  emit RunFinished();
}

void TForm4::SetRunning(bool running) {
  running_ = running;
  for (QWidget* control : {static_cast<QWidget*>(file1_), static_cast<QWidget*>(dir1_),
                           static_cast<QWidget*>(button1_), static_cast<QWidget*>(button3_)}) {
    control->setEnabled(!running);
  }
}

void TForm4::ShowError(const QString& message) {
  // Window-modal and without a nested event loop: the window goes on once it is closed.
  auto* box = new QMessageBox(QMessageBox::Critical, windowTitle(), message, QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("ErrorBox"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace binrepack
