// Several QtTest classes in one program: each test source registers its class here.
#pragma once

#include <QObject>
#include <QtTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace binrepack::testing {

using TestFactory = std::function<std::unique_ptr<QObject>()>;

inline std::vector<TestFactory>& TestClasses() {
  static std::vector<TestFactory> classes;
  return classes;
}

template <typename Test>
struct RegisterTest {
  RegisterTest() {
    TestClasses().push_back([] { return std::unique_ptr<QObject>(new Test); });
  }
};

}  // namespace binrepack::testing

// Failed comparisons of std::string show both texts, with line breaks and backslashes escaped.
namespace QTest {
template <>
inline char* toString<std::string>(const std::string& text) {
  return QTest::toPrettyCString(text.data(), static_cast<qsizetype>(text.size()));
}
}  // namespace QTest
