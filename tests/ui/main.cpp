// Runs every registered QtTest class; the exit status counts the failed test functions.
#include <QApplication>
#include <QtTest>

#include "test_registry.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  int failures = 0;
  for (const auto& make : binrepack::testing::TestClasses()) {
    const auto test = make();
    failures += QTest::qExec(test.get(), argc, argv);
  }
  return failures == 0 ? 0 : 1;
}
