/*
 * Serves the test end of a helper pipe as a Windows named pipe. The DACL text becomes a security
 * descriptor, the pipe is created with it, and the server object holds the handle until accept
 * passes it to the connected stream.
 */
#include <windows.h>
#include <sddl.h>

#include "core/launch/test_pipe_server.hpp"
#include "launch/user_sid.hpp"
#include "os/wide.hpp"

namespace varnel::test {

namespace {
class NamedPipeServer final : public TestPipeServer {
 public:
  explicit NamedPipeServer(HANDLE h) : h_(h) {}
  ~NamedPipeServer() override {
    // After a successful accept the stream owns the handle, and closing it here too would close it
    // twice.
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  os::IoResult<std::unique_ptr<PipeStream>> accept() override {
    // A client may connect between the creation of the pipe and this call. Windows reports that as
    // ERROR_PIPE_CONNECTED, and the connection is good.
    if (!ConnectNamedPipe(h_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
      return std::unexpected(os::last_error());
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return std::make_unique<PipeStream>(reinterpret_cast<PipeHandle>(h));
  }

 private:
  HANDLE h_;
};
}  // namespace

std::string helper_pipe_dacl() { return "D:P(A;;GA;;;SY)(A;;GA;;;" + current_user_sid().value_or("?") + ")"; }

os::IoResult<std::unique_ptr<TestPipeServer>> create_test_pipe_server(std::string_view pipe_name) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(os::to_wide(helper_pipe_dacl()).c_str(), SDDL_REVISION_1,
                                                            &sd, nullptr))
    return std::unexpected(os::last_error());
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), sd, FALSE};
  // With the first-instance flag, creation fails if the name is already served.
  HANDLE h = CreateNamedPipeW(os::to_wide(pipe_name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536,
                              65536, 0, &sa);
  // Taken before LocalFree, which may change the last error.
  const auto err = os::last_error();
  LocalFree(sd);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(err);
  return std::unique_ptr<TestPipeServer>(new NamedPipeServer(h));
}

}  // namespace varnel::test
