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

os::IoResult<std::uint64_t> link_count(std::intptr_t handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), &info)) return std::unexpected(os::last_error());
  return static_cast<std::uint64_t>(info.nNumberOfLinks);
}

namespace {
struct FolderId {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
};

// The folder is opened as a folder (FILE_FLAG_BACKUP_SEMANTICS), links on the way followed.
os::IoResult<FolderId> folder_identity(const std::filesystem::path& dir) {
  HANDLE h = CreateFileW(dir.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(os::last_error());
  BY_HANDLE_FILE_INFORMATION info{};
  BOOL ok = GetFileInformationByHandle(h, &info);
  os::IoError err = ok ? os::IoError{} : os::last_error();
  CloseHandle(h);
  if (!ok) return std::unexpected(err);
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(os::custom_error("not a folder"));
  return FolderId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}
}  // namespace

os::IoResult<bool> same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto fa = folder_identity(a);
  if (!fa) return std::unexpected(fa.error());
  auto fb = folder_identity(b);
  if (!fb) return std::unexpected(fb.error());
  return fa->volume == fb->volume && fa->index_high == fb->index_high && fa->index_low == fb->index_low;
}

}  // namespace varnel::helper
