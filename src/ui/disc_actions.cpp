/*
 * Adds disc and patch work to the main window: opening an image as a project, building it, running
 * it, making and applying patches. Long work goes through Start, which locks the controls, runs
 * the work on a pool thread and queues its lines to the log; Finish then unlocks, reports and
 * calls the follow-up on the window's thread. Name, follow-up and watcher are single members, so
 * one run at a time is the rule and the menu actions ask Busy first. The current project is not
 * stored: ProjectFolder finds it again from the archive field.
 */
#include "ui/disc_actions.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdlib>
#include <exception>
#include <system_error>

#include "disc/image.h"
#include "disc/iso9660.h"
#include "io/error.h"
#include "patch/patch_error.h"
#include "patch/patch_file.h"
#include "project/project.h"
#include "ui/ini_file.h"
#include "ui/main_window.h"
#include "ui/path_edits.h"
#include "ui/user_dialogs.h"

namespace binrepack {

namespace fs = std::filesystem;

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

// The error_code form does not throw on a path that cannot be examined; it counts as missing.
bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// Just 1 takes the singular: "1 entry", but "0 entries" and "2 entries".
QString Plural(int count, const char* one, const char* many) {
  return QString::number(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? one : many);
}

// The data file of an image: the file a cue sheet names, or the image itself.
fs::path DataFileOf(const fs::path& image) { return disc::DiscImage::Open(image).DataFile(); }

// TARGET-STEM-patched.EXT beside it: where Apply patch... proposes to write.
QString PatchedName(const QString& target) {
  // Only the last suffix is split off: "game.v1.bin" gives "game.v1-patched.bin", and "game"
  // without a suffix gives "game-patched" with no trailing dot.
  const QFileInfo info(target);
  const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
  return info.dir().filePath(info.completeBaseName() + QStringLiteral("-patched") + suffix);
}

}  // namespace

