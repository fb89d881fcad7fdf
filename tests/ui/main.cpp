// Runs every registered QtTest class; the exit status tells whether a test function failed.
// Test function names on the command line run only the classes that have them.
#include <QApplication>
#include <QtTest>

#include <vector>

#include "test_registry.h"

namespace {

// True unless the command line names test functions of which this class has none.
bool Selected(const QObject& test, int argc, char* argv[]) {
  bool named = false;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') return true;  // options: leave the selection to QtTest
    named = true;
    QByteArray function(argv[i]);
    if (const qsizetype colon = function.indexOf(':'); colon >= 0) function.truncate(colon);
    if (test.metaObject()->indexOfMethod(function + "()") >= 0) return true;
  }
  return !named;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  int failures = 0;
  for (const auto& make : binrepack::testing::TestClasses()) {
    const auto test = make();
    if (!Selected(*test, argc, argv)) continue;
    failures += QTest::qExec(test.get(), argc, argv);
  }
  return failures == 0 ? 0 : 1;
}
