/*
 * Turns a pipe name into the place of its socket, passing on an empty path for a name it refuses.
 */
#include "helper_client/pipe_path.hpp"

#include <string>

namespace varnel {

std::filesystem::path pipe_socket_dir(std::string_view pipe_name) {
  const auto slash = pipe_name.find_last_of('\\');
  // "\\.\pipe\varnel-7" gives "varnel-7"; a name without a backslash is taken whole.
  const std::string_view name = slash == std::string_view::npos ? pipe_name : pipe_name.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  for (char c : name) {
    // A '/' is refused too, so the result stays directly under /tmp.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return {};
  }
  return std::filesystem::path("/tmp") / std::string(name);
}

std::filesystem::path pipe_socket_path(std::string_view pipe_name) {
  std::filesystem::path dir = pipe_socket_dir(pipe_name);
  // Appending to an empty path would give the relative path "pipe".
  if (dir.empty()) return dir;
  return dir / "pipe";
}

}  // namespace varnel