// Needs a window whose menu bar is filled already, since the new actions are placed among its
// menus. The window becomes the QObject parent and so owns this object.
DiscActions::DiscActions(MainWindow& window, UserDialogs& dialogs)
    : QObject(&window), window_(window), dialogs_(dialogs) {
  QMenuBar* bar = window.MenuBar();
  // The menus are found by position: first file, then entries, then help. value() gives null past
  // the end, so a shorter bar is tolerated, but reordering the window's menus would put these
  // actions in the wrong ones.
  const QList<QAction*> menus = bar->actions();
  QMenu* file = menus.value(0) ? menus.value(0)->menu() : nullptr;
  QMenu* entries = menus.value(1) ? menus.value(1)->menu() : nullptr;
  QAction* help = menus.value(2);

  disc_menu_ = new QMenu(tr("&Disc"), bar);
  if (help) {
    bar->insertMenu(help, disc_menu_);
  } else {
    bar->addMenu(disc_menu_);
  }
  open_image_action_ =
      disc_menu_->addAction(tr("&Open disc image..."), this, &DiscActions::OpenImage);
  open_image_action_->setToolTip(
      tr("Start a project from a game's CD image (.cue, .iso or raw .bin): its archive is taken "
         "out into IMAGE-STEM_mod beside it, unpacked there and its TIMs exported as PNGs; the "
         "image is only read"));
  disc_menu_->addSeparator();
  build_action_ = disc_menu_->addAction(tr("&Build image"), this, &DiscActions::BuildImage);
  build_action_->setShortcut(QKeySequence(Qt::Key_F5));
  build_action_->setToolTip(
      tr("Import the edited PNGs, pack keeping unchanged entries as stored, check that the "
         "archive fits its sectors, write IMAGE-STEM-mod beside the original and verify it"));
  run_action_ = disc_menu_->addAction(tr("&Run"), this, &DiscActions::RunImage);
  run_action_->setShortcut(QKeySequence(Qt::Key_F6));
  run_action_->setToolTip(
      tr("Start the emulator ([Run] Command= of the settings, else the first known one on "
         "PATH) on the image the last build wrote"));
  disc_menu_->addSeparator();
  make_patch_action_ = disc_menu_->addAction(tr("Make &patch..."), this, &DiscActions::MakePatch);
  make_patch_action_->setToolTip(
      tr("Write a patch from the original image to the built one: .xdelta or .vcdiff "
         "(VCDIFF), .ppf (PPF 3.0)"));
  make_patch_action_->setEnabled(false);  // after a build
  // Has to follow the setToolTip calls above: it copies the tips as they are now, and an action
  // added to the menu later gets no status tip from it.
  for (QAction* action : disc_menu_->actions()) action->setStatusTip(action->toolTip());
  disc_menu_->setToolTipsVisible(true);

  apply_patch_action_ = new QAction(tr("&Apply patch..."), this);
  apply_patch_action_->setToolTip(
      tr("Apply a VCDIFF (xdelta) or PPF patch to a copy of the file it was made for, writing "
         "a new file; nothing is written unless the copy passes the patch's checks"));
  connect(apply_patch_action_, &QAction::triggered, this, &DiscActions::ApplyPatch);
  if (file) {
    // Before the separator above Quit.
    QAction* before = window.QuitAction();
    const QList<QAction*> items = file->actions();
    // indexOf gives -1 when the file menu lacks the quit action. Testing for more than 0 covers
    // that case and an action in first place, both of which have no item before them to look at.
    const qsizetype quit = items.indexOf(before);
    if (quit > 0 && items[quit - 1]->isSeparator()) before = items[quit - 1];
    file->insertAction(before, apply_patch_action_);
  }

  keep_unchanged_action_ = new QAction(tr("&Keep unchanged entries as they are stored"), this);
  keep_unchanged_action_->setCheckable(true);
  keep_unchanged_action_->setToolTip(
      tr("Pack: an entry whose file holds exactly the entry's content keeps its stored bytes "
         "instead of being compressed again"));
  keep_unchanged_action_->setStatusTip(keep_unchanged_action_->toolTip());
  {
    const SettingsLocation& settings = window.Settings();
    const IniFile ini(settings.ReadPath(), settings.WritePath());
    // Set before toggled is connected below, so that loading the saved state does not write the
    // settings file again.
    keep_unchanged_action_->setChecked(ini.ReadString(kEntriesSection, kKeepUnchangedKey, "0") ==
                                       "1");
  }
  // Saves at each toggle. An exception must not leave a slot, so a failed write is shown here; the
  // check mark stays as the user set it, and KeepUnchanged goes on giving that state for this
  // session.
  connect(keep_unchanged_action_, &QAction::toggled, this, [this](bool on) {
    const SettingsLocation& settings = window_.Settings();
    try {
      IniFile ini(settings.ReadPath(), settings.WritePath());
      ini.WriteString(kEntriesSection, kKeepUnchangedKey, on ? "1" : "0");
    } catch (const std::exception& e) {
      ShowError(QStringLiteral("SettingsNotWritten"),
                tr("The setting could not be saved: %1").arg(Text(e.what())));
    }
  });
  if (entries) {
    entries->addSeparator();
    entries->addAction(keep_unchanged_action_);
  }

  // The watcher belongs to the window's thread, so Finish runs there and may touch widgets
  // although the work ran elsewhere.
  connect(&watcher_, &QFutureWatcher<DiscOutcome>::finished, this, &DiscActions::Finish);
}

// The work's step function holds this object, so it may not be destroyed while the thread still
// runs. Closing during a long build therefore waits until the build ends.
DiscActions::~DiscActions() { watcher_.waitForFinished(); }

bool DiscActions::KeepUnchanged() const { return keep_unchanged_action_->isChecked(); }

