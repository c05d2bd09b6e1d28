#include <windows.h>
#include <sddl.h>

#include "helper_client/pipe.hpp"
#include "launch/user_sid.hpp"
#include "os/wide.hpp"
#include "os_call_error.hpp"
#include "pipe_server.hpp"

namespace varnel::helper {

namespace {

constexpr DWORD kPipeBuffer = 65536;

class NamedPipeServer final : public PipeServer {
 public:
  explicit NamedPipeServer(HANDLE h) : h_(h) {}
  // The handle is never closed explicitly: the process ends right after the last message and
  // the system closes it then, keeping what was written for the client to read.

  HelperStatus wait_client() override {
    if (ConnectNamedPipe(h_, nullptr)) return {};
    DWORD e = GetLastError();
    if (e == ERROR_PIPE_CONNECTED) return {};
    return helper_fail("RK-HELPER-PROTOCOL", os_call_failure("ConnectNamedPipe", static_cast<int>(e)));
  }

  os::IoResult<std::size_t> read(std::span<std::byte> buf) override {
    return pipe_read(reinterpret_cast<PipeHandle>(h_), buf);
  }
  os::IoResult<std::size_t> write(std::span<const std::byte> data) override {
    return pipe_write(reinterpret_cast<PipeHandle>(h_), data);
  }

 private:
  HANDLE h_;
};

}  // namespace

HelperResult<std::unique_ptr<PipeServer>> create_pipe_server(std::string_view pipe_name, const PipeAccess&) {
  auto sid = current_user_sid();
  if (!sid) return helper_fail("RK-HELPER-PROTOCOL", "cannot resolve current user SID");
  std::wstring sddl = os::to_wide("D:P(A;;GA;;;SY)(A;;GA;;;" + *sid + ")");
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr) ||
      sd == nullptr) {
    return helper_fail("RK-HELPER-PROTOCOL", "build pipe DACL failed");
  }
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.lpSecurityDescriptor = sd;
  sa.bInheritHandle = FALSE;
  std::wstring name = os::to_wide(pipe_name);
  // The first instance only (a server that is already there is never joined), and no remote
  // clients.
  HANDLE h = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                              kPipeBuffer, kPipeBuffer, 0, &sa);
  DWORD err = GetLastError();
  LocalFree(sd);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    return helper_fail("RK-HELPER-PROTOCOL", os_call_failure("CreateNamedPipeW", static_cast<int>(err)));
  }
  return std::unique_ptr<PipeServer>(new NamedPipeServer(h));
}

}  // namespace varnel::helper
