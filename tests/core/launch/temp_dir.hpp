#pragma once
// A fresh temporary folder for one test, removed afterwards; and the access a file grants, in a
// form that can be compared (Linux: the permission bits in octal; Windows: the DACL as SDDL).

#include <random>
#include <filesystem>
#include <string>
#include <system_error>

namespace varnel::test {

class TempDir {
 public:
  TempDir() {
    // A name no other run shares, made by this call (an existing folder is never taken over).
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::random_device rd;
      path_ = std::filesystem::temp_directory_path() /
              ("varnel-launch-" + std::to_string(rd()) + std::to_string(rd()));
      if (std::filesystem::create_directory(path_, ec)) return;
    }
    path_.clear();  // none made: nothing of another's is removed on destruction
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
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
