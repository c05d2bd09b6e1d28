/*
 * Makes a folder link by trying a junction first and, if that fails, a directory symbolic link.
 * The junction is an empty folder that gets a hand-built reparse buffer through an open handle.
 * Its error text is kept, so that when both ways fail the caller can show why the junction did.
 */
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

#include "folder_link.hpp"

namespace varnel::helper::testing {

namespace {

// A mount-point reparse point (junction) at an empty folder `link`, leading to `target`.
std::string make_junction(const std::filesystem::path& link, const std::filesystem::path& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return "CreateDirectoryW: " + std::to_string(GetLastError());
  std::wstring sub = L"\\??\\" + std::filesystem::absolute(target).wstring();
  std::wstring print = std::filesystem::absolute(target).wstring();
  const std::size_t path_bytes = (sub.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  // Sixteen bytes precede the names: tag, data length and a reserved field (8), then four 16-bit
  // offsets and lengths (8). For C:\t the names take (9 + 5) * 2 = 28 bytes, so the buffer is 44,
  // the data length 36 and the print name offset 18.
  std::vector<std::uint8_t> buf(16 + path_bytes);
  auto put16 = [&](std::size_t at, std::size_t v) {
    const auto x = static_cast<std::uint16_t>(v);
    std::memcpy(buf.data() + at, &x, 2);
  };
  const std::uint32_t tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buf.data(), &tag, 4);
  put16(4, 8 + path_bytes);                       // reparse data length
  put16(8, 0);                                    // substitute name offset
  put16(10, sub.size() * sizeof(wchar_t));        // substitute name length
  put16(12, (sub.size() + 1) * sizeof(wchar_t));  // print name offset
  put16(14, print.size() * sizeof(wchar_t));      // print name length
  std::memcpy(buf.data() + 16, sub.c_str(), (sub.size() + 1) * sizeof(wchar_t));
  std::memcpy(buf.data() + 16 + (sub.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  // Backup semantics are required to open a folder at all.
  HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    RemoveDirectoryW(link.c_str());
    return "open: " + std::to_string(GetLastError());
  }
  DWORD got = 0;
  BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()), nullptr, 0, &got,
                            nullptr);
  DWORD err = GetLastError();
  CloseHandle(h);
  if (!ok) {
    // Frees the name again, or the symbolic link tried next would find it taken.
    RemoveDirectoryW(link.c_str());
    return "FSCTL_SET_REPARSE_POINT: " + std::to_string(err);
  }
  return {};
}

// The invalid value has all bits set and would pass the reparse test, so it is ruled out first.
bool is_link(const std::filesystem::path& p) {
  DWORD attr = GetFileAttributesW(p.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

std::string make_folder_link(const std::filesystem::path& link, const std::filesystem::path& target) {
  std::string junction = make_junction(link, target);
  if (junction.empty()) return {};
  // SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE. Some systems
  // answer success without making anything: the link must be there afterwards.
  if (CreateSymbolicLinkW(link.c_str(), std::filesystem::absolute(target).c_str(), 0x1 | 0x2) && is_link(link)) {
    return {};
  }
  return "no junction (" + junction + ") and no directory symbolic link here";
}

}  // namespace varnel::helper::testing
