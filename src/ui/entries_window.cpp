/*
 * Shows the entries of one archive in a filtered, sortable table beside a preview, and lets the
 * user extract, replace, export or import the selected one. Open starts a worker that scans the
 * archive, compares it with the unpacked folder and measures the compressed entries; each result
 * goes back to the window's thread as a queued call. Those calls carry the generation number of
 * the Open they belong to, and previews a request number too, so late results are dropped. Edits
 * are written to the folder's files, not to the archive, and are followed by a new preview and a
 * new status run.
 */
#include "ui/entries_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "archive/guards.h"
#include "archive/status.h"
#include "image/image_files.h"
#include "image/png.h"
#include "image/tim.h"
#include "image/tim_png.h"
#include "io/safe_replace.h"
#include "ui/entries_model.h"
#include "ui/entries_reader.h"
#include "ui/ini_file.h"
#include "ui/preview_pane.h"
#include "ui/settings_text.h"
#include "ui/tim_preview.h"
#include "ui/user_dialogs.h"

namespace binrepack {

namespace {

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace

// Builds the widgets in the order they depend on each other: the models, then the table that shows
// them, then the connections to the table's selection model, and the settings last. A null
// `dialogs` falls back on the default dialogs.
EntriesWindow::EntriesWindow(SettingsLocation settings, UserDialogs* dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window),
      settings_(std::move(settings)),
      dialogs_(dialogs ? dialogs : &DefaultUserDialogs()) {
  setObjectName(QString::fromLatin1(kSection));
  setWindowTitle(tr("Entries"));
  wanted_size_ = QSize(kDefaultWidth, kDefaultHeight);

  model_ = new EntriesModel(this);
  // The table works through this proxy, so its row numbers are not the model's once a filter or a
  // sort applies. CurrentRow and SelectRow translate between the two.
  filter_ = new EntriesFilter(this);
  filter_->setSourceModel(model_);

  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  filter_edit_ = new QLineEdit(this);
  filter_edit_->setObjectName("FilterEdit");
  filter_edit_->setPlaceholderText(tr("Filter by name or kind (tim, met, 16, ...)"));
  filter_edit_->setClearButtonEnabled(true);
  top->addWidget(filter_edit_, 1);
  status_ = new QLabel(this);
  status_->setObjectName("StatusLabel");
  top->addWidget(status_, 1);
  layout->addLayout(top);

  layout->addWidget(BuildTableAndPreview(), 1);
  layout->addLayout(BuildActions());

  // The filter changes first, then the selection follows it, so that FollowFilter sees the rows
  // that are left.
  connect(filter_edit_, &QLineEdit::textChanged, this, [this](const QString& text) {
    filter_->SetFilterText(text);
    FollowFilter();
  });
  // The selection model exists only once setModel has run, which BuildTableAndPreview did above.
  // Another setModel on the table would install a new selection model and leave this connection on
  // the old one.
  connect(table_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          &EntriesWindow::CurrentChanged);
  connect(extract_button_, &QPushButton::clicked, this, &EntriesWindow::Extract);
  connect(replace_button_, &QPushButton::clicked, this, &EntriesWindow::Replace);
  connect(open_folder_button_, &QPushButton::clicked, this, &EntriesWindow::OpenFolder);
  connect(export_png_button_, &QPushButton::clicked, this, &EntriesWindow::ExportPng);
  connect(import_png_button_, &QPushButton::clicked, this, &EntriesWindow::ImportPng);
  // Qt tells the main Return key from the keypad's Enter, so each needs its shortcut.
  // WidgetShortcut limits them to the table having the focus: Return typed in the filter field
  // does not start an export.
  for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
    auto* shortcut = new QShortcut(key, table_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(shortcut, &QShortcut::activated, this, &EntriesWindow::ExportOrExtract);
  }
  // Last, because it sets the sizes of the splitter and the zoom of the preview, which must exist
  // by then.
  LoadSettings();
}

// Makes table_, preview_ and splitter_; filter_ must exist already, as the table takes it as its
// model.
QSplitter* EntriesWindow::BuildTableAndPreview() {
  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setObjectName("Splitter");
  table_ = new QTableView(splitter_);
  table_->setObjectName("EntriesTable");
  table_->setModel(filter_);
  table_->setSortingEnabled(true);
  // Sorted by number at first, so the proxy's row 0, which ShowRows makes current, is the
  // archive's first entry until the user sorts otherwise.
  table_->sortByColumn(EntriesModel::kNumber, Qt::AscendingOrder);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // One row at a time: the actions and the preview work on the table's current index, not on a
  // list of selected rows.
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table_->setAlternatingRowColors(true);
  preview_ = new PreviewPane(splitter_);
  splitter_->addWidget(table_);
  splitter_->addWidget(preview_);
  // Extra width is shared 3 to 2 between table and preview when the window grows; the sizes below
  // are only the starting point until the settings or FitTableColumns change them.
  splitter_->setStretchFactor(0, 3);
  splitter_->setStretchFactor(1, 2);
  splitter_->setSizes({640, 600});
  // The signal comes from dragging the handle, not from setSizes, so the flag tells the user's
  // placing from the one FitTableColumns makes.
  connect(splitter_, &QSplitter::splitterMoved, this, [this] { splitter_placed_ = true; });
  return splitter_;
}

QHBoxLayout* EntriesWindow::BuildActions() {
  auto* actions = new QHBoxLayout;
  // Makes one button, names it for lookup by object name and appends it to the row, so the order
  // of the calls below is the order on screen.
  auto button = [this, actions](const char* name, const QString& text, const QString& tip) {
    auto* result = new QPushButton(text, this);
    result->setObjectName(QString::fromLatin1(name));
    result->setToolTip(tip);
    actions->addWidget(result);
    return result;
  };
  extract_button_ = button("ExtractButton", tr("Extract..."),
                           tr("Save the selected entry's file (inflated) where you choose "
                              "(Enter, for an entry that is not a TIM)"));
  replace_button_ = button("ReplaceButton", tr("Replace..."),
                           tr("Put a file of yours in the folder in place of the selected "
                              "entry's file; the next pack takes it"));
  open_folder_button_ = button("OpenFolderButton", tr("Open folder"),
                               tr("Show the unpacked folder in the file manager"));
  export_png_button_ =
      button("ExportPngButton", tr("Export PNG..."),
             tr("Save the selected TIM as a PNG file, with the palette shown (Enter)"));
  import_png_button_ =
      button("ImportPngButton", tr("Import PNG..."),
             tr("Turn an edited PNG back into the selected entry's TIM file in the folder; the "
                "next pack takes it"));
  // Disabled until a preview has found a TIM; UpdateActions decides from then on.
  export_png_button_->setEnabled(false);
  import_png_button_->setEnabled(false);
  actions->addStretch();
  return actions;
}

// The workers use `this`, so the window must outlive them: the flag asks the load to stop early,
// then every tracked future is waited for. Calls still queued for the window are discarded by Qt
// when the object goes.
EntriesWindow::~EntriesWindow() {
  CancelLoad();
  for (QFuture<void>& future : work_) future.waitForFinished();
}

// Keeps a future so that the destructor can wait for it. Finished ones are dropped on each call,
// or the list would grow with every row the user passes over. Every worker using `this` has to be
// registered here.
void EntriesWindow::Track(QFuture<void> future) {
  std::erase_if(work_, [](const QFuture<void>& done) { return done.isFinished(); });
  work_.push_back(std::move(future));
}

// Raises the flag the workers of the current load hold through their own shared pointers, then
// lets go of it. The next Open makes a new flag, so a worker already told to stop cannot be set
// going again.
void EntriesWindow::CancelLoad() {
  if (cancel_) *cancel_ = true;
  cancel_.reset();
}

// Starts reading an archive and returns at once; the table fills when the worker's results arrive.
// Opening the same archive again is how the table is refreshed, and then the selection and the
// filter are kept.
void EntriesWindow::Open(const std::filesystem::path& archive,
                         const std::filesystem::path& folder) {
  CancelLoad();
  // Read again (after a run): the selection stays on its entry.
  if (archive == archive_ && pending_name_.isEmpty() && CurrentRow() >= 0) {
    // Has to be taken before SetRows empties the model below. A name already waiting from
    // SelectName wins, since this is done only when pending_name_ is empty.
    pending_name_ = QString::fromStdString(model_->Row(CurrentRow()).name);
    keep_filter_ = true;
  }
  archive_ = archive;
  folder_ = folder;
  // The flag alone is not enough: a worker may have queued results just before it was raised.
  // Those carry the old number and are dropped on arrival, for example a batch posted under 4 when
  // the window is at 5.
  const int generation = ++generation_;
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  setWindowTitle(tr("Entries - %1").arg(FromPath(archive.filename())));
  model_->SetRows({});
  preview_->ShowMessage(tr("Reading %1...").arg(FromPath(archive)));
  Report(tr("Reading..."));
  loading_ = true;

  // On the worker: the scan, then the unpacked size of each compressed entry, handed to the
  // window's thread in batches. Nothing arrives once a newer Open or the window's end has
  // set the flag.
  auto cancel = cancel_;
  // The paths, the number and the flag are captured by value, since archive_, folder_ and cancel_
  // may change under a later Open while the worker runs.
  Track(QtConcurrent::run(
      [this, archive, folder, generation, cancel] { Load(archive, folder, cancel, generation); }));
}

// Hands work from a worker to the window's thread, the only one that may touch widgets and models.
// Queued calls to one object run in the order they were posted, which Load relies on.
void EntriesWindow::Post(int generation, std::function<void()> function) {
  QMetaObject::invokeMethod(
      this,
      [this, generation, function = std::move(function)] {
        // Compared on the window's thread, when the call runs and not when it is posted. Open
        // changes generation_ on that same thread, so no lock is needed.
        if (generation == generation_) function();
      },
      Qt::QueuedConnection);
}

// The worker's side of Open. The rows are posted first so that the table shows early; the status
// and the sizes fill in afterwards, and LoadFinished is posted last, behind the final batch of
// sizes.
void EntriesWindow::Load(const std::filesystem::path& archive, const std::filesystem::path& folder,
                         const std::shared_ptr<std::atomic<bool>>& cancel, int generation) {
  std::vector<EntryRow> rows;
  try {
    rows = ReadEntryRows(archive);
  } catch (const std::exception& error) {
    const QString message = QString::fromUtf8(error.what());
    // Both signals are sent on failure too, so that whoever waits for either one is not left
    // waiting.
    Post(generation, [this, message] {
      loading_ = false;
      Report(message);
      preview_->ShowMessage(message);
      emit RowsLoaded();
      emit LoadFinished();
    });
    return;
  }
  std::vector<int> compressed;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Truncated entries are left out: their data is not all there to inflate, so their size stays
    // unknown.
    if (rows[i].compressed && !rows[i].truncated) compressed.push_back(static_cast<int>(i));
  }
  std::vector<BinEntry> entries;
  // Copied before the rows are moved to the window's thread below; `entries[i]` belongs to row
  // `compressed[i]`. With rows 0 raw, 1 and 2 compressed, `compressed` is {1, 2} and `entries`
  // holds those two.
  for (int row : compressed) entries.push_back(rows[static_cast<size_t>(row)].entry);
  Post(generation, [this, rows = std::move(rows)]() mutable { ShowRows(std::move(rows)); });

