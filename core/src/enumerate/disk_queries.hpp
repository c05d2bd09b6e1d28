#pragma once
// The Windows calls the disk enumeration makes, as a small interface: the real one sits in
// windows.cpp, tests script a fake. Every text is UTF-8 on this side; buffers come back as the
// calls filled them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnel {

// One handle opened for queries only; the destructor closes it.
class QueryHandle {
 public:
  virtual ~QueryHandle() = default;
  // DeviceIoControl with `code`, the input bytes and an output buffer of `output_size` bytes:
  // the buffer cut to the returned byte count, or nothing when the call fails.
  virtual std::optional<std::vector<std::uint8_t>> control(std::uint32_t code, std::span<const std::uint8_t> input,
                                                          std::size_t output_size) = 0;
};

// Windows: the queries asked through a handle opened elsewhere (a HANDLE as an integer), which
// stays open when the query handle goes.
std::unique_ptr<QueryHandle> borrow_query_handle(std::intptr_t handle);

struct VolumeNames {
  std::u16string label;    // the volume-name buffer, all of its units
  std::u16string fs_name;  // the file-system-name buffer, all of its units
};

struct FreeSpace {
  std::uint64_t total_bytes = 0;
  std::uint64_t total_free_bytes = 0;
};

class DiskQueries {
 public:
  virtual ~DiskQueries() = default;
  // GetWindowsDirectoryW: the returned units, nothing when it answers 0.
  virtual std::optional<std::u16string> windows_directory() = 0;
  // GetLogicalDrives: bit i set for drive 'A' + i.
  virtual std::uint32_t logical_drives() = 0;
  // CreateFileW with access 0, sharing read, write and delete, OPEN_EXISTING, flags 0;
  // nothing for a null or invalid handle.
  virtual std::unique_ptr<QueryHandle> open_for_query(std::string_view path) = 0;
  // GetDriveTypeW of a root ("E:\").
  virtual std::uint32_t drive_type(std::string_view root) = 0;
  // GetVolumeInformationW of a root into two buffers of 261 units; nothing when it fails.
  virtual std::optional<VolumeNames> volume_information(std::string_view root) = 0;
  // GetDiskFreeSpaceExW of a root; nothing when it fails.
  virtual std::optional<FreeSpace> disk_free_space(std::string_view root) = 0;
};

inline constexpr std::size_t kNameBufferUnits = 261;
inline constexpr std::uint32_t kDriveRemovable = 2;
inline constexpr std::uint32_t kDriveFixed = 3;
inline constexpr std::uint32_t kHighestDiskNumber = 63;

}  // namespace varnel
