#pragma once
// Linux stand-in for the named pipe's name: the pipe "\\.\pipe\<name>" is the Unix-domain
// socket "/tmp/<name>/pipe". The folder "/tmp/<name>" is private to the application's user
// (mode 0700, made when the ticket is made); the helper creates the socket in it with mode 0600.
// Both ends derive the place from the pipe name alone.

#include <filesystem>
#include <string_view>

namespace varnel {

// The folder of the socket, or an empty path when the name's last component (after the last
// backslash) is not a plain name: empty, "." or "..", or holding characters other than ASCII
// letters, digits, '-', '_' and '.'.
std::filesystem::path pipe_socket_dir(std::string_view pipe_name);

// The socket itself (pipe_socket_dir + "/pipe"), or an empty path as above.
std::filesystem::path pipe_socket_path(std::string_view pipe_name);

}  // namespace varnel