  // The status of each entry's file, when the folder is there.
  ComputeStatus(archive, folder, cancel, generation);
  ComputeUnpackedSizes(archive, compressed, entries, cancel, generation);
  Post(generation, [this] {
    loading_ = false;
    emit LoadFinished();
  });
}

// Fills the table, on the window's thread, and picks the row to show: the one waiting in
// pending_name_ if the archive has it, otherwise the first one.
void EntriesWindow::ShowRows(std::vector<EntryRow> rows) {
  const int count = static_cast<int>(rows.size());
  model_->SetRows(std::move(rows));
  Report(count == 1 ? tr("1 entry") : tr("%1 entries").arg(count));
  if (model_->rowCount() == 0) {
    preview_->ShowMessage(tr("No entries"));
  } else if (const int row = model_->RowOfName(pending_name_); row >= 0) {
    // The entry asked for, or the one selected before the table was read again.
    pending_name_.clear();
    // The flag is used once: the exchange clears it, so a later selection is not affected. After a
    // re-read it was true and the filter stays; for an entry asked for by SelectName it is false
    // and the filter gives way.
    SelectRow(row, !std::exchange(keep_filter_, false));
  } else {
    pending_name_.clear();
    keep_filter_ = false;
    // The first entry, previewed, so the arrows go on from there.
    table_->setCurrentIndex(filter_->index(0, EntriesModel::kNumber));
  }
  FitTableColumns();
  emit RowsLoaded();
}

// Inflates each compressed entry to learn its length, on the worker. `rows` and `entries` run in
// parallel. The flag is looked at between entries, so an inflation under way is finished first.
void EntriesWindow::ComputeUnpackedSizes(const std::filesystem::path& archive,
                                         const std::vector<int>& rows,
                                         const std::vector<BinEntry>& entries,
                                         const std::shared_ptr<std::atomic<bool>>& cancel,
                                         int generation) {
  struct Size {
    int row;
    int64_t size;
    QString error;
  };
  std::vector<Size> batch;
  auto flush = [&] {
    // The batch is copied into the posted call, which runs later on another thread, so clearing it
    // here is harmless.
    Post(generation, [this, batch]() {
      for (const Size& size : batch) model_->SetUnpackedSize(size.row, size.size, size.error);
    });
    batch.clear();
  };
  try {
    FileStream file(archive.string(), FileMode::kOpenReadShared);
    auto last = std::chrono::steady_clock::now();
    for (size_t i = 0; i < rows.size() && !*cancel; ++i) {
      // The size stays -1, unknown, when inflating fails. The inner try keeps one damaged entry
      // from ending the run: its error goes to its own row and the next entry is measured.
      Size size{rows[i], -1, {}};
      try {
        size.size = InflatedSize(file, entries[i]);
      } catch (const std::exception& error) {
        size.error = QString::fromUtf8(error.what());
      }
      batch.push_back(std::move(size));
      // At most about ten updates a second, however many small entries there are. If each takes 30
      // ms, the fourth brings the time to 120 ms and the four go out together.
      if (std::chrono::steady_clock::now() - last > std::chrono::milliseconds(100)) {
        flush();
        last = std::chrono::steady_clock::now();
      }
    }
  } catch (const std::exception&) {
    // The archive went away after the scan: the sizes stay unknown.
  }
  // Sends what has gathered since the last batch, also after a cancel or a lost archive. After a
  // cancel by Open, the generation check drops it.
  flush();
}

namespace {

// Stops a status run once the window no longer wants it.
class CancelObserver final : public ArchiveObserver {
 public:
  // Shares ownership of the flag, so it stays valid for the run even after the window has let go
  // of its own pointer.
  explicit CancelObserver(std::shared_ptr<std::atomic<bool>> cancel) : cancel_(std::move(cancel)) {}
  void EntryCompleted(const std::string&, int, int) override {}
  bool StopRequested() override { return *cancel_; }