// Gives the parent folder of the archive field's file, provided that a project file lies there and
// names that very file. With /g/Game_mod/GAME.BIN in the field and GAME.BIN in the project file
// the result is /g/Game_mod; with another file of the same folder it is empty. An empty path means
// "no project", also when the project file cannot be read.
fs::path DiscActions::ProjectFolder() const {
  const QString text = window_.ArchiveEdit()->text().trimmed();
  if (text.isEmpty()) return {};
  const fs::path archive = ToPath(text);
  const fs::path folder = archive.parent_path();
  if (!Exists(folder / project::kProjectFileName)) return {};
  try {
    const project::ProjectFile project = project::ReadProject(folder);
    std::error_code error;
    // Compares the files rather than the spelling, so a relative path or a link to the archive
    // matches too. If the archive is gone, the comparison fails and the folder does not count as a
    // project.
    if (!fs::equivalent(project::ArchiveFile(folder, project), archive, error)) return {};
  } catch (const std::exception&) {
    return {};
  }
  return folder;
}

// Tells an image from an archive before anything is opened as a project. The suffixes cue and iso
// settle it by name, in either case of letters.
bool DiscActions::IsDiscImage(const QString& path) {
  const QFileInfo info(path);
  if (!info.isFile()) return false;
  const QString suffix = info.suffix().toLower();
  if (suffix == QLatin1String("cue") || suffix == QLatin1String("iso")) return true;
  if (suffix != QLatin1String("bin")) return false;
  // A .bin may be a raw image or a game's archive, so here the content decides: an empty
  // description, or an error while reading, means that it is no image.
  try {
    return !disc::DescribeDiscImage(ToPath(path)).empty();
  } catch (const std::exception&) {
    return false;
  }
}

bool DiscActions::DropImage(const QStringList& paths) {
  // The order matters: the size is tested before front() is used, and the test that may read the
  // file comes last. A false result shows no message and leaves the paths to the caller.
  if (running_ || window_.Running() || paths.size() != 1 || !IsDiscImage(paths.front())) {
    return false;
  }
  OpenImageFile(paths.front());
  return true;
}

// Both kinds of run count, those started here and the window's own, because they work on the same
// folder. True means that the user has been told and the caller has only to return.
bool DiscActions::Busy(const QString& name) {
  if (!running_ && !window_.Running()) return false;
  ShowError(QStringLiteral("DiscBusy"),
            tr("%1 refused: another run is in progress; wait for it to end.").arg(name));
  return true;
}

void DiscActions::ShowError(const QString& id, const QString& text) {
  dialogs_.Inform(&window_, id, window_.windowTitle(), text);
}

// Locks or unlocks all that could start a second run or change the fields a run was started from.
// Start and Finish call it in pairs.
void DiscActions::SetRunning(bool running) {
  running_ = running;
  for (QWidget* control :
       {static_cast<QWidget*>(window_.ArchiveEdit()), static_cast<QWidget*>(window_.FolderEdit()),
        static_cast<QWidget*>(window_.UnpackButton()),
        static_cast<QWidget*>(window_.PackButton())}) {
    control->setEnabled(!running);
  }
  for (QAction* action : {open_image_action_, build_action_, run_action_, apply_patch_action_}) {
    action->setEnabled(!running);
  }
  // The window's own runs wait too: a build reads and writes the folder they work on.
  for (QAction* action : {window_.OpenAction(), window_.ExportTexturesAction(),
                          window_.ImportPngsAction(), window_.ShowChangesAction()}) {
    action->setEnabled(!running);
  }
  // Unlocking must not enable an empty list of recent archives.
  window_.RecentMenu()->setEnabled(!running && !window_.RecentArchives().isEmpty());
  // Only switched off here. Whether a patch can be made after the run depends on the project,
  // which Finish looks up.
  if (running) make_patch_action_->setEnabled(false);
}

