#pragma once
// What must exist before the helper can create its pipe, and its removal afterwards.
//   Linux:   the private folder of the socket (pipe_socket_dir, mode 0700, owned by the
//            application's user; an existing folder is refused, never reused).
//   Windows: nothing; the named pipe needs no place.

#include <string_view>

#include "os/io_error.hpp"

namespace varnel {

os::IoResult<void> make_pipe_place(std::string_view pipe_name);
// Removes the socket (when the helper left it) and the folder; failures are ignored.
void remove_pipe_place(std::string_view pipe_name);

}  // namespace varnel