 private:
  std::shared_ptr<std::atomic<bool>> cancel_;
};

}  // namespace

// Compares the archive with the folder and posts one status per entry and a summary. It runs on a
// worker, either as a step of Load or alone from RefreshStatus. Without a folder there is nothing
// to compare, and StatusShown is not sent.
void EntriesWindow::ComputeStatus(const std::filesystem::path& archive,
                                  const std::filesystem::path& folder,
                                  const std::shared_ptr<std::atomic<bool>>& cancel,
                                  int generation) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return;
  std::vector<QString> statuses;
  QString summary;
  try {
    CancelObserver observer(cancel);
    const StatusReport report = ArchiveStatus(archive, folder, observer);
    for (const EntryStatus& entry : report.entries) {
      statuses.push_back(QString::fromLatin1(EntryStateName(entry.state)));
    }
    summary = QString::fromStdString(report.ChangesSummary());
    if (report.mismatch) {
      summary +=
          QStringLiteral("; ") + QString::fromStdString(ListMismatchMessage(*report.mismatch));
    }
  } catch (const RunCancelled&) {
    // A cancelled run posts nothing; the handler below would otherwise put the cancelling in the
    // status line as a failure.
    return;
  } catch (const std::exception& failure) {
    summary = tr("status not known: %1").arg(QString::fromUtf8(failure.what()));
  }
  QMetaObject::invokeMethod(
      this,
      [this, statuses = std::move(statuses), summary, generation] {
        // The same check as in Post. During a load this call was queued after ShowRows, so the
        // rows the statuses belong to are already in the model.
        if (generation != generation_) return;
        model_->SetStatuses(statuses);
        FitTableColumns();
        status_summary_ = summary;
        const int count = model_->rowCount();
        Report((count == 1 ? tr("1 entry") : tr("%1 entries").arg(count)) + QStringLiteral("; ") +
               summary);
        emit StatusShown();
      },
      Qt::QueuedConnection);
}

