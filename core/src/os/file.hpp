#pragma once
// Files through the OS, opened with read/write/delete sharing on Windows so that an open file
// can be copied, renamed or replaced by another process or by ourselves.
//
// Every mode that may write is the one way this program creates or changes a file. On Linux it
// never writes through a link: a symbolic link at the name is refused (O_NOFOLLOW), the open
// never waits on a FIFO or a device, and an existing file is used only when it is a regular
// file of the current user with a single link (so no hard link to someone else's file either);
// write_truncate empties the file only after these checks.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "os/io_error.hpp"

namespace varnel::os {

// UTF-8 text <-> path without the narrow code page (std::filesystem on Windows would use it).
std::filesystem::path path_from_utf8(std::string_view s);
std::string path_to_utf8(const std::filesystem::path& p);

enum class OpenMode {
  read,            // existing file, read only
  read_regular,    // existing regular file, read only; opened without waiting, anything else refused
  write_truncate,  // create or truncate, write only
  write_existing,  // existing file, read and write, not truncated
  create_new,      // must not exist; read and write
  append,          // create when missing; every write at the end
  read_write,      // create when missing, read and write, not truncated
};

class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& o) noexcept : handle_(o.handle_) { o.handle_ = kInvalid; }
  File& operator=(File&& o) noexcept;
  ~File() { close(); }

  static IoResult<File> open(const std::filesystem::path& p, OpenMode mode);

  bool is_open() const { return handle_ != kInvalid; }
  // One read of up to buf.size() bytes; 0 at end of file.
  IoResult<std::size_t> read(std::span<std::byte> buf);
  // Reads until buf is full or end of file; gives the count.
  IoResult<std::size_t> read_full(std::span<std::byte> buf);
  // Writes every byte (continuing after partial writes).
  IoResult<void> write_all(std::span<const std::byte> data);
  IoResult<void> write_all(std::string_view data) {
    return write_all(std::as_bytes(std::span<const char>(data.data(), data.size())));
  }
  IoResult<std::uint64_t> seek(std::uint64_t offset);  // from the start
  IoResult<std::uint64_t> size() const;
  IoResult<void> set_size(std::uint64_t size);
  IoResult<void> sync();
  void close();

  // The native handle (HANDLE on Windows, the descriptor on Linux) as an integer.
  std::intptr_t native() const { return handle_; }

 private:
  static constexpr std::intptr_t kInvalid = -1;
  explicit File(std::intptr_t h) : handle_(h) {}
  std::intptr_t handle_ = kInvalid;
};

// Moves `from` over `to`, replacing an existing `to` (also while `to` is open with delete sharing).
IoResult<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Deletes a file.
IoResult<void> remove_file(const std::filesystem::path& p);
// Reads a whole file.
IoResult<std::string> read_file(const std::filesystem::path& p);

}  // namespace varnel::os
