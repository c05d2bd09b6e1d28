#pragma once
// A fresh folder under the system's temporary folder, removed again on destruction. The name
// carries a random part so that test programs running at the same time never share one.

#include <filesystem>
#include <random>
#include <string>

namespace varnel::testing {

inline std::string random_suffix() {
  std::random_device rd;
  return std::to_string(rd()) + std::to_string(rd());
}

class TempDir {
 public:
  // A folder made by this call: a name that already exists (another run's, or planted) is never
  // taken over.
  explicit TempDir(const std::string& prefix) {
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = std::filesystem::temp_directory_path() / (prefix + "-" + random_suffix());
      if (std::filesystem::create_directory(path_, ec)) return;
    }
    path_.clear();  // none made: nothing of another's is removed on destruction
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace varnel::testing
