#pragma once
// Linux: where the page keeps its stored data (the web view's data and cache folders), in folders
// of the user's own named by absolute paths only: <data home>/<identifier> and
// <cache home>/<identifier>, where the data home is $XDG_DATA_HOME, else $HOME/.local/share, else
// the account's home folder's .local/share (the cache home likewise with $XDG_CACHE_HOME and
// .cache), each only when it is an absolute path (xdg_home.hpp). Both are made ready and judged
// the whole way as every folder of the user's own is (own_folder.hpp). Nothing is ever made below
// the folder the program was started from.

#include <expected>
#include <filesystem>
#include <string>

namespace varnel::app {

struct PageFolders {
  std::filesystem::path data, cache;
};

// Both folders ready, or why the page cannot have them, e.g. "its parent /home/b belongs to
// another user (uid 1001)" or "no absolute path names the user's data folder (XDG_DATA_HOME,
// HOME)".
std::expected<PageFolders, std::string> page_folders(const std::string& identifier);

}  // namespace varnel::app
