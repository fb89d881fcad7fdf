// Where the settings file is read and written: beside the executable when its folder can be
// written, else in the user's configuration folder, reading the old file until then.
#include <QLineEdit>
#include <QWidget>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "test_registry.h"
#include "ui/form_settings.h"
#include "ui/settings_location.h"

namespace binrepack {

namespace {

namespace fs = std::filesystem;

// The root of absolute paths on this system.
#ifdef _WIN32
const std::string kRoot = "C:/";
#else
const std::string kRoot = "/";
#endif

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Writable(const fs::path&) { return true; }
bool ReadOnly(const fs::path&) { return false; }

}  // namespace

class SettingsLocationTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  fs::path Path(const char* name) const { return fs::path(dir_.path().toStdString()) / name; }

 private slots:
  void besideTheExecutableWhenItsFolderCanBeWritten() {
    const fs::path folder = Path("bin");
    fs::create_directories(folder);
    const SettingsLocation location =
        SettingsLocationFor(folder / "binrepack-gui", kRoot + "cfg", kRoot + "home/u", CanCreateFileIn);
    QCOMPARE(location.WritePath(), folder / "binrepack-gui.ini");
    QCOMPARE(location.ReadPath(), folder / "binrepack-gui.ini");
    QVERIFY(location.FallbackReadPath().empty());
    QCOMPARE(SettingsLocationFor(folder / "app.exe", "", "", Writable).WritePath(),
             folder / "app.ini");
    // Nothing that stays is created by the check.
    QCOMPARE(std::distance(fs::directory_iterator(folder), {}), 0);
  }

  void configurationFolderWhenTheExecutableFolderCannotBeWritten() {
    const fs::path executable = Path("bin") / "binrepack-gui";
    const SettingsLocation location = SettingsLocationFor(executable, kRoot + "cfg", kRoot + "home/u", ReadOnly);
    QCOMPARE(location.WritePath(), fs::path(kRoot + "cfg/binrepack/binrepack-gui.ini"));
    QCOMPARE(location.FallbackReadPath(), Path("bin") / "binrepack-gui.ini");
    // A relative XDG_CONFIG_HOME does not count.
    QCOMPARE(SettingsLocationFor(executable, "cfg", kRoot + "home/u", ReadOnly).WritePath(),
             fs::path(kRoot + "home/u/.config/binrepack/binrepack-gui.ini"));
    // Without any configuration folder the file beside the executable stays.
    QCOMPARE(SettingsLocationFor(executable, "", "", ReadOnly).WritePath(),
             Path("bin") / "binrepack-gui.ini");
  }

  void savedSettingsBesideAReadOnlyExecutableAreKeptAndMoved() {
    const fs::path bin = Path("bin");
    const fs::path config = Path("config");
    fs::create_directories(bin);
    std::ofstream(bin / "binrepack-gui.ini", std::ios::binary)
        << "[Other]\r\nKey=kept\r\n[Form]\r\nEdit1=saved beside\r\n";
    const SettingsLocation location =
        SettingsLocationFor(bin / "binrepack-gui", config.string(), "", ReadOnly);
    QCOMPARE(location.ReadPath(), bin / "binrepack-gui.ini");  // nothing in config yet

    QWidget form;
    form.setObjectName("Form");
    auto* edit = new QLineEdit(&form);
    edit->setObjectName("Edit1");
    LoadFormSettings(form, location);
    QCOMPARE(edit->text(), QStringLiteral("saved beside"));

    edit->setText(QStringLiteral("changed"));
    SaveFormSettings(form, location);
    const fs::path written = config / "binrepack" / "binrepack-gui.ini";
    QCOMPARE(location.ReadPath(), written);
    const std::string text = ReadText(written);
    QVERIFY2(text.find("[Other]\r\nKey=kept\r\n") != std::string::npos, text.c_str());
    QVERIFY2(text.find("Edit1=changed\r\n") != std::string::npos, text.c_str());
    // The file beside the executable is left as it was.
    QCOMPARE(ReadText(bin / "binrepack-gui.ini"),
             std::string("[Other]\r\nKey=kept\r\n[Form]\r\nEdit1=saved beside\r\n"));

    // The next start reads the configuration folder's file, not the old one.
    std::ofstream(bin / "binrepack-gui.ini", std::ios::binary) << "[Form]\r\nEdit1=stale\r\n";
    QWidget again;
    again.setObjectName("Form");
    auto* edit_again = new QLineEdit(&again);
    edit_again->setObjectName("Edit1");
    LoadFormSettings(again, location);
    QCOMPARE(edit_again->text(), QStringLiteral("changed"));
  }

