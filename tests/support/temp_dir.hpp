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
  explicit TempDir(const std::string& prefix)
      : path_(std::filesystem::temp_directory_path() / (prefix + "-" + random_suffix())) {
    std::error_code ec;
    std::filesystem::create_directories(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace varnel::testing
