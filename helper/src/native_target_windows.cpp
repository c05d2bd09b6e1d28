/*
 * Drives a file or disk through a Windows handle, which the target owns and closes. Reads and
 * writes go through the pipe routines, while seek, flush and the sector query call the system
 * directly. A handle opened for synchronous use keeps one file position, which seek moves for the
 * next read or write.
 */
#include <windows.h>
#include <winioctl.h>

#include "helper_client/pipe.hpp"
#include "native_target.hpp"

namespace varnel::helper {

namespace {

class HandleTarget final : public RawDisk {
 public:
  explicit HandleTarget(HANDLE h) : h_(h) {}
  ~HandleTarget() override { CloseHandle(h_); }

  // The pipe's handle routines: a read that fails without moving any byte reads as end of data.
  os::IoResult<std::size_t> read(std::span<std::byte> buf) override {
    return pipe_read(reinterpret_cast<PipeHandle>(h_), buf);
  }
  os::IoResult<std::size_t> write(std::span<const std::byte> data) override {
    return pipe_write(reinterpret_cast<PipeHandle>(h_), data);
  }
  os::IoResult<std::uint64_t> seek(SeekOrigin origin, std::int64_t offset) override {
    DWORD method = origin == SeekOrigin::start ? FILE_BEGIN : origin == SeekOrigin::current ? FILE_CURRENT : FILE_END;
    LARGE_INTEGER to, now;
    // The offset is signed, so a move from the current position or the end can go backwards; the
    // new absolute position is returned.
    to.QuadPart = offset;
    if (!SetFilePointerEx(h_, to, &now, method)) return std::unexpected(os::last_error());
    return static_cast<std::uint64_t>(now.QuadPart);
  }
  os::IoResult<void> sync() override {
    if (!FlushFileBuffers(h_)) return std::unexpected(os::last_error());
    return {};
  }
  std::intptr_t native_handle() const override { return reinterpret_cast<std::intptr_t>(h_); }
  std::uint32_t bytes_per_sector() override {
    DISK_GEOMETRY g{};
    DWORD got = 0;
    // A handle that does not answer the geometry query, such as an ordinary file's, gives 0 for an
    // unknown size.
    if (!DeviceIoControl(h_, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &got, nullptr)) return 0;
    return g.BytesPerSector;
  }

 private:
  HANDLE h_;
};

}  // namespace

// The raw disk flag has no effect here: sync flushes in the same way for both kinds.
std::unique_ptr<RawDisk> adopt_native_target(std::intptr_t handle, bool) {
  return std::make_unique<HandleTarget>(reinterpret_cast<HANDLE>(handle));
}

}  // namespace varnel::helper
