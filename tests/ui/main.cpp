// Runs the registered QtTest classes; the exit status tells whether a test function failed.
// --class=NAME (repeatable) runs only those classes, as ctest does for each class; test
// function names on the command line run only the classes that have them.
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

// The class name without its namespace.
QByteArray ShortName(const QObject& test) {
  QByteArray name(test.metaObject()->className());
  const qsizetype colon = name.lastIndexOf(':');
  return colon >= 0 ? name.mid(colon + 1) : name;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Take the --class options out; QtTest sees the rest.
  std::vector<QByteArray> classes;
  std::vector<char*> arguments;
  for (int i = 0; i < argc; ++i) {
    const QByteArray argument(argv[i]);
    if (argument.startsWith("--class=")) {
      classes.push_back(argument.mid(8));
    } else {
      arguments.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);
  QApplication application(count, arguments.data());
  int failures = 0;
  int run = 0;
  for (const auto& make : binrepack::testing::TestClasses()) {
    const auto test = make();
    if (!classes.empty() &&
        std::find(classes.begin(), classes.end(), ShortName(*test)) == classes.end()) {
      continue;
    }
    if (!Selected(*test, count, arguments.data())) continue;
    ++run;
    failures += QTest::qExec(test.get(), count, arguments.data());
  }
  if (!classes.empty() && run == 0) {
    qCritical("No test class of that name");
    return 1;
  }
  return failures == 0 ? 0 : 1;
}
