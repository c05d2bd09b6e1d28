/*
 * Decides where the working folder lies and has it made ready. The path comes from plain functions
 * of their arguments, fed by the per-system lookups cache_variable and user_temp_dir;
 * working_folder passes it to ready_own_folder, and cache_dir reduces a failure to its text.
 * Nothing is kept between calls, so each one reads the environment and judges the folder anew.
 */
#include "places/cache_dir.hpp"

#include "places/xdg_home.hpp"
#include "text/path_text.hpp"

namespace varnel::app {

std::filesystem::path cache_dir_from(const std::optional<std::filesystem::path>& variable,
                                     const std::filesystem::path& user_temp_dir) {
  // The test is on the optional, not on the path inside it, so a variable set to the empty value
  // still wins over the temporary folder.
  return variable ? *variable : user_temp_dir / kCacheDirName;
}

std::filesystem::path user_temp_dir_from(const std::optional<std::string>& xdg_cache_home,
                                         const std::optional<std::string>& home,
                                         const std::optional<std::string>& account_home,
                                         const std::optional<std::string>& system_temp) {
  if (auto cache_home = xdg_home_from(xdg_cache_home, home, account_home, ".cache")) return std::move(*cache_home);
  // No home at all: the shared temporary folder, still only used when the folder there is ours.
  return system_temp && system_temp->starts_with('/') ? std::filesystem::path(*system_temp)
                                                      : std::filesystem::path("/tmp");
}

std::filesystem::path cache_dir_path() { return cache_dir_from(cache_variable(), user_temp_dir()); }

std::expected<std::filesystem::path, FolderProblem> working_folder() {
  const std::filesystem::path dir = cache_dir_path();
  auto ready = ready_own_folder(dir, true);
  if (!ready) {
    // The message shows the path in its plain form; an empty one, as an empty VARNEL_CACHE gives,
    // appears as ".".
    const std::filesystem::path shown = lexical_folder(dir);
    FolderProblem problem = std::move(ready.error());
    problem.reason = "working folder " + text::path_text(shown.empty() ? std::filesystem::path(".") : shown) +
                     (problem.kind == FolderProblem::Kind::refused ? " refused: " : " cannot be made: ") +
                     problem.reason;
    return std::unexpected(std::move(problem));
  }
  return std::move(*ready);
}

std::expected<std::filesystem::path, std::string> cache_dir() {
  auto dir = working_folder();
  if (!dir) return std::unexpected(std::move(dir.error().reason));
  return std::move(*dir);
}

}  // namespace varnel::app