// Compares again after a change in the folder, without reading the table again. It keeps the
// present generation and shares the load's flag, so a new Open both stops it and drops its result.
void EntriesWindow::RefreshStatus() {
  const std::filesystem::path archive = archive_;
  const std::filesystem::path folder = folder_;
  const int generation = generation_;
  auto cancel = cancel_ ? cancel_ : std::make_shared<std::atomic<bool>>(false);
  Track(QtConcurrent::run([this, archive, folder, cancel, generation] {
    ComputeStatus(archive, folder, cancel, generation);
  }));
}

// Selects an entry by name, now if the table has it, otherwise once ShowRows runs. It can
// therefore be called right after Open, before the rows have arrived.
void EntriesWindow::SelectName(const QString& name) {
  keep_filter_ = false;  // the entry asked for shows, whatever the filter
  const int row = model_->RowOfName(name);
  if (row < 0) {
    pending_name_ = name;  // the table is still being read
    return;
  }
  pending_name_.clear();
  SelectRow(row, true);
}

// Makes a row of the model (not of the sorted and filtered table) the current one. If the filter
// hides it, `clear_filter` decides whether the filter is emptied or the selection goes to a row
// that does show.
void EntriesWindow::SelectRow(int row, bool clear_filter) {
  // Invalid when the filter hides the row.
  QModelIndex index = filter_->mapFromSource(model_->index(row, EntriesModel::kName));
  if (!index.isValid() && !clear_filter) {
    FollowFilter();
    return;
  }
  if (!index.isValid() || clear_filter) {
    filter_edit_->clear();
    // Mapped again, because emptying the filter changes the proxy's rows and the index taken above
    // no longer holds.
    index = filter_->mapFromSource(model_->index(row, EntriesModel::kName));
  }
  table_->setCurrentIndex(index);
  table_->scrollTo(index);
}

// Brings the selection in line with the rows the filter leaves: the current row if it still shows,
// otherwise the first one, otherwise none.
void EntriesWindow::FollowFilter() {
  QModelIndex current = table_->currentIndex();
  if (!current.isValid() && filter_->rowCount() > 0)
    current = filter_->index(0, EntriesModel::kNumber);
  if (current.isValid()) {
    // The current row selected as well, so the highlight and the preview show the same entry.
    table_->selectionModel()->setCurrentIndex(
        current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table_->scrollTo(current);
  } else {
    CurrentChanged();  // none shows: the preview says so
  }
}

// The current entry as a row of the model, or -1 when none is current. The actions start from this
// and do nothing on -1.
int EntriesWindow::CurrentRow() const {
  const QModelIndex index = filter_->mapToSource(table_->currentIndex());
  return index.isValid() ? index.row() : -1;
}

namespace {

// One version of an entry's file for the preview: a TIM's pictures, or the first bytes.
PreviewContent MakeContent(const std::vector<uint8_t>& bytes, int64_t total, bool whole,
                           bool& is_tim) {
  PreviewContent content;
  content.total = total;
  is_tim = false;
  // The identifier only makes the bytes a candidate; `is_tim` becomes true only once Tim has
  // parsed them. A candidate that is cut short or malformed falls through to the byte view, with a
  // note that says why.
  if (Tim::HasTimId(bytes)) {
    if (!whole) {
      content.note =
          QCoreApplication::translate("EntriesWindow", "Too long to be read for the preview.");
    } else {
      try {
        const Tim tim(bytes);
        content.image = true;
        content.picture = TimContent(tim);
        is_tim = true;
        return content;
      } catch (const std::exception& error) {
        content.note = QCoreApplication::translate("EntriesWindow", "Not a well-formed TIM: %1")
                           .arg(QString::fromUtf8(error.what()));
      }
    }
  }
  // Only the beginning is kept for the byte view, while `total` still gives the length of the
  // whole file.
  const size_t shown = std::min<size_t>(bytes.size(), EntriesWindow::kPreviewBytes);
  content.bytes.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(shown));
  return content;
}

}  // namespace

