#include "startup/cache_dir.hpp"

#include <cstdio>

#include "text/path_text.hpp"

namespace varnel::app {

namespace {


}  // namespace

std::filesystem::path cache_dir_from(const std::optional<std::filesystem::path>& variable,
                                     const std::filesystem::path& user_temp_dir) {
  return variable ? *variable : user_temp_dir / kCacheDirName;
}

std::filesystem::path cache_dir_path() { return cache_dir_from(cache_variable(), user_temp_dir()); }

std::expected<std::filesystem::path, std::string> cache_dir() {
  std::filesystem::path dir = cache_dir_path();
  if (auto refused = ready_cache_dir(dir)) {
    return std::unexpected("working folder " + text::path_text(dir.empty() ? std::filesystem::path(".") : dir) +
                           " refused: " + *refused);
  }
  return dir;
}

std::optional<std::string> folder_refusal(const FolderFacts& facts, std::uint32_t user) {
  using Kind = FolderFacts::Kind;
  if (facts.kind == Kind::missing || facts.kind == Kind::not_folder) return std::nullopt;
  if (facts.kind == Kind::link) return "it is a symbolic link";
  if (facts.owner != user) return "it belongs to another user (uid " + std::to_string(facts.owner) + ")";
  if ((facts.mode & 022) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(facts.mode & 07777));
    return std::string("other users can write to it (mode ") + mode + ")";
  }
  return std::nullopt;
}

}  // namespace varnel::app
