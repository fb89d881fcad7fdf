// Several QtTest classes in one program: each test source registers its class here.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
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
