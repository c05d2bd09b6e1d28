#pragma once
// The serving end of a helper pipe, for the test programs: the named pipe with the helper's
// DACL (only the system and the current user, full access), one instance, local clients only;
// on Linux the socket at pipe_socket_path, mode 0600.

#include <memory>
#include <string_view>

#include "helper_client/pipe.hpp"
#include "os/io_error.hpp"

namespace varnel::test {

class TestPipeServer {
 public:
  virtual ~TestPipeServer() = default;
  // Blocks until one client has connected; gives the connected stream.
  virtual os::IoResult<std::unique_ptr<PipeStream>> accept() = 0;
};

os::IoResult<std::unique_ptr<TestPipeServer>> create_test_pipe_server(std::string_view pipe_name);

// "D:P(A;;GA;;;SY)(A;;GA;;;<SID>)" as the helper builds it.
std::string helper_pipe_dacl();

}  // namespace varnel::test
