// The window's Disc menu on an image made at test time with xorriso: open (and a drop, and the
// choice among several archives), edit, Build image, Run with a stand-in emulator, Make patch
// (applied back by xdelta3), File > Apply patch, and the Pack setting that keeps unchanged
// entries as they are stored.
#include <QAction>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixture_archive.h"
#include "patch/patch_file.h"
#include "test_registry.h"
#include "ui/disc_actions.h"
#include "ui/ini_file.h"
#include "ui/main_window.h"
#include "ui/path_edits.h"
#include "window_fixture.h"

namespace binrepack {

using testing::BuildArchive;
using testing::LogLines;
using testing::Native;
using testing::ReadFile;
using testing::ReadText;
using testing::SampleEntries;
using testing::WriteFile;

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> DemoArchive() {
  return ReadFile(fs::path(BINREPACK_SOURCE_DIR) / "samples" / "demo.bin");
}

// Runs a program; its exit status (-1 when it could not start), its output in `output`.
int Program(const QString& program, const QStringList& arguments, QString* output = nullptr) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  if (!process.waitForStarted() || !process.waitForFinished(120000)) return -1;
  if (output) *output = QString::fromLocal8Bit(process.readAll());
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool Have(const QString& program) { return Program(program, {QStringLiteral("-version")}) >= 0; }

// An ISO made by xorriso from `files` (paths inside it, contents).
bool MakeIso(const fs::path& tree, const std::map<std::string, std::vector<uint8_t>>& files,
             const fs::path& iso, QString* output) {
  for (const auto& [name, content] : files) {
    fs::create_directories((tree / name).parent_path());
    WriteFile(tree / name, content);
  }
  return Program(QStringLiteral("xorriso"),
                 {QStringLiteral("-as"), QStringLiteral("mkisofs"), QStringLiteral("-quiet"),
                  QStringLiteral("-o"), Native(iso), Native(tree)},
                 output) == 0;
}

// Starts a disc run and waits for its end; false when it has not ended within a minute.
bool DiscRunToEnd(DiscActions& disc, const std::function<void()>& start, int runs = 1) {
  QSignalSpy finished(&disc, &DiscActions::RunFinished);
  start();
  while (finished.count() < runs) {
    if (!finished.wait(60000)) return false;
  }
  return true;
}

// A stand-in emulator: records its arguments, one a line, in args.txt beside itself.
fs::path StandInEmulator(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path script = folder / "stand-in";
  const std::string args = (folder / "args.txt").string();
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << args << ".part\"\nmv \""
                        << args << ".part\" \"" << args << "\"\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

}  // namespace

class DiscActionsTest : public QObject, private testing::WindowFixture {
  Q_OBJECT

 private:
  fs::path Image() const { return Path("game.iso"); }
  fs::path ProjectDir() const { return Path("game_mod"); }

  // game.iso: /A.DAT and /DATA/GAME.BIN (the demo archive), and more files as given.
  bool MakeGame(std::map<std::string, std::vector<uint8_t>> more = {}) {
    std::map<std::string, std::vector<uint8_t>> files = std::move(more);
    files["A.DAT"] = std::vector<uint8_t>(5000, 0x41);
    files["DATA/GAME.BIN"] = DemoArchive();
    QString output;
    if (!MakeIso(Path("tree"), files, Image(), &output)) {
      qWarning("xorriso: %s", qPrintable(output));
      return false;
    }
    return true;
  }

 private slots:
  void init() {
    NewFolder();
    if (!Have(QStringLiteral("xorriso"))) QSKIP("xorriso is not installed");
  }

  void theMenusHoldTheDiscActions() {
    auto form = MakeForm();
    DiscActions* disc = form->Disc();
    QVERIFY(disc);
    QStringList menus;
    for (QAction* action : form->MenuBar()->actions()) menus << action->text();
    QCOMPARE(menus, QStringList({"&File", "&Entries", "&Disc", "&Help"}));
    QCOMPARE(disc->BuildAction()->shortcut(), QKeySequence(Qt::Key_F5));
    QCOMPARE(disc->RunAction()->shortcut(), QKeySequence(Qt::Key_F6));
    QVERIFY(!disc->MakePatchAction()->isEnabled());  // nothing built yet
    QMenu* file = form->MenuBar()->actions().front()->menu();
    const QList<QAction*> items = file->actions();
    QVERIFY(items.indexOf(disc->ApplyPatchAction()) >= 0);
    QVERIFY(items.indexOf(disc->ApplyPatchAction()) < items.indexOf(form->QuitAction()));
    QVERIFY(!disc->KeepUnchanged());

    // Build and Run without a project say what to do first.
    disc->BuildAction()->trigger();
    disc->RunAction()->trigger();
    QCOMPARE(dialogs_.Ids(), QStringList({"DiscNoProject", "DiscNoProject"}));
    QVERIFY(dialogs_.asked[0].text.contains(QStringLiteral("Disc > Open disc image...")));
  }

