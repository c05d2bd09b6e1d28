/*
 * Opens the helper's named pipe as a client and reads and writes it with blocking calls.
 * open_pipe_client gives the handle that the other functions take, carried as an integer. Since a
 * blocking ReadFile has no time limit of its own, pipe_wait_readable is what bounds a wait for
 * data.
 */
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "helper_client/pipe.hpp"
#include "os/wide.hpp"

namespace varnel {

namespace {
HANDLE native(PipeHandle h) { return reinterpret_cast<HANDLE>(h); }
// kNoPipe (-1) has the same value as INVALID_HANDLE_VALUE, so one test covers both.
bool holds(PipeHandle h) { return h != 0 && native(h) != INVALID_HANDLE_VALUE; }
}  // namespace

os::IoResult<PipeHandle> open_pipe_client(std::string_view pipe_name) {
  const std::wstring name = os::to_wide(pipe_name);
  for (;;) {
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) return reinterpret_cast<PipeHandle>(h);
    const DWORD err = GetLastError();
    if (err != ERROR_PIPE_BUSY) return std::unexpected(os::error_from_code(static_cast<int>(err)));
    // The result is not needed: the next CreateFileW decides. Even after a successful wait another
    // client may take the free instance first, which gives ERROR_PIPE_BUSY again and another
    // round.
    WaitNamedPipeW(name.c_str(), 2000);
  }
}

os::IoResult<std::size_t> pipe_read(PipeHandle h, std::span<std::byte> buf) {
  DWORD got = 0;
  // A DWORD holds 32 bits, so a larger size would be cut off by the cast; the count given back
  // tells the caller how much was moved.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 0x7fffffff));
  if (ReadFile(native(h), buf.data(), want, &got, nullptr)) return static_cast<std::size_t>(got);
  const DWORD err = GetLastError();
  if (got == 0) return std::size_t{0};
  return std::unexpected(os::error_from_code(static_cast<int>(err)));
}

os::IoResult<std::size_t> pipe_write(PipeHandle h, std::span<const std::byte> data) {
  DWORD put = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 0x7fffffff));
  if (WriteFile(native(h), data.data(), want, &put, nullptr)) return static_cast<std::size_t>(put);
  return std::unexpected(os::last_error());
}

// The client handle is not overlapped, so the wait is a short poll of PeekNamedPipe.
bool pipe_wait_readable(PipeHandle h, std::chrono::milliseconds limit) {
  const ULONGLONG start = GetTickCount64();
  // A negative limit counts as 0, and the pipe is still looked at once before the time is checked.
  const ULONGLONG span = static_cast<ULONGLONG>(std::max<std::int64_t>(limit.count(), 0));
  for (;;) {
    DWORD avail = 0;
    // A failure (the server end is closed and everything was read) is the end the read gives.
    if (!PeekNamedPipe(native(h), nullptr, 0, nullptr, &avail, nullptr) || avail > 0) return true;
    const ULONGLONG waited = GetTickCount64() - start;
    if (waited >= span) return false;
    // Sleeps no longer than what is left: a span of 25 ms is waited in steps of about 10, 10 and 5
    // ms.
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(10, span - waited)));
  }
}

void close_pipe_handle(PipeHandle& h) {
  if (holds(h)) CloseHandle(native(h));
  h = kNoPipe;
}

os::IoResult<std::uint32_t> pipe_server_process_id(PipeHandle h) {
  ULONG pid = 0;
  if (!GetNamedPipeServerProcessId(native(h), &pid)) return std::unexpected(os::last_error());
  return static_cast<std::uint32_t>(pid);
}

}  // namespace varnel