// The caller must have made sure that nothing is running, as the name, the follow-up and the
// watched future of an earlier run would be replaced. `work` runs on a pool thread and may not
// touch widgets; `done` runs later on the window's thread, after a success and after a failure
// alike.
void DiscActions::Start(const QString& name, Work work,
                        std::function<void(const DiscOutcome&)> done) {
  run_name_ = name;
  done_ = std::move(done);
  SetRunning(true);
  window_.LogPane()->appendPlainText(name + QStringLiteral("..."));
  // Steps reach the log as they happen, through the window's event loop.
  auto step = [this](const QString& line) {
    // Called from the pool thread, where the log may not be touched. The line is copied into an
    // event for this object, and the queued connection keeps the lines in the order they were
    // sent.
    QMetaObject::invokeMethod(
        this, [this, line] { window_.LogPane()->appendPlainText(line); }, Qt::QueuedConnection);
  };
  // Everything the thread needs is moved or copied into it, since Start returns at once.
  // Exceptions become an outcome inside the thread; one that escaped would come out again at
  // result() in Finish.
  watcher_.setFuture(QtConcurrent::run([work = std::move(work), step] {
    DiscOutcome outcome;
    try {
      work(outcome, step);
    } catch (const NothingToCheckError& e) {
      // This is a question rather than a failure: the flag makes Finish leave out the failure
      // message, and the follow-up in ApplyPatchFiles asks the user instead.
      outcome.ok = false;
      outcome.nothing_to_check = true;
      outcome.message = Text(e.what());
    } catch (const std::exception& e) {
      outcome.ok = false;
      outcome.message = Text(e.what());
    }
    return outcome;
  }));
}

// Unlocks first, then reports, then calls the follow-up. The follow-up may start another run,
// which needs the controls and the members of this one to be free again.
void DiscActions::Finish() {
  // The queued step lines first, so that the summary follows them.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  const DiscOutcome outcome = watcher_.result();
  SetRunning(false);
  // Lines that the work added before it threw are kept in the outcome and shown too.
  for (const QString& line : outcome.lines) window_.LogPane()->appendPlainText(line);
  if (!outcome.ok && !outcome.nothing_to_check) {
    window_.LogPane()->appendPlainText(tr("%1 failed.").arg(run_name_));
    ShowError(QStringLiteral("DiscFailed"), tr("%1 failed.\n\n%2").arg(run_name_, outcome.message));
  }
  // A project with a built image can make a patch.
  bool built = false;
  // Reads the project again because a build may have changed its built image. An image deleted
  // since then, or a project file that cannot be read, leaves the action off.
  if (const fs::path folder = ProjectFolder(); !folder.empty()) {
    try {
      const project::ProjectFile project = project::ReadProject(folder);
      built = !project.built.empty() && Exists(project.built);
    } catch (const std::exception&) {
    }
  }
  make_patch_action_->setEnabled(built);
  // Taken out before the call, because the follow-up may call Start, which stores a new one in
  // done_. Clearing the member after the call would lose that new follow-up.
  auto done = std::move(done_);
  done_ = {};
  if (done) done(outcome);
  // Sent after the follow-up, so another run may already be in progress when listeners hear of
  // this one.
  emit RunFinished();
}

void DiscActions::OpenImage() {
  // Asked before the dialog, so that nobody chooses a file in vain. OpenImageFile asks again, as
  // it is also reached from a drop.
  if (Busy(tr("Open disc image"))) return;
  const QString image =
      dialogs_.OpenFileName(&window_, tr("Open disc image"), QString(),
                            tr("CD images (*.cue *.iso *.bin *.CUE *.ISO *.BIN);;All (*)"));
  if (!image.isEmpty()) OpenImageFile(image);
}

// Makes the project the current one, since ProjectFolder later reads the archive field that is
// filled here. Throws when the project file cannot be read, so callers outside a run's work must
// catch.
void DiscActions::ShowProject(const fs::path& folder) {
  const project::ProjectFile project = project::ReadProject(folder);
  window_.ArchiveEdit()->setText(FromPath(project::ArchiveFile(folder, project)));
  window_.FolderEdit()->setText(FromPath(project::UnpackedFolder(folder, project)));
  make_patch_action_->setEnabled(!project.built.empty() && Exists(project.built));
}

