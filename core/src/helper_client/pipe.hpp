#pragma once
// The application's end of the helper pipe: raw open, read, write and close of the client handle.
//   Windows: the named pipe "\\.\pipe\varnel-<ID>" (CreateFileW; a busy pipe is waited for with
//            WaitNamedPipeW in steps of 2,000 ms, without an overall limit).
//   Linux:   the Unix-domain socket at pipe_socket_path(name).
// A handle is the HANDLE value (Windows) or the descriptor (Linux) as an integer; on Windows
// both null and INVALID_HANDLE_VALUE mean "no handle", on Linux -1.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "helper_client/byte_stream.hpp"
#include "os/io_error.hpp"

namespace varnel {

using PipeHandle = std::intptr_t;
inline constexpr PipeHandle kNoPipe = -1;

os::IoResult<PipeHandle> open_pipe_client(std::string_view pipe_name);

// One read; a failed read that moved no bytes gives 0 (the helper closed its end or exited).
os::IoResult<std::size_t> pipe_read(PipeHandle h, std::span<std::byte> buf);
// One write.
os::IoResult<std::size_t> pipe_write(PipeHandle h, std::span<const std::byte> data);
// Waits at most `limit` until a read would not block: bytes are waiting, or the other end is
// gone (the read then gives 0). False when the time ran out.
bool pipe_wait_readable(PipeHandle h, std::chrono::milliseconds limit);
// Closes the handle when it holds one and sets it to kNoPipe.
void close_pipe_handle(PipeHandle& h);

// The process id of the server at the other end (GetNamedPipeServerProcessId / SO_PEERCRED).
os::IoResult<std::uint32_t> pipe_server_process_id(PipeHandle h);

// The client end as a byte stream; owns the handle.
class PipeStream final : public ByteStream {
 public:
  explicit PipeStream(PipeHandle h) : handle_(h) {}
  PipeStream(const PipeStream&) = delete;
  PipeStream& operator=(const PipeStream&) = delete;
  ~PipeStream() override { close_pipe_handle(handle_); }

  os::IoResult<std::size_t> read(std::span<std::byte> buf) override { return pipe_read(handle_, buf); }
  os::IoResult<std::size_t> write(std::span<const std::byte> data) override { return pipe_write(handle_, data); }
  bool wait_readable(std::chrono::milliseconds limit) override { return pipe_wait_readable(handle_, limit); }
  PipeHandle handle() const { return handle_; }
  void close() { close_pipe_handle(handle_); }

 private:
  PipeHandle handle_;
};

}  // namespace varnel
