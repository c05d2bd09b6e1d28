#include <windows.h>

#include "plain_file.hpp"

namespace varnel::helper {

namespace {
constexpr DWORD kNameSurrogate = 0x20000000;

// An on-disk file: not a directory, not a link or other name surrogate, not a device or pipe.
bool is_plain(HANDLE h) {
  if (GetFileType(h) != FILE_TYPE_DISK) return false;
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return false;
  if (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && (info.ReparseTag & kNameSurrogate)) return false;
  return true;
}
}  // namespace

std::expected<std::intptr_t, PlainFileError> open_plain_file(const std::filesystem::path& path, PlainOpen mode) {
  DWORD access = mode == PlainOpen::append_create ? (FILE_APPEND_DATA | SYNCHRONIZE) : (GENERIC_READ | GENERIC_WRITE);
  // The link itself is opened, never what it points to.
  HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(PlainFileError{false, os::last_error()});
  if (!is_plain(h)) {
    CloseHandle(h);
    return std::unexpected(PlainFileError{true, os::custom_error("not a regular file")});
  }
  return reinterpret_cast<std::intptr_t>(h);
}

os::IoResult<void> empty_file(std::intptr_t handle) {
  FILE_END_OF_FILE_INFO eof{};
  if (!SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), FileEndOfFileInfo, &eof, sizeof eof)) {
    return std::unexpected(os::last_error());
  }
  return {};
}

void close_native(std::intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

}  // namespace varnel::helper