// Loads the preview of the current entry on a worker. It runs when the selection moves, and is
// also called directly after an import or a replacement, when the same entry has to be read again.
void EntriesWindow::CurrentChanged() {
  // Entry numbers start at 1, so row 0 is compared as 1, and 0 in actions_entry_ means that no
  // entry's actions are ready.
  const int row = CurrentRow();
  // Another entry: its actions wait for its preview (the same one, shown again, keeps them).
  if (row + 1 != actions_entry_) {
    current_tim_ = false;
    current_folder_tim_ = false;
    actions_entry_ = 0;
    UpdateActions();
  }
  if (row < 0) {
    ++preview_request_;  // a preview still coming is not shown
    preview_->ShowMessage(model_->rowCount() > 0 ? tr("No entry shows with this filter")
                                                 : tr("No entries"));
    return;
  }
  // Copied for the worker, since the model may be emptied by an Open while it reads.
  const EntryRow entry = model_->Row(row);
  const QString name = QString::fromStdString(entry.name);
  const std::filesystem::path archive = archive_;
  const std::filesystem::path folder_file = folder_ / entry.name;
  const int generation = generation_;
  // Numbers this request. Moving quickly from entry 3 to 4 to 5 starts three workers that may
  // finish in any order, and only the last one's number still matches.
  const int request = ++preview_request_;
  Track(QtConcurrent::run([this, archive, folder_file, entry, name, generation, request] {
    struct Loaded {
      PreviewContent archive;
      std::optional<PreviewContent> folder;
      bool archive_tim = false;
      bool folder_tim = false;
      QString error;
    };
    Loaded loaded;
    std::vector<uint8_t> bytes;
    try {
      FileStream file(archive.string(), FileMode::kOpenReadShared);
      // One byte more than the limit is asked for, so a file that is too long can be told from one
      // that just fits: getting limit + 1 bytes means there is more.
      bytes = ReadEntryContent(file, entry.entry, kMaxPreviewedFile + 1);
      const bool whole = static_cast<int64_t>(bytes.size()) <= kMaxPreviewedFile;
      // The unpacked size may still be -1 while the load is measuring; the number of bytes read
      // then stands in for it. With -1 and 5000 bytes read, the total is 5000.
      const int64_t total = entry.compressed ? std::max<int64_t>(entry.unpacked_size,
                                                                 static_cast<int64_t>(bytes.size()))
                                             : static_cast<int64_t>(entry.entry.size);
      loaded.archive = MakeContent(bytes, total, whole, loaded.archive_tim);
      // The folder's file, when it is there and differs: what the next pack takes.
      std::error_code missing;
      if (whole && std::filesystem::is_regular_file(folder_file, missing)) {
        const auto size = static_cast<int64_t>(std::filesystem::file_size(folder_file, missing));
        // A file that cannot be measured or is over the limit is left out, so at most
        // kMaxPreviewedFile bytes are expected from the folder.
        if (!missing && size <= kMaxPreviewedFile) {
          const std::vector<uint8_t> folder_bytes = ReadWholeFile(folder_file);
          bool folder_tim = false;
          PreviewContent content = MakeContent(folder_bytes, size, true, folder_tim);
          // Noted even when the two files are the same, whereas the folder's version is handed to
          // the preview only when the bytes differ.
          loaded.folder_tim = folder_tim;
          if (folder_bytes != bytes) loaded.folder = std::move(content);
        }
      }
    } catch (const std::exception& failure) {
      loaded.error = QString::fromUtf8(failure.what());
    }
    QMetaObject::invokeMethod(
        this,
        [this, entry, name, loaded = std::move(loaded), generation, request]() mutable {
          // Only the latest request is shown: the arrows may have moved on meanwhile.
          if (generation != generation_ || request != preview_request_ ||
              CurrentRow() + 1 != entry.number) {
            return;
          }
          if (!loaded.error.isEmpty()) {
            preview_->ShowMessage(tr("%1: %2").arg(name, loaded.error));
          } else {
            preview_->ShowEntry(name, std::move(loaded.archive), std::move(loaded.folder));
            // Set by an import that changed the file, so the user sees the imported picture and
            // not the archive's. It holds for one preview and is cleared below.
            if (show_folder_next_) preview_->SetSource(PreviewSource::kFolder);
            current_tim_ = loaded.archive_tim;
            current_folder_tim_ = loaded.folder_tim;
            actions_entry_ = entry.number;
          }
          show_folder_next_ = false;
          UpdateActions();
          emit PreviewShown();
        },
        Qt::QueuedConnection);
  }));
}

void EntriesWindow::UpdateActions() {
  // Whichever version the preview shows is a TIM: both act on it (Import PNG says when the
  // folder has no file to import into).
  export_png_button_->setEnabled(current_tim_ || current_folder_tim_);
  import_png_button_->setEnabled(current_tim_ || current_folder_tim_);
}

// The whole file of the version the preview shows, the folder's or the archive's. The name is
// checked because the preview may still hold the entry selected before; the archive is read then.
// Read errors are thrown to the caller.
std::vector<uint8_t> EntriesWindow::ShownBytes(const EntryRow& entry, bool& from_folder) const {
  from_folder = preview_->ShownName() == QString::fromStdString(entry.name) &&
                preview_->Source() == PreviewSource::kFolder;
  if (from_folder) return ReadWholeFile(folder_ / entry.name);
  FileStream file(archive_.string(), FileMode::kOpenReadShared);
  return ReadEntryContent(file, entry.entry, INT64_MAX);
}

// True when the chosen path must not be written, after telling the user why. Callers stop without
// writing.
bool EntriesWindow::ChosenPathIsProtected(const QString& chosen, const EntryRow& entry) {
  // Saving over the archive, or over the entry's own file in the folder, would lose it.
  const std::filesystem::path target = ToPath(chosen);
  std::error_code error;
  for (const std::filesystem::path& kept : {archive_, folder_ / entry.name}) {
    // The plain comparison also catches a file that does not exist yet, for which `equivalent`
    // reports an error. `equivalent` catches another spelling of the path or a link to the same
    // file.
    if (target == kept || std::filesystem::equivalent(target, kept, error)) {
      dialogs_->Inform(this, QStringLiteral("ProtectedFile"), windowTitle(),
                       tr("%1 is not written over: it is %2.\n\nNothing was written; the archive "
                          "is unchanged.")
                           .arg(chosen, kept == archive_ ? tr("the archive")
                                                         : tr("the entry's file in the folder")));
      return true;
    }
  }
  return false;
}

// What Enter does in the table. The bytes are parsed and not only checked for the TIM identifier,
// so a malformed TIM is extracted as a plain file where ExportPng would refuse it.
void EntriesWindow::ExportOrExtract() {
  const int row = CurrentRow();
  if (row < 0) return;
  bool is_tim = false;
  try {
    bool from_folder = false;
    const std::vector<uint8_t> bytes = ShownBytes(model_->Row(row), from_folder);
    if (Tim::HasTimId(bytes)) {
      Tim tim(bytes);
      is_tim = true;
    }
  } catch (const std::exception&) {
    is_tim = false;  // Extract says what is wrong
  }
  if (is_tim) {
    ExportPng();
  } else {
    Extract();
  }
}

