// A small tmpfs mounted for a test, to fill a disk on purpose (Linux, as root; mounted() is
// false otherwise and the test skips).
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace binrepack::testing {

// A tmpfs of `options` (e.g. "size=1m") mounted on `path` while it lives.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& path, const std::string& options) : path_(path) {
    std::filesystem::create_directories(path);
    mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
};

}  // namespace binrepack::testing
