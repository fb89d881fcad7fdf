// The entries window: every entry of the archive in a sortable, filterable table, read on a
// worker thread, with a preview of the selected entry and actions on it.
#pragma once

#include <QFuture>
#include <QString>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "ui/settings_location.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTableView;

namespace binrepack {

class EntriesFilter;
class EntriesModel;
struct BinEntry;
struct EntryRow;
class PreviewPane;
class UserDialogs;

class EntriesWindow : public QWidget {
  Q_OBJECT

 public:
  // The section of the settings file that keeps the window's size, splitter and zoom.
  static constexpr const char* kSection = "EntriesWindow";
  // Bytes of an entry that the hexadecimal preview shows.
  static constexpr int kPreviewBytes = 512;
  // Files longer than this are not read whole for the preview (a TIM of the whole VRAM is 1 MiB).
  static constexpr int64_t kMaxPreviewedFile = 8 << 20;

  EntriesWindow(SettingsLocation settings, UserDialogs* dialogs, QWidget* parent = nullptr);
  ~EntriesWindow() override;

  // Shows the entries of `archive`; `folder` is its unpacked folder (it may not exist yet).
  void Open(const std::filesystem::path& archive, const std::filesystem::path& folder);
  // Selects the entry of that file name once the table holds it.
  void SelectName(const QString& name);

  // The size it opens at when none is saved (clamped to the screen like a saved one).
  static constexpr int kDefaultWidth = 1240;
  static constexpr int kDefaultHeight = 580;

  // The window's size, splitter and zoom.
  void LoadSettings();
  void SaveSettings();

  EntriesModel* Model() const { return model_; }
  EntriesFilter* Filter() const { return filter_; }
  QTableView* Table() const { return table_; }
  QLineEdit* FilterEdit() const { return filter_edit_; }
  PreviewPane* Preview() const { return preview_; }
  QSplitter* Splitter() const { return splitter_; }
  QLabel* StatusLabel() const { return status_; }
  QPushButton* ExtractButton() const { return extract_button_; }
  QPushButton* ReplaceButton() const { return replace_button_; }
  QPushButton* OpenFolderButton() const { return open_folder_button_; }
  QPushButton* ExportPngButton() const { return export_png_button_; }
  QPushButton* ImportPngButton() const { return import_png_button_; }
  bool Loading() const { return loading_; }
  // What the preview found of the current entry: a TIM in the archive, a TIM file in the folder.
  bool CurrentIsTim() const { return current_tim_; }
  bool CurrentFolderIsTim() const { return current_folder_tim_; }

 signals:
  // The table holds the archive's entries (their unpacked sizes may still come).
  void RowsLoaded();
  // Every unpacked size is known, or reading failed.
  void LoadFinished();
  // The preview shows the current entry.
  void PreviewShown();
  // The status column holds the state of each entry's file in the folder.
  void StatusShown();

 public slots:
  void Extract();
  void Replace();
  void OpenFolder();
  // Saves the selected TIM (the version and palette the preview shows) as a PNG.
  void ExportPng();
  // Turns a PNG back into the selected entry's TIM file in the folder, and shows the report.
  void ImportPng();
  // Enter: a TIM is exported as a PNG, any other entry extracted.
  void ExportOrExtract();
  // Compares the folder's files with the archive again (after an edit from the window).
  void RefreshStatus();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void Track(QFuture<void> future);
  void CancelLoad();
  void CurrentChanged();
  int CurrentRow() const;  // in the model, -1 for none
  void Report(const QString& text);
  void UpdateActions();
  // The window inside the screen's available area: no larger, and moved onto it.
  void FitScreen();
  // The table as wide as its columns (Status included), as far as the window allows with
  // room left for the preview, which takes the rest; a splitter the user placed is kept unless
  // it hides a column.
  void FitTableColumns();
  // The filter changed: the current entry kept when it still shows, else the first that does.
  void FollowFilter();
  // Selects the row of the model; `clear_filter` first when it does not show.
  void SelectRow(int row, bool clear_filter);
  // The table and the preview beside it; the row of action buttons below them.
  QSplitter* BuildTableAndPreview();
  QHBoxLayout* BuildActions();
  // Runs `function` on the window's thread unless a newer Open came since `generation`'s.
  void Post(int generation, std::function<void()> function);
  // On a worker: the entries of `archive`, then the status of their files in `folder` and the
  // unpacked size of each compressed entry, handed to the table (none once `cancel` is set).
  void Load(const std::filesystem::path& archive, const std::filesystem::path& folder,
            const std::shared_ptr<std::atomic<bool>>& cancel, int generation);
  // On the window's thread: the rows read, the first one (or the one asked for) selected.
  void ShowRows(std::vector<EntryRow> rows);
  // On a worker: the unpacked sizes of the compressed entries `entries` (the table's rows
  // `rows`), in batches.
  void ComputeUnpackedSizes(const std::filesystem::path& archive, const std::vector<int>& rows,
                            const std::vector<BinEntry>& entries,
                            const std::shared_ptr<std::atomic<bool>>& cancel, int generation);
  // On a worker: the status of every entry's file, handed to the table.
  void ComputeStatus(const std::filesystem::path& archive, const std::filesystem::path& folder,
                     const std::shared_ptr<std::atomic<bool>>& cancel, int generation);
  // The current entry's file as the preview shows it (the archive's or the folder's), whole.
  std::vector<uint8_t> ShownBytes(const EntryRow& entry, bool& from_folder) const;
  bool ChosenPathIsProtected(const QString& chosen, const EntryRow& entry);

  SettingsLocation settings_;
  UserDialogs* dialogs_;
  std::filesystem::path archive_;
  std::filesystem::path folder_;
  EntriesModel* model_ = nullptr;
  EntriesFilter* filter_ = nullptr;
  QLineEdit* filter_edit_ = nullptr;
  QTableView* table_ = nullptr;
  PreviewPane* preview_ = nullptr;
  QSplitter* splitter_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* extract_button_ = nullptr;
  QPushButton* replace_button_ = nullptr;
  QPushButton* open_folder_button_ = nullptr;
  QPushButton* export_png_button_ = nullptr;
  QPushButton* import_png_button_ = nullptr;
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::vector<QFuture<void>> work_;  // worker runs, waited for when the window goes
  int generation_ = 0;
  bool loading_ = false;
  QString pending_name_;
  bool keep_filter_ = false;  // the pending name is selected without clearing the filter
  bool current_tim_ = false;
  bool current_folder_tim_ = false;
  QString status_summary_;
  int preview_request_ = 0;  // the latest preview asked for
  int actions_entry_ = 0;    // the entry (number) the two above are about, 0 for none
  // The entry whose picture was refused for want of a palette: its next Import PNG takes the
  // palette chosen in the preview.
  std::string palette_refused_;
  bool show_folder_next_ = false;  // after an import: show what will be packed
  QSize wanted_size_;              // saved or default, before the screen's clamp
  bool fitted_ = false;            // the first show has fitted the window to the screen
  bool fit_after_frame_ = false;   // fitted again once the window manager has framed it
  bool splitter_placed_ = false;   // by the user, or restored from the settings
};

}  // namespace binrepack