void DiscActions::OpenImageFile(const QString& image_text) {
  const QString name = tr("Open disc image");
  if (Busy(name)) return;
  // Made absolute so that the paths taken from it do not depend on the working directory:
  // /g/Game.cue leads to the folder /g/Game_mod.
  const fs::path image = fs::absolute(ToPath(image_text));
  const fs::path folder = project::DefaultProjectFolder(image);
  bool force = false;
  if (Exists(folder / project::kProjectFileName)) {
    // The answer is the index of the button: 0 shows the existing project without touching the
    // image, 1 starts again, and the rest changes nothing.
    const int answer = dialogs_.Ask(
        &window_,
        {QStringLiteral("DiscProjectExists"),
         window_.windowTitle(),
         tr("%1 holds a project already.\n\nOpen it as it is, or start again from the image "
            "(the edits in it are replaced)?")
             .arg(FromPath(folder)),
         {tr("Open it as it is"), tr("Start again"), tr("Cancel")},
         0,
         2});
    if (answer == 0) {
      try {
        ShowProject(folder);
        window_.LogPane()->appendPlainText(
            tr("Project %1: edit the files in %2, then Disc > Build image (F5)")
                .arg(FromPath(folder), window_.FolderEdit()->text()));
      } catch (const std::exception& e) {
        ShowError(QStringLiteral("DiscFailed"), tr("%1 failed.\n\n%2").arg(name, Text(e.what())));
      }
      return;
    }
    // This is the one way to `force`, so an existing project is replaced only after the user has
    // chosen it.
    if (answer != 1) return;
    force = true;
  }
  // Which archive: asked here when several files of the image look like one.
  std::string archive;
  // Done here and not in the run, because the choice needs a dialog on the window's thread. With
  // no candidate or a single one `archive` stays empty, and OpenProject finds the archive or
  // refuses by itself.
  try {
    disc::DiscImage opened = disc::DiscImage::Open(image);
    const disc::FileSystem files = disc::FileSystem::Read(opened);
    const std::vector<project::ArchiveInImage> found = project::FindArchives(opened, files);
    if (found.size() > 1) {
      QStringList choices;
      for (const auto& candidate : found) {
        choices
            << tr("%1 (%2 bytes)").arg(Text(candidate.path), Text(GroupedNumber(candidate.size)));
      }
      choices << tr("Cancel");
      const int answer = dialogs_.Ask(
          &window_, {QStringLiteral("DiscChooseArchive"), window_.windowTitle(),
                     tr("%1 files of %2 look like a BIN archive. Which one is the game's "
                        "archive to edit?")
                         .arg(found.size())
                         .arg(FromPath(image.filename())),
                     choices, 0, static_cast<int>(found.size())});
      // Cancel was added behind the candidates: with two files, 0 and 1 are archives and 2 is
      // Cancel. The test drops it and a negative answer before the value is used as an index.
      if (answer < 0 || answer >= static_cast<int>(found.size())) return;
      archive = found[static_cast<size_t>(answer)].path;
    }
  } catch (const std::exception& e) {
    ShowError(QStringLiteral("DiscFailed"), tr("%1 failed.\n\n%2").arg(name, Text(e.what())));
    return;
  }
  StartOpen(image, folder, archive, force);
}

void DiscActions::StartOpen(const fs::path& image, const fs::path& folder,
                            const std::string& archive, bool force) {
  project::OpenOptions options;
  options.archive = archive;
  options.force = force;
  // The paths and options are captured by value, as the work outlives this call.
  Start(
      tr("Opening %1 into %2").arg(FromPath(image), FromPath(folder)),
      [image, folder, options](DiscOutcome& outcome, const auto& step) {
        project::ProjectListener listener;
        // Holding `step` by reference is enough here: the listener lives inside the work, and so
        // no longer than `step` does. No stop_requested is set, since the window offers no way to
        // stop a run.
        listener.step = [&step](const std::string& line) { step(Text(line)); };
        listener.warning = [&step](const std::string& line) {
          step(QStringLiteral("Warning: ") + Text(line));
        };
        const project::OpenResult result = project::OpenProject(image, folder, options, listener);
        outcome.lines << tr("Edit the entry files and PNGs in %1, then Disc > Build image (F5)")
                             .arg(FromPath(result.unpacked));
      },
      [this, folder](const DiscOutcome& outcome) {
        // Finish has already shown the error; the fields keep what they held before.
        if (!outcome.ok) return;
        try {
          ShowProject(folder);
        } catch (const std::exception& e) {
          ShowError(QStringLiteral("DiscFailed"), Text(e.what()));
        }
      });
}