// Writes the version shown in the preview as a PNG. Everything that can be refused, a malformed
// TIM, a cancelled dialog or a protected path, is settled before the file is written.
void EntriesWindow::ExportPng() {
  const int row = CurrentRow();
  if (row < 0) return;
  const EntryRow entry = model_->Row(row);
  const QString name = QString::fromStdString(entry.name);
  bool from_folder = false;
  std::optional<Tim> tim;
  try {
    tim.emplace(ShownBytes(entry, from_folder));
  } catch (const std::exception& error) {
    dialogs_->Inform(this, QStringLiteral("NotATim"), tr("Export PNG"),
                     tr("%1 is not exported: it is not a well-formed TIM (%2).")
                         .arg(name, QString::fromUtf8(error.what())));
    return;
  }
  // The preview's palette counts only while it shows this entry, and is held within the palettes
  // of the TIM just read. Palette 5 of a TIM with 4 becomes 3; a TIM with no palette gives max(0,
  // -1), so 0.
  const int palette = preview_->ShownName() == name ? std::min(preview_->CurrentPalette(),
                                                               std::max(0, tim->PaletteCount() - 1))
                                                    : 0;
  // ImportPng suggests the same name in the same folder, so an exported picture is offered again
  // when it is imported.
  std::filesystem::path suggested =
      (std::filesystem::is_directory(folder_) ? folder_ : archive_.parent_path()) / entry.name;
  suggested.replace_extension(".png");
  const QString chosen =
      dialogs_->SaveFileName(this, tr("Export %1 to PNG").arg(name), FromPath(suggested),
                             tr("PNG pictures (*.png);;All files (*)"));
  if (chosen.isEmpty() || ChosenPathIsProtected(chosen, entry)) return;
  try {
    std::vector<std::string> warnings;
    const std::vector<uint8_t> png = EncodePng(TimToPng(*tim, palette, &warnings));
    WriteFileSafely(ToPath(chosen), png);
    const QString version = from_folder ? tr("the folder's file") : tr("the archive's entry");
    Report(
        tim->PaletteCount() > 1
            ? tr("%1 (%2) exported to %3 with palette %4").arg(name, version, chosen).arg(palette)
            : tr("%1 (%2) exported to %3").arg(name, version, chosen));
    // The PNG is already written by now: warnings are told to the user but do not undo the export.
    if (!warnings.empty()) {
      QStringList lines;
      for (const std::string& warning : warnings) lines << QString::fromStdString(warning);
      dialogs_->Inform(
          this, QStringLiteral("ExportWarning"), tr("Export PNG"),
          tr("%1 exported to %2, with a warning:\n%3").arg(name, chosen, lines.join('\n')));
    }
  } catch (const std::exception& error) {
    dialogs_->Inform(this, QStringLiteral("ExportFailed"), tr("Export failed"),
                     tr("%1 could not be exported to %2: %3\n\nThe archive is unchanged.")
                         .arg(name, chosen, QString::fromUtf8(error.what())));
  }
}

// Rewrites the entry's TIM file in the folder from a PNG. The file must exist, as the picture is
// put into that TIM and not made into a new one; the archive is not written.
void EntriesWindow::ImportPng() {
  const int row = CurrentRow();
  if (row < 0) return;
  const EntryRow entry = model_->Row(row);
  const QString name = QString::fromStdString(entry.name);
  const std::filesystem::path target = folder_ / entry.name;
  std::error_code error;
  if (!std::filesystem::is_regular_file(target, error)) {
    dialogs_->Inform(
        this, QStringLiteral("NoFolder"), tr("Import PNG"),
        tr("%1 is not in the folder %2: unpack the archive first.").arg(name, FromPath(folder_)));
    return;
  }
  std::filesystem::path suggested = target;
  suggested.replace_extension(".png");
  const QString source =
      dialogs_->OpenFileName(this, tr("Import PNG into %1").arg(name), FromPath(suggested),
                             tr("PNG pictures (*.png);;All files (*)"));
  if (source.isEmpty()) return;
  try {
    // The palette the picture names, else the one its colours decide; after a refusal for want
    // of a palette, the one chosen in the preview's palette chooser.
    std::optional<int> palette;
    // Only for the entry whose last import was refused for want of a palette. In other cases the
    // optional stays empty and the import decides for itself.
    if (palette_refused_ == entry.name && preview_->ShownName() == name) {
      palette = preview_->CurrentPalette();
    }
    ImportOutcome outcome;
    try {
      outcome = ImportIntoTimFile(ToPath(source), target, palette, false);
    } catch (const TimImportError& refusal) {
      std::string reason = refusal.what();
      const std::string hint = kPaletteOptionHint;
      // This refusal is recognised by its text ending in the hint. The length is compared first
      // because the subtraction is unsigned: a reason of 10 characters less a hint of 30 would
      // wrap to a huge position. Any change to how the message ends has to keep this match
      // working.
      if (reason.size() < hint.size() ||
          reason.compare(reason.size() - hint.size(), hint.size(), hint) != 0) {
        // Other refusals go on to the outer handler, which reports a failed import.
        throw;
      }
      // The hint is cut off, since the dialog gives its own advice on choosing a palette.
      reason.resize(reason.size() - hint.size());
      // Remembered by name, so the next import into this entry uses the palette chosen in the
      // preview; an import that succeeds forgets it.
      palette_refused_ = entry.name;
      dialogs_->Inform(
          this, QStringLiteral("ImportNeedsPalette"), tr("Import PNG"),
          tr("%1 was not imported into %2: %3.\n\nChoose the palette in the preview's palette "
             "chooser, then Import PNG... again: it imports with the palette chosen there.\n\n"
             "The folder's file and the archive are unchanged.")
              .arg(source, FromPath(target), QString::fromStdString(reason)));
      CurrentChanged();
      return;
    }
    palette_refused_.clear();
    QString text;
    if (outcome.changed) {
      text = tr("%1 now holds the picture of %2 (palette %3).")
                 .arg(FromPath(target), source)
                 .arg(outcome.palette);
      for (const std::string& note : outcome.report.Notes()) {
        text += QStringLiteral("\n") + QString::fromStdString(note);
      }
      text += tr("\n\nThe archive is unchanged until you pack.");
      Report(tr("%1 imported into %2; pack to put it in the archive").arg(source, name));
      // Has to be set before CurrentChanged below, whose preview uses it up when it arrives.
      show_folder_next_ = true;
    } else {
      text = tr("%1 already holds the picture of %2 (palette %3): nothing was rewritten.")
                 .arg(FromPath(target), source)
                 .arg(outcome.palette);
      Report(tr("%1: unchanged").arg(name));
    }
    dialogs_->Inform(this, QStringLiteral("ImportReport"), tr("Import PNG"), text);
  } catch (const std::exception& failure) {
    dialogs_->Inform(this, QStringLiteral("ImportFailed"), tr("Import failed"),
                     tr("%1 could not be imported into %2: %3\n\nThe folder's file and the "
                        "archive are unchanged.")
                         .arg(source, FromPath(target), QString::fromUtf8(failure.what())));
  }
  // Reached after a failed import as well as a good one, so the preview and the status show what
  // the folder really holds.
  CurrentChanged();  // the folder's version may differ now
  RefreshStatus();
}

