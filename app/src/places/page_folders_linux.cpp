/*
 * Finds the page's data and cache folders and has each made ready, stopping at the first failure.
 * page_folder collects the candidate homes, lets xdg_home_from choose one, adds the identifier and
 * hands the result to ready_own_folder. The data folder goes first, so it may already have been
 * made when the cache folder is refused.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "places/own_folder.hpp"
#include "places/page_folders.hpp"
#include "places/xdg_home.hpp"

namespace varnel::app {

namespace {

// An empty value stays an empty string here; xdg_home_from is what passes over it.
std::optional<std::string> variable(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

// One of the page's folders: named, made ready and judged; or why not.
std::expected<std::filesystem::path, std::string> page_folder(const char* xdg_variable,
                                                              const std::filesystem::path& below,
                                                              const std::string& what, const std::string& identifier) {
  // The entry lies in storage that a later lookup may overwrite, so the home is copied into a
  // string at once.
  const passwd* pw = ::getpwuid(::geteuid());
  const auto home = xdg_home_from(variable(xdg_variable), variable("HOME"),
                                  pw != nullptr && pw->pw_dir != nullptr ? std::optional<std::string>(pw->pw_dir)
                                                                         : std::nullopt,
                                  below);
  if (!home) {
    return std::unexpected("no absolute path names the user's " + what + " folder (" + xdg_variable + ", HOME)");
  }
  // With HOME=/home/b, no XDG_DATA_HOME and the identifier "app", the data folder is
  // /home/b/.local/share/app.
  auto ready = ready_own_folder(*home / identifier, true);
  if (!ready) return std::unexpected(std::move(ready.error().reason));
  return std::move(*ready);
}

}  // namespace

std::expected<PageFolders, std::string> page_folders(const std::string& identifier) {
  auto data = page_folder("XDG_DATA_HOME", ".local/share", "data", identifier);
  if (!data) return std::unexpected(std::move(data.error()));
  auto cache = page_folder("XDG_CACHE_HOME", ".cache", "cache", identifier);
  if (!cache) return std::unexpected(std::move(cache.error()));
  return PageFolders{std::move(*data), std::move(*cache)};
}

}  // namespace varnel::app
