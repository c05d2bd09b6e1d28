#pragma once
// Linux's rule for a folder of the user's own in one of the XDG homes (the cache home of the
// working folder, the page's data and cache homes).

#include <filesystem>
#include <optional>
#include <string>

namespace varnel::app {

// `xdg` (the home's variable), else `home`/`below`, else `account_home`/`below`; each only when
// it is an absolute path, and nothing when none is. An empty or relative value would put the
// folder below wherever the program happens to be started.
std::optional<std::filesystem::path> xdg_home_from(const std::optional<std::string>& xdg,
                                                   const std::optional<std::string>& home,
                                                   const std::optional<std::string>& account_home,
                                                   const std::filesystem::path& below);

}  // namespace varnel::app