void DiscActions::BuildImage() {
  const QString name = tr("Build image");
  if (Busy(name)) return;
  const fs::path folder = ProjectFolder();
  if (folder.empty()) {
    ShowError(QStringLiteral("DiscNoProject"),
              tr("%1 refused: the archive field names no project's archive.\n\nOpen the game's "
                 "image with Disc > Open disc image... first; nothing was done.")
                  .arg(name));
    return;
  }
  // The thread gets just the folder, and BuildProject reads the project from it. No follow-up is
  // needed: Finish reads the project file afterwards and enables Make patch.
  Start(tr("Building the image of %1").arg(FromPath(folder)), [folder](DiscOutcome& outcome,
                                                                       const auto& step) {
    project::ProjectListener listener;
    listener.step = [&step](const std::string& line) { step(Text(line)); };
    listener.warning = [&step](const std::string& line) {
      step(QStringLiteral("Warning: ") + Text(line));
    };
    // Default options write a new image beside the original and do not move the archive. One that
    // outgrows its sectors is therefore refused, and the refusal is shown as a failed run.
    const project::BuildResult result =
        project::BuildProject(folder, project::BuildOptions{}, listener);
    // Each arg() fills the lowest marker left, so the calls must keep the order of the markers.
    // The path comes last, where a "%1" in a file name can no longer be taken for a marker.
    outcome.lines << tr("Summary: %1 of %2 changed; archive %3 bytes (was %4) in %5 of %6%7; image "
                        "written: %8; verified")
                         .arg(result.entries_changed)
                         .arg(Plural(result.entries, "entry", "entries"))
                         .arg(result.archive_size)
                         .arg(result.original_size)
                         .arg(result.archive_sectors)
                         .arg(Plural(static_cast<int>(result.file_sectors), "sector", "sectors"))
                         .arg(result.relocated ? tr(", relocated") : QString())
                         .arg(FromPath(result.image_written));
    outcome.lines << tr("Disc > Run (F6) starts it; Disc > Make patch... shares it");
  });
}

// Reads the settings at each Run instead of keeping the value, so an edited command counts without
// a restart. Empty means that none is set.
QString DiscActions::RunCommand() const {
  const SettingsLocation& settings = window_.Settings();
  const IniFile ini(settings.ReadPath(), settings.WritePath());
  return Text(ini.ReadString(kRunSection, kCommandKey, ""));
}