  void openEditBuildRunAndPatchThroughTheWindow() {
    QVERIFY(MakeGame());
    const std::vector<uint8_t> original = ReadFile(Image());
    const fs::path emulator = StandInEmulator(Path("emu dir"));
    IniFile(IniPath()).WriteString("Run", "Command",
                                   "'" + emulator.string() + "' --fast {image}");
    auto form = MakeForm();
    DiscActions& disc = *form->Disc();

    dialogs_.file_names = {Native(Image())};
    QVERIFY(DiscRunToEnd(disc, [&] { disc.OpenImageAction()->trigger(); }));
    QVERIFY2(dialogs_.asked.empty(), qPrintable(dialogs_.Ids().join(',')));
    QCOMPARE(form->ArchiveEdit()->text(), Native(ProjectDir() / "GAME.BIN"));
    QCOMPARE(form->FolderEdit()->text(), Native(ProjectDir() / "GAME.BIN_extract"));
    QVERIFY(fs::exists(ProjectDir() / "binrepack.ini"));
    QCOMPARE(ReadFile(ProjectDir() / "GAME.BIN"), DemoArchive());
    const QStringList opened = LogLines(*form);
    QVERIFY2(opened.filter(QStringLiteral("Unpacked 9 entries")).size() == 1,
             qPrintable(opened.join('\n')));
    QVERIFY(opened.last().startsWith(QStringLiteral("Edit the entry files and PNGs in ")));

    // An edit of one raw entry, then Build image.
    const fs::path entry = ProjectDir() / "GAME.BIN_extract" / "00005.3";
    std::vector<uint8_t> edited = ReadFile(entry);
    std::memcpy(edited.data() + 100, "HELLO", 5);
    WriteFile(entry, edited);
    QVERIFY(DiscRunToEnd(disc, [&] {
      disc.BuildAction()->trigger();
      // While it builds, nothing else starts on the project.
      QVERIFY(disc.Running());
      QVERIFY(!form->PackButton()->isEnabled());
      QVERIFY(!form->ImportPngsAction()->isEnabled());
      QVERIFY(!disc.RunAction()->isEnabled());
    }));
    QVERIFY(form->ImportPngsAction()->isEnabled());
    QVERIFY2(dialogs_.asked.empty(), qPrintable(dialogs_.asked.empty() ? QString()
                                                                        : dialogs_.asked[0].text));
    const fs::path built = Path("game-mod.iso");
    QVERIFY(fs::exists(built));
    QCOMPARE(ReadFile(Image()), original);
    const QStringList lines = LogLines(*form);
    QVERIFY2(lines.filter(QStringLiteral("Summary: 1 of 9 entries changed")).size() == 1,
             qPrintable(lines.join('\n')));
    QVERIFY(lines.filter(QStringLiteral("Verified")).size() >= 1);
    QVERIFY(disc.MakePatchAction()->isEnabled());
    QVERIFY(form->PackButton()->isEnabled());
    {
      // The archive inside the new image holds the edit, as xorriso's reader sees it.
      QString output;
      QCOMPARE(Program(QStringLiteral("xorriso"),
                       {QStringLiteral("-osirrox"), QStringLiteral("on"), QStringLiteral("-indev"),
                        Native(built), QStringLiteral("-extract"), QStringLiteral("/DATA/GAME.BIN"),
                        Native(Path("read.bin"))},
                       &output),
               0);
      const std::vector<uint8_t> archive = ReadFile(Path("read.bin"));
      const std::string text(archive.begin(), archive.end());
      QVERIFY(text.find("HELLO") != std::string::npos);
      QVERIFY(archive != DemoArchive());
    }

    // Run: started detached, the window goes on at once.
    disc.RunAction()->trigger();
    QVERIFY(!disc.Running());
    QVERIFY(disc.RunAction()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(fs::exists(Path("emu dir") / "args.txt"), 20000);
    QCOMPARE(ReadText(Path("emu dir") / "args.txt"), "--fast\n" + built.string() + "\n");
    QVERIFY(LogLines(*form).last().startsWith(QStringLiteral("Started ")));

    // Make patch: a name without a known format is refused, then an xdelta patch.
    dialogs_.file_names = {Native(Path("mod.zip"))};
    disc.MakePatchAction()->trigger();
    QCOMPARE(dialogs_.Ids(), QStringList({"PatchFormatUnknown"}));
    QVERIFY(!fs::exists(Path("mod.zip")));
    dialogs_.asked.clear();
    dialogs_.file_names = {Native(Path("mod.xdelta"))};
    QVERIFY(DiscRunToEnd(disc, [&] { disc.MakePatchAction()->trigger(); }));
    QVERIFY2(dialogs_.asked.empty(), qPrintable(dialogs_.asked.empty() ? QString()
                                                                        : dialogs_.asked[0].text));
    QVERIFY(fs::exists(Path("mod.xdelta")));
    QVERIFY(LogLines(*form).filter(QStringLiteral("VCDIFF patch of")).size() == 1);
    if (Have(QStringLiteral("xdelta3"))) {
      QString output;
      QCOMPARE(Program(QStringLiteral("xdelta3"),
                       {QStringLiteral("-d"), QStringLiteral("-f"), QStringLiteral("-s"),
                        Native(Image()), Native(Path("mod.xdelta")), Native(Path("theirs.iso"))},
                       &output),
               0);
      QCOMPARE(ReadFile(Path("theirs.iso")), ReadFile(built));
    }

    // File > Apply patch onto a player's copy of the original, into a new file.
    fs::create_directories(Path("player"));
    WriteFile(Path("player") / "game.iso", original);
    dialogs_.file_names = {Native(Path("mod.xdelta")), Native(Path("player") / "game.iso"),
                           Native(Path("player") / "patched.iso")};
    QVERIFY(DiscRunToEnd(disc, [&] { disc.ApplyPatchAction()->trigger(); }));
    QVERIFY(dialogs_.asked.empty());
    QCOMPARE(ReadFile(Path("player") / "patched.iso"), ReadFile(built));
    QCOMPARE(ReadFile(Path("player") / "game.iso"), original);
    QVERIFY(LogLines(*form).last().contains(QStringLiteral(": patched, ")));

    // Onto another copy (its volume name differs): refused, nothing written.
    std::vector<uint8_t> other = original;
    other[16 * 2048 + 40] ^= 0x20;
    WriteFile(Path("player") / "other.iso", other);
    dialogs_.file_names = {Native(Path("mod.xdelta")), Native(Path("player") / "other.iso"),
                           Native(Path("player") / "wrong.iso")};
    QVERIFY(DiscRunToEnd(disc, [&] { disc.ApplyPatchAction()->trigger(); }));
    QCOMPARE(dialogs_.Ids(), QStringList({"DiscFailed"}));
    QVERIFY2(dialogs_.asked[0].text.contains(QStringLiteral("Nothing was written.")),
             qPrintable(dialogs_.asked[0].text));
    QVERIFY(!fs::exists(Path("player") / "wrong.iso"));

    // An archive that outgrows its sectors: refused before anything is written, with what to do.
    const std::vector<uint8_t> built_before = ReadFile(built);
    WriteFile(entry, std::vector<uint8_t>(40000, 0x5A));
    dialogs_.asked.clear();
    QVERIFY(DiscRunToEnd(disc, [&] { disc.BuildAction()->trigger(); }));
    QCOMPARE(dialogs_.Ids(), QStringList({"DiscFailed"}));
    QVERIFY2(dialogs_.asked[0].text.contains(QStringLiteral("bytes too many")),
             qPrintable(dialogs_.asked[0].text));
    QVERIFY(dialogs_.asked[0].text.contains(QStringLiteral("--relocate")));
    QCOMPARE(ReadFile(built), built_before);
    QCOMPARE(ReadFile(Image()), original);
  }

  void aDropOpensAnImageAndSeveralArchivesAreAChoice() {
    QVERIFY(MakeGame({{"DATA/OTHER.BIN", BuildArchive(SampleEntries())}}));
    auto form = MakeForm();
    DiscActions& disc = *form->Disc();

    // Cancelled at the choice: nothing is made.
    dialogs_.answers = {2};
    QVERIFY(form->DropPaths({Native(Image())}));
    QCOMPARE(dialogs_.Ids(), QStringList({"DiscChooseArchive"}));
    QCOMPARE(dialogs_.asked[0].choices.size(), 3);
    QVERIFY(dialogs_.asked[0].choices[1].startsWith(QStringLiteral("/DATA/OTHER.BIN")));
    QVERIFY(!fs::exists(ProjectDir()));

    // The second one chosen.
    dialogs_.asked.clear();
    dialogs_.answers = {1};
    QVERIFY(DiscRunToEnd(disc, [&] { QVERIFY(form->DropPaths({Native(Image())})); }));
    QCOMPARE(dialogs_.Ids(), QStringList({"DiscChooseArchive"}));
    QCOMPARE(form->ArchiveEdit()->text(), Native(ProjectDir() / "OTHER.BIN"));
    QCOMPARE(ReadFile(ProjectDir() / "OTHER.BIN"), BuildArchive(SampleEntries()));

    // Opened again: the project as it is, without a run and without touching its files.
    const fs::path file = ProjectDir() / "OTHER.BIN_extract" / "00001.1";
    WriteFile(file, testing::Bytes("my edit"));
    form->ArchiveEdit()->setText(QString());
    dialogs_.asked.clear();
    dialogs_.answers = {0};
    QSignalSpy finished(&disc, &DiscActions::RunFinished);
    QVERIFY(form->DropPaths({Native(Image())}));
    QCOMPARE(dialogs_.Ids(), QStringList({"DiscProjectExists"}));
    QCOMPARE(finished.count(), 0);
    QCOMPARE(form->ArchiveEdit()->text(), Native(ProjectDir() / "OTHER.BIN"));
    QCOMPARE(ReadFile(file), testing::Bytes("my edit"));

    // A plain archive dropped still fills the archive field.
    WriteFile(Path("plain.bin"), DemoArchive());
    QVERIFY(form->DropPaths({Native(Path("plain.bin"))}));
    QCOMPARE(form->ArchiveEdit()->text(), Native(Path("plain.bin")));
    QCOMPARE(dialogs_.asked.size(), size_t{1});
  }

  void aPatchWithNothingToCheckIsAppliedOnlyWhenAnswered() {
    // A PPF of a file too small for the block check carries nothing to check the copy with.
    std::vector<uint8_t> original(1000, 0x11);
    std::vector<uint8_t> modified = original;
    modified[500] = 0x22;
    WriteFile(Path("small"), original);
    WriteFile(Path("small-new"), modified);
    CreatePatchOptions options;
    options.format = PatchFormat::kPpf;
    QVERIFY(!CreatePatchFile(Path("small"), Path("small-new"), Path("small.ppf"), options)
                 .block_check);
    auto form = MakeForm();
    DiscActions& disc = *form->Disc();

    dialogs_.file_names = {Native(Path("small.ppf")), Native(Path("small")), Native(Path("out"))};
    dialogs_.answers = {1};  // Cancel
    QVERIFY(DiscRunToEnd(disc, [&] { disc.ApplyPatchAction()->trigger(); }));
    QCOMPARE(dialogs_.Ids(), QStringList({"PatchNothingToCheck"}));
    QVERIFY(!fs::exists(Path("out")));
    QCOMPARE(LogLines(*form).last(), QStringLiteral("Apply patch: nothing was written."));

    dialogs_.asked.clear();
    dialogs_.file_names = {Native(Path("small.ppf")), Native(Path("small")), Native(Path("out"))};
    dialogs_.answers = {0};  // Apply anyway
    QVERIFY(DiscRunToEnd(disc, [&] { disc.ApplyPatchAction()->trigger(); }, 2));
    QCOMPARE(dialogs_.Ids(), QStringList({"PatchNothingToCheck"}));
    QCOMPARE(ReadFile(Path("out")), modified);
    QCOMPARE(ReadFile(Path("small")), original);
    QVERIFY(LogLines(*form).last().contains(QStringLiteral("nothing to check the target")));
  }

  void keepUnchangedIsRememberedAndUsedByPack() {
    const fs::path archive = Path("demo.bin");
    WriteFile(archive, DemoArchive());
    {
      auto form = MakeForm();
      form->ArchiveEdit()->setText(Native(archive));
      QVERIFY(testing::RunButton(*form, form->UnpackButton()));
      // Off: every compressed entry is deflated again, and the demo's bytes change.
      QVERIFY(testing::RunButton(*form, form->PackButton()));
      QVERIFY(ReadFile(archive) != DemoArchive());
      WriteFile(archive, DemoArchive());
      form->Disc()->KeepUnchangedAction()->trigger();
      QVERIFY(form->Disc()->KeepUnchanged());
    }
    QVERIFY2(ReadText(IniPath()).find("KeepUnchanged=1") != std::string::npos,
             ReadText(IniPath()).c_str());
    auto form = MakeForm();
    QVERIFY(form->Disc()->KeepUnchanged());
    form->ArchiveEdit()->setText(Native(archive));
    form->FolderEdit()->setText(Native(Path("demo.bin_extract")));
    QVERIFY(testing::RunButton(*form, form->PackButton()));
    QCOMPARE(ReadFile(archive), DemoArchive());
    QVERIFY2(LogLines(*form).filter(QStringLiteral("kept as they were stored")).size() == 1,
             qPrintable(LogLines(*form).join('\n')));
  }
};

static testing::RegisterTest<DiscActionsTest> register_disc_actions_test;

}  // namespace binrepack

#include "disc_actions_test.moc"
