/*
 * Implements the file operations with Linux system calls, turning each failure into an IoError.
 * Plain reads open directly; the other modes open without waiting, are checked through the
 * descriptor, go back to blocking mode and only then may be emptied. Reads and writes retry when a
 * signal interrupts them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "os/file.hpp"

namespace varnel::os {

namespace {

// Why an opened file may not be used, or nothing. `writing`: the checks of the write modes.
std::optional<IoError> refusal(const struct stat& st, bool writing) {
  if (S_ISDIR(st.st_mode)) return error_from_code(EISDIR);
  if (!S_ISREG(st.st_mode)) return custom_error("not a regular file");
  if (!writing) return std::nullopt;
  // Compared with the effective user, the one whose rights apply to file access.
  if (st.st_uid != ::geteuid()) return custom_error("the file belongs to another user");
  if (st.st_nlink != 1) return custom_error("the file has more than one link");
  return std::nullopt;
}

}  // namespace

IoResult<File> File::open(const std::filesystem::path& p, OpenMode mode) {
  if (mode == OpenMode::read) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    return File(fd);
  }
  // The others open without waiting (a FIFO or a device would block the open) and are checked
  // before a byte is read, written or cut off.
  int flags = O_CLOEXEC | O_NONBLOCK;
  bool writing = true;
  switch (mode) {
    // Plain read has already returned above; the label only keeps the switch complete.
    case OpenMode::read:
    case OpenMode::read_regular: flags |= O_RDONLY; writing = false; break;
    case OpenMode::write_truncate: flags |= O_WRONLY | O_CREAT; break;
    case OpenMode::write_existing: flags |= O_RDWR; break;
    case OpenMode::create_new: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    case OpenMode::append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    case OpenMode::read_write: flags |= O_RDWR | O_CREAT; break;
  }
  // Only the write modes refuse a symbolic link at the name; read_regular follows it and checks
  // the target.
  if (writing) flags |= O_NOFOLLOW;
  int fd = ::open(p.c_str(), flags, 0666);
  if (fd < 0) return std::unexpected(last_error());
  // From here the File owns the descriptor, so every early return below closes it.
  File file(fd);
  struct stat st;
  // Asks about the open descriptor, not the path, so the answer holds for this very file even if
  // the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  if (auto refused = refusal(st, writing)) return std::unexpected(std::move(*refused));
  // Non-blocking mode was needed only for the open; the other flags, such as O_APPEND, are kept.
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return std::unexpected(last_error());
  // Done here and not with O_TRUNC, which would empty the file before the checks could refuse it.
  if (mode == OpenMode::write_truncate && ::ftruncate(fd, 0) != 0) return std::unexpected(last_error());
  return file;
}

IoResult<std::size_t> File::read(std::span<std::byte> buf) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

IoResult<void> File::write_all(std::span<const std::byte> data) {
  while (!data.empty()) {
    ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // Treated as an error, since retrying a write that makes no progress could loop forever.
    if (n == 0) return std::unexpected(error_from_code(EIO));
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

IoResult<std::uint64_t> File::seek(std::uint64_t offset) {
  off_t r = ::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET);
  if (r < 0) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(r);
}

IoResult<std::uint64_t> File::size() const {
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(st.st_size);
}

IoResult<void> File::set_size(std::uint64_t size) {
  if (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) != 0) return std::unexpected(last_error());
  return {};
}

IoResult<void> File::sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) return std::unexpected(last_error());
  return {};
}

void File::close() {
  if (handle_ != kInvalid) {
    ::close(static_cast<int>(handle_));
    // Makes a second close, or the destructor after an explicit close, do nothing.
    handle_ = kInvalid;
  }
}

IoResult<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // rename swaps the name in one step, so others see the old file or the new one. It fails when
  // the paths are on different file systems.
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

IoResult<void> remove_file(const std::filesystem::path& p) {
  // Removes the name only; a descriptor still open on the file keeps working.
  if (::unlink(p.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace varnel::os