// Does not go through Start: the emulator is detached and the call returns once it has started, so
// the window stays usable while the game runs.
void DiscActions::RunImage() {
  const QString name = tr("Run");
  if (Busy(name)) return;
  const fs::path folder = ProjectFolder();
  if (folder.empty()) {
    ShowError(QStringLiteral("DiscNoProject"),
              tr("%1 refused: the archive field names no project's archive.\n\nOpen the game's "
                 "image with Disc > Open disc image... and build it first.")
                  .arg(name));
    return;
  }
  try {
    const project::ProjectFile project = project::ReadProject(folder);
    // The project file may still name an image that was deleted since the build, so the name alone
    // is not enough.
    if (project.built.empty() || !Exists(project.built)) {
      ShowError(QStringLiteral("DiscNotBuilt"),
                tr("%1 refused: no image built yet in %2; Disc > Build image (F5) first.")
                    .arg(name, FromPath(folder)));
      return;
    }
    std::string command = RunCommand().toStdString();
    QString from = tr("[Run] Command= of the settings");
    // The setting wins, and PATH is searched only without one. getenv gives null when PATH is
    // unset, which must not reach a std::string.
    if (command.empty()) {
      const char* path = std::getenv("PATH");
      command = project::FindOnPath(project::KnownEmulators(), path ? path : "");
      if (command.empty()) {
        QString names;
        for (const auto& known : project::KnownEmulators()) {
          names += (names.isEmpty() ? QString() : QStringLiteral(", ")) + Text(known);
        }
        ShowError(QStringLiteral("DiscNoEmulator"),
                  tr("%1 refused: no emulator found on PATH (looked for %2); set one as "
                     "[Run] Command= in %3, with {image} for the image's path.")
                      .arg(name, names, FromPath(window_.Settings().WritePath())));
        return;
      }
      // EmulatorArguments splits the command at blanks. Without the quotes "/opt/my emu/run" would
      // become two words; with them it stays one, and the image's path is added after it.
      command = "\"" + command + "\"";
      from = QStringLiteral("PATH");
    }
    const std::vector<std::string> words = project::EmulatorArguments(command, project.built);
    project::StartDetached(words);
    window_.LogPane()->appendPlainText(
        tr("Started %1 on %2 (from %3)").arg(Text(words.front()), FromPath(project.built), from));
  } catch (const std::exception& e) {
    ShowError(QStringLiteral("DiscFailed"), tr("%1 failed.\n\n%2").arg(name, Text(e.what())));
  }
}

void DiscActions::MakePatch() {
  const QString name = tr("Make patch");
  if (Busy(name)) return;
  const fs::path folder = ProjectFolder();
  project::ProjectFile project;
  try {
    // Thrown to share the refusal below with ReadProject's errors. That message adds the full
    // stop, so the texts here end without one.
    if (folder.empty()) throw Error("the archive field names no project's archive");
    project = project::ReadProject(folder);
    if (project.built.empty() || !Exists(project.built)) {
      throw Error("no image built yet in " + folder.string() + "; Disc > Build image (F5) first");
    }
  } catch (const std::exception& e) {
    ShowError(QStringLiteral("DiscNotBuilt"), tr("%1 refused: %2.").arg(name, Text(e.what())));
    return;
  }
  // For a built image Game-mod.cue the proposal is Game-mod.xdelta beside it.
  const fs::path suggested =
      project.built.parent_path() / (project.built.stem().string() + ".xdelta");
  const QString patch_text = dialogs_.SaveFileName(&window_, tr("Make patch"), FromPath(suggested));
  if (patch_text.isEmpty()) return;
  const fs::path patch = ToPath(patch_text);
  // The suffix the user typed chooses the format. An unknown one is refused here, before a run
  // starts or a file is made.
  const auto format = PatchFormatOfName(patch);
  if (!format) {
    ShowError(QStringLiteral("PatchFormatUnknown"),
              tr("%1 refused: the format of %2 is not known from its name: name it .xdelta, "
                 ".vcdiff or .ppf.\n\nNothing was written.")
                  .arg(name, patch_text));
    return;
  }
  Start(tr("Making the patch %1").arg(patch_text),
        [project, patch, patch_text, format](DiscOutcome& outcome, const auto&) {
          // Both sides are the files holding the sectors, not cue sheets, which are mere text.
          // After an in-place build the original side is the data that build kept. Opening the
          // built image may throw, which Start turns into a failed run.
          const fs::path original = project::OriginalData(project);
          const fs::path modified = DataFileOf(project.built);
          CreatePatchOptions options;
          options.format = *format;
          const CreatePatchResult result = CreatePatchFile(original, modified, patch, options);
          outcome.lines << tr("%1: %2 patch of %3 bytes, carrying %4 bytes of new data")
                               .arg(patch_text, QLatin1String(PatchFormatName(*format)),
                                    Text(GroupedNumber(static_cast<uint64_t>(result.patch_size))),
                                    Text(GroupedNumber(static_cast<uint64_t>(result.changed))));
          outcome.lines << tr("It turns %1 into %2").arg(FromPath(original), FromPath(modified));
          if (*format == PatchFormat::kPpf && !result.block_check) {
            outcome.lines << tr("Warning: %1 is too small to hold the block check, so the patch "
                                "cannot check the copy it is applied to (applying it needs "
                                "--force)")
                                 .arg(FromPath(original));
          }
        });
}

