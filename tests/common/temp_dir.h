// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/file_bytes.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace binrepack::testing {

// Creates a uniquely named folder under the system's temporary directory and deletes it when the
// object goes out of scope. Copying is disabled because the first copy destroyed would remove the
// folder from under the other.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    // This is null when no test is running, and the name then goes without the test's part.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "binrepack_";
    // Appended piece by piece: gcc 12 warns falsely (-Wrestrict) on "_" + std::string.
    if (info) {
      name += info->test_suite_name();
      name += '_';
      name += info->name();
    }
#ifndef _WIN32
    name += '_';
    name += std::to_string(::getpid());
#endif
    name += '_';
    name += std::to_string(counter++);
    // Names of parameterized tests contain slashes, which would otherwise make nested folders.
    for (char& c : name) {
      if (c == '/' || c == '\\') c = '_';
    }
    path_ = std::filesystem::temp_directory_path() / name;
    // A process id can come round again, so clear what an earlier run may have left.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace binrepack::testing