void EntriesWindow::Report(const QString& text) { status_->setText(text); }

// Saves the archive's version of the entry, inflated, even when the preview shows the folder's.
// ExportPng differs in that it follows the preview.
void EntriesWindow::Extract() {
  const int row = CurrentRow();
  if (row < 0) return;
  const EntryRow& entry = model_->Row(row);
  const QString name = QString::fromStdString(entry.name);
  // Suggests the place beside the folder, not inside it: there the name would be the entry's own
  // file, which ChosenPathIsProtected refuses.
  const QString suggested = FromPath(
      (std::filesystem::is_directory(folder_) ? folder_.parent_path() : archive_.parent_path()) /
      entry.name);
  const QString chosen = dialogs_->SaveFileName(this, tr("Extract %1").arg(name), suggested);
  if (chosen.isEmpty() || ChosenPathIsProtected(chosen, entry)) return;
  try {
    FileStream file(archive_.string(), FileMode::kOpenReadShared);
    WriteFileSafely(ToPath(chosen), ReadEntryContent(file, entry.entry, INT64_MAX));
    Report(tr("%1 extracted to %2").arg(name, chosen));
  } catch (const std::exception& error) {
    dialogs_->Inform(this, QStringLiteral("ExtractFailed"), tr("Extract failed"),
                     tr("%1 could not be extracted to %2: %3\n\nThe archive is unchanged.")
                         .arg(name, chosen, QString::fromUtf8(error.what())));
  }
}

// Copies a file of the user's over the entry's file in the folder, after asking. The content is
// not checked, so a file of any kind or length is taken.
void EntriesWindow::Replace() {
  const int row = CurrentRow();
  if (row < 0) return;
  const QString name = QString::fromStdString(model_->Row(row).name);
  if (!std::filesystem::is_directory(folder_)) {
    dialogs_->Inform(
        this, QStringLiteral("NoFolder"), tr("Replace"),
        tr("The folder %1 does not exist yet: unpack the archive first.").arg(FromPath(folder_)));
    return;
  }
  const QString source = dialogs_->OpenFileName(this, tr("Replace %1 with").arg(name),
                                                FromPath(folder_), tr("All files (*)"));
  if (source.isEmpty()) return;
  const std::filesystem::path target = folder_ / model_->Row(row).name;
  const int answer = dialogs_->Ask(
      this, {QStringLiteral("ReplaceFile"),
             tr("Replace"),
             tr("Replace %1 in the folder with %2?\nThe archive is unchanged until you pack.")
                 .arg(FromPath(target), source),
             {tr("Replace"), tr("Cancel")}});
  // The answer is the position of the button: 0 is Replace, and anything else leaves the folder as
  // it is.
  if (answer != 0) return;
  try {
    // The source is read whole before the writing starts, so one that cannot be read leaves the
    // target untouched, and choosing the target itself as the source does no harm.
    WriteFileSafely(target, ReadWholeFile(ToPath(source)));
    Report(tr("%1 replaced; pack to put it in the archive").arg(name));
    CurrentChanged();
    RefreshStatus();
  } catch (const std::exception& error) {
    dialogs_->Inform(this, QStringLiteral("ReplaceFailed"), tr("Replace failed"),
                     tr("%1 could not be replaced: %2\n\nThe folder's file and the archive are "
                        "unchanged.")
                         .arg(FromPath(target), QString::fromUtf8(error.what())));
  }
}

void EntriesWindow::OpenFolder() {
  if (!std::filesystem::is_directory(folder_)) {
    dialogs_->Inform(
        this, QStringLiteral("NoFolder"), tr("Open folder"),
        tr("The folder %1 does not exist yet: unpack the archive first.").arg(FromPath(folder_)));
    return;
  }
  dialogs_->OpenFolder(FromPath(folder_));
}

// Restores the window's size, the splitter and the zoom. Each is checked apart from the others, so
// a missing or malformed value leaves its default and the rest still apply.
void EntriesWindow::LoadSettings() {
  const IniFile ini(settings_.ReadPath(), settings_.WritePath());
  const int width = ParseSettingsInt(ini.ReadString(kSection, "Width", ""), 0);
  const int height = ParseSettingsInt(ini.ReadString(kSection, "Height", ""), 0);
  // Both have to be usable, or the default size stays: a missing value reads as 0 and fails the
  // test, and so does one above 16384.
  if (width > 0 && height > 0 && width <= 16384 && height <= 16384) {
    wanted_size_ = QSize(width, height);
  }
  FitScreen();
  const QStringList sizes =
      QString::fromStdString(ini.ReadString(kSection, "Splitter", "")).split(',');
  // Two whole numbers are expected, as in "640,600". A missing setting splits into one empty part
  // and is passed over.
  if (sizes.size() == 2) {
    bool ok_left = false;
    bool ok_right = false;
    const int left = sizes[0].toInt(&ok_left);
    const int right = sizes[1].toInt(&ok_right);
    if (ok_left && ok_right && left >= 0 && right >= 0) {
      splitter_->setSizes({left, right});
      // Saved sizes count as placed by the user, so FitTableColumns will not narrow the table
      // later.
      splitter_placed_ = true;
    }
  }
  const QString zoom = QString::fromStdString(ini.ReadString(kSection, "Zoom", "auto"));
  if (zoom == QLatin1String("auto")) {
    preview_->SetAutoZoom();
  } else {
    preview_->SetZoom(ZoomFromName(zoom));
  }
}

