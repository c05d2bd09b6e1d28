/*
 * Opens, removes, empties and identifies files for the helper through Windows handles. Opens and
 * removals both go through open_relative, which asks NtCreateFile for a name relative to the
 * pinned folder's handle and opens a link itself instead of its target. open_plain_file then lets
 * is_plain judge the opened object, so check and later use concern the same file. The handle it
 * returns belongs to the caller until close_native.
 */
#include <windows.h>
#include <winternl.h>

#include <string>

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
  // Reparse points without the surrogate bit still hold their own data and pass as plain. A
  // symbolic link has tag 0xA000000C, which contains 0x20000000, so it is refused.
  if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && (info.ReparseTag & kNameSurrogate)) return false;
  return true;
}

HANDLE folder_handle(const PinnedFolder& folder) { return reinterpret_cast<HANDLE>(folder.native()); }

// Opens `name` relative to the pinned folder's handle (the folder cannot be swapped under it),
// the name itself taken as it is when it is a link or junction.
std::expected<HANDLE, os::IoError> open_relative(const PinnedFolder& folder, const std::filesystem::path& name,
                                                 ACCESS_MASK access, ULONG disposition, ULONG options) {
  std::wstring text = name.native();
  // UNICODE_STRING keeps its length in bytes in 16 bits. 32767 characters give 0xfffe and fit;
  // 32768 would give 0x10000, which the cast below would cut to 0.
  if (text.size() * sizeof(wchar_t) > 0xfffe) return std::unexpected(os::error_from_code(ERROR_FILENAME_EXCED_RANGE));
  UNICODE_STRING us;
  // The structure only points into text, which therefore has to live until NtCreateFile returns.
  us.Buffer = text.data();
  us.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
  us.MaximumLength = us.Length;
  OBJECT_ATTRIBUTES oa;
  // The folder handle goes in as the root directory, which is what makes the name relative to it.
  InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, folder_handle(folder), nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  // FILE_SYNCHRONOUS_IO_NONALERT requires SYNCHRONIZE access, so it is added here for every
  // caller.
  NTSTATUS st = NtCreateFile(&h, access | SYNCHRONIZE, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                             options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  // Failure statuses are negative. They are turned into Win32 codes so that open_plain_file can
  // compare them with ERROR_ constants.
  if (st < 0) return std::unexpected(os::error_from_code(static_cast<int>(RtlNtStatusToDosError(st))));
  return h;
}
}  // namespace

std::expected<std::intptr_t, PlainFileError> open_plain_file(const PinnedFolder& folder,
                                                             const std::filesystem::path& name, PlainOpen mode) {
  ACCESS_MASK access = GENERIC_READ;
  ULONG disposition = FILE_OPEN;
  if (mode == PlainOpen::create_new) {
    access = GENERIC_READ | GENERIC_WRITE;
    disposition = FILE_CREATE;
  } else if (mode == PlainOpen::read_write_existing) {
    access = GENERIC_READ | GENERIC_WRITE;
  } else if (mode == PlainOpen::append_create) {
    // Append access without FILE_WRITE_DATA makes the system place each write at the end of the
    // file, whatever offset is asked for.
    access = FILE_APPEND_DATA;
    disposition = FILE_OPEN_IF;
  }
  // No option excludes directories here, so one that opens is refused by is_plain and reported as
  // not_plain rather than as a system error.
  auto h = open_relative(folder, name, access, disposition, 0);
  if (!h) {
    const bool taken = h.error().code == ERROR_ALREADY_EXISTS || h.error().code == ERROR_FILE_EXISTS;
    return std::unexpected(PlainFileError{false, mode == PlainOpen::create_new && taken, h.error()});
  }
  if (!is_plain(*h)) {
    CloseHandle(*h);
    return std::unexpected(PlainFileError{true, false, os::custom_error("not a regular file")});
  }
  return reinterpret_cast<std::intptr_t>(*h);
}

os::IoResult<void> remove_plain_file(const PinnedFolder& folder, const std::filesystem::path& name) {
  // The link itself is opened, so removing a link leaves its target alone. FILE_NON_DIRECTORY_FILE
  // makes the open fail on a directory.
  auto h = open_relative(folder, name, DELETE, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
  if (!h) return std::unexpected(h.error());
  FILE_DISPOSITION_INFO gone{};
  gone.DeleteFile = TRUE;
  // This only marks the file for deletion; the name does not go before the handle is closed.
  BOOL ok = SetFileInformationByHandle(*h, FileDispositionInfo, &gone, sizeof gone);
  // Read before CloseHandle, which may change the last error.
  os::IoError err = ok ? os::IoError{} : os::last_error();
  CloseHandle(*h);
  if (!ok) return std::unexpected(err);
  return {};
}

os::IoResult<void> empty_file(std::intptr_t handle) {
  // The zeroed structure is itself the request: an end of file at 0.
  FILE_END_OF_FILE_INFO eof{};
  if (!SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), FileEndOfFileInfo, &eof, sizeof eof)) {
    return std::unexpected(os::last_error());
  }
  return {};
}

void close_native(std::intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

os::IoResult<std::uint64_t> link_count(std::intptr_t handle) {
  // The standard information alone: it needs no name for the file, which a folder renamed
  // since may no longer give.
  FILE_STANDARD_INFO info{};
  if (!GetFileInformationByHandleEx(reinterpret_cast<HANDLE>(handle), FileStandardInfo, &info, sizeof info)) {
    return std::unexpected(os::last_error());
  }
  return static_cast<std::uint64_t>(info.NumberOfLinks);
}

os::IoResult<bool> same_folder(const PinnedFolder& pinned, const std::filesystem::path& other) {
  // Opened as a folder (FILE_FLAG_BACKUP_SEMANTICS), links on the way followed.
  HANDLE h = CreateFileW(other.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(os::last_error());
  BY_HANDLE_FILE_INFORMATION info{};
  BOOL ok = GetFileInformationByHandle(h, &info);
  os::IoError err = ok ? os::IoError{} : os::last_error();
  CloseHandle(h);
  if (!ok) return std::unexpected(err);
  // FILE_FLAG_BACKUP_SEMANTICS allows folders but also opens ordinary files, so the kind is
  // checked here.
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(os::custom_error("not a folder"));
  // The volume serial number and both halves of the 64-bit file index must match, as an index is
  // unique only within its volume.
  return FolderId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow} == pinned.id();
}

}  // namespace varnel::helper
