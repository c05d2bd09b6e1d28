/*
 * Makes and removes the socket's folder, finding it from the pipe name alone both times.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "helper_client/pipe_path.hpp"
#include "helper_client/pipe_place.hpp"

namespace varnel {

os::IoResult<void> make_pipe_place(std::string_view pipe_name) {
  const auto dir = pipe_socket_dir(pipe_name);
  if (dir.empty()) return std::unexpected(os::error_from_code(EINVAL));
  // mkdir fails with EEXIST for whatever already has this name, even a symbolic link.
  if (::mkdir(dir.c_str(), 0700) != 0) return std::unexpected(os::last_error());
  return {};
}

// The socket goes first, since rmdir removes only an empty folder.
void remove_pipe_place(std::string_view pipe_name) {
  const auto dir = pipe_socket_dir(pipe_name);
  if (dir.empty()) return;
  ::unlink(pipe_socket_path(pipe_name).c_str());
  ::rmdir(dir.c_str());
}

}  // namespace varnel