// Writes what LoadSettings reads, in the same form. It takes the window's present size, not
// wanted_size_, so a size the user dragged is kept. closeEvent catches what it throws.
void EntriesWindow::SaveSettings() {
  IniFile ini(settings_.ReadPath(), settings_.WritePath());
  const QList<int> sizes = splitter_->sizes();
  ini.WriteStrings(
      kSection,
      {{"Width", std::to_string(width())},
       {"Height", std::to_string(height())},
       {"Splitter", Utf8(QStringLiteral("%1,%2").arg(sizes.value(0)).arg(sizes.value(1)))},
       {"Zoom",
        preview_->AutoZoom() ? std::string("auto") : Utf8(ZoomName(preview_->CurrentZoom()))}});
}

// Gives the window its wanted size as far as the screen has room for it, frame included, and moves
// it inside if it is already shown.
void EntriesWindow::FitScreen() {
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) {
    resize(wanted_size_);
    return;
  }
  const QRect available = screen->availableGeometry();
  // Before the first show the frame is not known: a window manager's usual one is allowed for.
  const QSize frame = isVisible() ? frameGeometry().size() - size() : QSize(16, 40);
  const QSize room = available.size() - frame;
  // The minimum is itself limited to the room, so a small screen wins over the minimum size. With
  // 1920 by 1040 available and a frame of 16 by 40, at most 1904 by 1000 is left.
  resize(wanted_size_.boundedTo(room).expandedTo(minimumSizeHint().boundedTo(room)));
  if (isVisible()) {
    QRect outer = frameGeometry();
    if (!available.contains(outer)) {
      // The right edge of a QRect is left + width - 1, hence the + 1: on a screen from 0 to 1919,
      // a window 1000 wide can start at 920 at most. The inner max keeps the bounds in order for a
      // window wider than the screen, which then starts at the left edge.
      outer.moveLeft(std::clamp(outer.left(), available.left(),
                                std::max(available.left(), available.right() - outer.width() + 1)));
      outer.moveTop(std::clamp(outer.top(), available.top(),
                               std::max(available.top(), available.bottom() - outer.height() + 1)));
      move(outer.topLeft());
    }
  }
}

// Moves the splitter so that all the columns show, as far as the preview can spare the width. It
// is called when the rows or the statuses arrive and when the window has been fitted.
void EntriesWindow::FitTableColumns() {
  const QList<int> sizes = splitter_->sizes();
  if (sizes.size() != 2) return;
  table_->resizeColumnsToContents();
  // The columns, the table's frame on both sides and the vertical scroll bar, counted whether or
  // not it shows, so that its appearing later hides nothing.
  const int needed = table_->horizontalHeader()->length() + 2 * table_->frameWidth() +
                     table_->verticalScrollBar()->sizeHint().width();
  // A splitter the user placed (now or in the settings) only widens for a hidden column.
  if (splitter_placed_ && sizes[0] >= needed) return;
  const int total = sizes[0] + sizes[1];
  if (total <= 0) return;  // not laid out yet: the first show sizes it
  // The preview keeps room for its controls; a window the user made narrow keeps it so.
  const int preview_least = std::max(preview_->minimumSizeHint().width(), 200);
  // With 1240 in total, 300 for the preview and 700 needed, the table gets min(700, 940) = 700 and
  // the preview 540. In a narrow window of 300 with 200 for the preview, the table still gets
  // half, 150.
  const int table = std::min(needed, std::max(total - preview_least, total / 2));
  splitter_->setSizes({table, total - table});
}

// The base class handles the event first, so the geometry looked at here is up to date.
bool EntriesWindow::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // A window manager frames the window some time after it is shown: then the whole of it,
  // frame included, is put inside the screen.
  if (fit_after_frame_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                           event->type() == QEvent::WindowActivate)) {
    // The two sizes differ only once the frame is known. The flag then goes down, so this happens
    // once and the window does not move back under the user's hand. The fitting is put off until
    // the event is over, as it resizes and moves the window itself.
    if (frameGeometry().size() != size()) {
      fit_after_frame_ = false;
      QTimer::singleShot(0, this, [this] {
        FitScreen();
        FitTableColumns();
      });
    }
  }
  return handled;
}

// Fits the window on its first show only; hidden and shown again, it keeps the size and place it
// had.
void EntriesWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (fitted_) return;
  fitted_ = true;
  fit_after_frame_ = true;
  // Once framed, the whole window (its frame too) inside the screen.
  QTimer::singleShot(0, this, [this] {
    FitScreen();
    FitTableColumns();
  });
}

// The settings are saved on closing. A failure is reported, but the window closes all the same.
void EntriesWindow::closeEvent(QCloseEvent* event) {
  try {
    SaveSettings();
  } catch (const std::exception& error) {
    dialogs_->Inform(this, QStringLiteral("SettingsFailed"), windowTitle(),
                     QString::fromUtf8(error.what()));
  }
  event->accept();
}

}  // namespace binrepack
