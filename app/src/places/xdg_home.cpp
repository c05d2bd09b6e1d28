/*
 * Takes the first of three candidate homes whose text begins with "/", without asking whether it
 * exists.
 */
#include "places/xdg_home.hpp"

namespace varnel::app {

std::optional<std::filesystem::path> xdg_home_from(const std::optional<std::string>& xdg,
                                                   const std::optional<std::string>& home,
                                                   const std::optional<std::string>& account_home,
                                                   const std::filesystem::path& below) {
  const auto absolute = [](const std::optional<std::string>& v) { return v && !v->empty() && (*v)[0] == '/'; };
  // The XDG value is already the home itself, so `below` is not added: "/x" stays /x, while a home
  // of "/h" gives /h/.cache.
  if (absolute(xdg)) return std::filesystem::path(*xdg);
  if (absolute(home)) return std::filesystem::path(*home) / below;
  if (absolute(account_home)) return std::filesystem::path(*account_home) / below;
  return std::nullopt;
}

}  // namespace varnel::app
