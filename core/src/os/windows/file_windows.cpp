/*
 * Does file work on raw Win32 handles: File::open turns a mode into access rights and a
 * disposition, and the other File methods act on the handle it got. Reads and writes move the
 * handle's own position, which seek sets. Win32 failures come back as IoError values, with the
 * thread's last error read straight after the failed call.
 */
#include <windows.h>

#include "os/file.hpp"

namespace varnel::os {

namespace {
HANDLE h(std::intptr_t v) { return reinterpret_cast<HANDLE>(v); }
// Others may read, write, rename or delete the file while it is open here.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
}  // namespace

IoResult<File> File::open(const std::filesystem::path& p, OpenMode mode) {
  DWORD access = 0, disposition = 0;
  switch (mode) {
    case OpenMode::read:
    case OpenMode::read_regular: access = GENERIC_READ; disposition = OPEN_EXISTING; break;
    case OpenMode::write_truncate: access = GENERIC_WRITE; disposition = CREATE_ALWAYS; break;
    case OpenMode::write_existing: access = GENERIC_READ | GENERIC_WRITE; disposition = OPEN_EXISTING; break;
    case OpenMode::create_new: access = GENERIC_READ | GENERIC_WRITE; disposition = CREATE_NEW; break;
    // Append rights without general write access make the system put each write at the current end
    // of the file.
    case OpenMode::append: access = FILE_APPEND_DATA | SYNCHRONIZE; disposition = OPEN_ALWAYS; break;
    case OpenMode::read_write: access = GENERIC_READ | GENERIC_WRITE; disposition = OPEN_ALWAYS; break;
  }
  HANDLE fh = CreateFileW(p.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (fh == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  File file(reinterpret_cast<std::intptr_t>(fh));
  // A device or a pipe under a file's name (CON, \\.\pipe\...) is no file to read.
  if (mode == OpenMode::read_regular && GetFileType(fh) != FILE_TYPE_DISK) {
    return std::unexpected(custom_error("not a regular file"));
  }
  return file;
}

IoResult<std::size_t> File::read(std::span<std::byte> buf) {
  // ReadFile counts in 32 bits, so one call asks for at most 1 GiB; filling a 3 GiB buffer takes
  // several calls.
  DWORD want = buf.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(buf.size());
  DWORD got = 0;
  if (!ReadFile(h(handle_), buf.data(), want, &got, nullptr)) {
    DWORD e = GetLastError();
    // A pipe whose writer has gone counts as the end, given as 0 bytes.
    if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return std::size_t{0};
    return std::unexpected(error_from_code(static_cast<int>(e)));
  }
  return static_cast<std::size_t>(got);
}

IoResult<void> File::write_all(std::span<const std::byte> data) {
  while (!data.empty()) {
    DWORD want = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
    DWORD put = 0;
    if (!WriteFile(h(handle_), data.data(), want, &put, nullptr)) return std::unexpected(last_error());
    // A write that succeeds without taking a byte would otherwise be repeated for ever.
    if (put == 0) return std::unexpected(error_from_code(ERROR_WRITE_FAULT));
    data = data.subspan(put);
  }
  return {};
}

IoResult<std::uint64_t> File::seek(std::uint64_t offset) {
  LARGE_INTEGER to, now;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(h(handle_), to, &now, FILE_BEGIN)) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(now.QuadPart);
}

IoResult<std::uint64_t> File::size() const {
  LARGE_INTEGER sz;
  if (!GetFileSizeEx(h(handle_), &sz)) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(sz.QuadPart);
}

IoResult<void> File::set_size(std::uint64_t size) {
  FILE_END_OF_FILE_INFO info;
  // Sets the end directly and leaves the file position where it is.
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(h(handle_), FileEndOfFileInfo, &info, sizeof info)) {
    return std::unexpected(last_error());
  }
  return {};
}

IoResult<void> File::sync() {
  if (!FlushFileBuffers(h(handle_))) return std::unexpected(last_error());
  return {};
}

void File::close() {
  if (handle_ != kInvalid) {
    CloseHandle(h(handle_));
    // Marking the handle invalid makes a second close do nothing, so a value the system has since
    // reused is not closed.
    handle_ = kInvalid;
  }
}

IoResult<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails rather than turning into a copy.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return std::unexpected(last_error());
  return {};
}

IoResult<void> remove_file(const std::filesystem::path& p) {
  if (!DeleteFileW(p.c_str())) return std::unexpected(last_error());
  return {};
}

}  // namespace varnel::os
