#pragma once
// A fresh temporary folder for one test, removed afterwards; and the access a file grants, in a
// form that can be compared (Linux: the permission bits in octal; Windows: the DACL as SDDL).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

namespace varnel::test {

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = std::filesystem::temp_directory_path() /
            ("varnel-launch-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    std::error_code ec;
    std::filesystem::create_directories(path_, ec);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string file_access(const std::filesystem::path& p);
// What a ticket file must grant: only the system and the current user.
std::string owner_only_access();

}  // namespace varnel::test