  void readOnlyFolderIsSeenAsSuch() {
#ifdef _WIN32
    QSKIP("no read-only mount on this system");
#else
    const fs::path folder = Path("ro");
    fs::create_directories(folder);
    if (::geteuid() == 0) {
      // Root writes anywhere but on a read-only file system.
      if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
        QSKIP("running as root and cannot mount a read-only tmpfs here");
      }
    } else {
      fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const bool writable = CanCreateFileIn(folder);
    const SettingsLocation location =
        SettingsLocationFor(folder / "binrepack-gui", kRoot + "cfg", "", CanCreateFileIn);
    if (::geteuid() == 0) {
      ::umount(folder.c_str());
    } else {
      fs::permissions(folder, fs::perms::owner_all);
    }
    QVERIFY(!writable);
    QCOMPARE(location.WritePath(), fs::path(kRoot + "cfg/binrepack/binrepack-gui.ini"));
    QVERIFY(CanCreateFileIn(folder));
#endif
  }

  // An installed window never writes beside itself in the system's programs folder, not even
  // when run by root, who could.
  void anInstalledWindowKeepsItsSettingsInTheConfigurationFolder() {
#ifndef _WIN32
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir_.path().toUtf8());
    const SettingsLocation location = SettingsLocationFor(fs::path("/usr/bin/binrepack-gui"));
    if (saved.isNull()) {
      qunsetenv("XDG_CONFIG_HOME");
    } else {
      qputenv("XDG_CONFIG_HOME", saved);
    }
    QCOMPARE(location.WritePath(),
             fs::path(dir_.path().toStdString()) / "binrepack" / "binrepack-gui.ini");
#endif
  }

  // On Windows the configuration folder is APPDATA, read from the wide environment: a user
  // folder named beyond ASCII (and with spaces) arrives whole.
  void windowsKeepsTheSettingsInAppDataWhenTheProgramsFolderCannotBeWritten() {
#ifndef _WIN32
    QSKIP("APPDATA is the configuration folder on Windows only");
#else
    const fs::path appdata = fs::path(dir_.path().toStdU16String()) / fs::path(u"Roaming été 日本");
    const std::wstring saved = _wgetenv(L"APPDATA") ? _wgetenv(L"APPDATA") : L"";
    _wputenv_s(L"APPDATA", appdata.c_str());
    // A program in a folder that cannot be written (here: one that does not exist).
    const fs::path executable = fs::path(dir_.path().toStdU16String()) / "missing" / "binrepack-gui.exe";
    const SettingsLocation location = SettingsLocationFor(executable);
    _wputenv_s(L"APPDATA", saved.c_str());
    QCOMPARE(location.WritePath(), appdata / "binrepack" / "binrepack-gui.ini");
    QCOMPARE(location.FallbackReadPath(), executable.parent_path() / "binrepack-gui.ini");
    // A program whose folder can be written keeps them beside it, APPDATA or not.
    const fs::path beside = fs::path(dir_.path().toStdU16String()) / "binrepack-gui.exe";
    QCOMPARE(SettingsLocationFor(beside).WritePath(), beside.parent_path() / "binrepack-gui.ini");
#endif
  }
};

static testing::RegisterTest<SettingsLocationTest> register_settings_location_test;

}  // namespace binrepack

#include "settings_location_test.moc"