// Asks for three files in turn, and cancelling any of the dialogs ends it before a run is started.
void DiscActions::ApplyPatch() {
  const QString name = tr("Apply patch");
  if (Busy(name)) return;
  const QString patch = dialogs_.OpenFileName(&window_, tr("Apply patch: the patch"), QString(),
                                              tr("Patches (*.xdelta *.vcdiff *.ppf);;All (*)"));
  if (patch.isEmpty()) return;
  const QString target =
      dialogs_.OpenFileName(&window_, tr("Apply patch: the copy it was made for"),
                            QFileInfo(patch).absolutePath(), tr("All (*)"));
  if (target.isEmpty()) return;
  const QString out =
      dialogs_.SaveFileName(&window_, tr("Apply patch: the file to write"), PatchedName(target));
  if (out.isEmpty()) return;
  // The first try is never forced; a forced one comes only from the question in ApplyPatchFiles.
  ApplyPatchFiles(patch, target, out, false);
}

// May run twice. Without `force`, a patch that has nothing to check its target against ends in a
// question, and a yes calls this function again with the same files and `force` set. The paths are
// converted for the work, while the follow-up keeps the texts for its message and the second call.
void DiscActions::ApplyPatchFiles(const QString& patch, const QString& target, const QString& out,
                                  bool force) {
  Start(
      tr("Applying %1 to %2").arg(patch, target),
      [patch = ToPath(patch), target = ToPath(target), out = ToPath(out), force](
          DiscOutcome& outcome, const auto&) {
        ApplyPatchOptions options;
        options.force = force;
        try {
          const ApplyPatchResult result = ApplyPatchFile(patch, target, out, options);
          QString line = tr("%1: patched, %2 bytes")
                             .arg(FromPath(result.written),
                                  Text(GroupedNumber(static_cast<uint64_t>(result.output_size))));
          if (!result.checked.empty()) line += tr(" (checked: %1)").arg(Text(result.checked));
          outcome.lines << line;
          if (result.checked.empty()) {
            outcome.lines << tr(
                "Warning: the patch had nothing to check the target against; it "
                "was applied because you chose to");
          }
        } catch (const NothingToCheckError&) {
          // Passed on unchanged, because Start recognizes the type and sets nothing_to_check. The
          // handler below would turn it into a plain Error, and the question would never be asked.
          throw;
        } catch (const std::exception& e) {
          throw Error(std::string(e.what()) + "\n\nNothing was written.");
        }
      },
      [this, patch, target, out](const DiscOutcome& outcome) {
        // Success and other failures need nothing more, as Finish has reported them.
        if (!outcome.nothing_to_check) return;
        const int answer = dialogs_.Ask(
            &window_, {QStringLiteral("PatchNothingToCheck"),
                       window_.windowTitle(),
                       tr("%1\n\nApply it anyway? Nothing tells whether %2 is the copy it was "
                          "made for.")
                           .arg(outcome.message, target),
                       {tr("Apply anyway"), tr("Cancel")},
                       1,
                       1});
        // Only the first button applies the patch; any other answer counts as a no.
        if (answer == 0) {
          // Starting from a follow-up works because Finish has already unlocked the controls and
          // moved this function into a local variable. The captured texts passed here thus stay
          // valid while Start fills done_ again.
          ApplyPatchFiles(patch, target, out, true);
        } else {
          window_.LogPane()->appendPlainText(tr("Apply patch: nothing was written."));
        }
      });
}

}  // namespace binrepack
