#pragma once
// The helper's end of the pipe: created for the system and the helper's own user only (on
// Linux: root and the served user), one instance, local clients only; one client.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "helper_client/byte_stream.hpp"
#include "helper_error.hpp"

namespace varnel::helper {

// Who may connect besides the system. Windows: the helper's own user (it runs elevated as the
// application's user). Linux: root and the served user (served_user.hpp); the helper's own
// user stands in when none is given.
struct PipeAccess {
  std::optional<std::uint32_t> app_uid;
};

class PipeServer : public ByteStream {
 public:
  // Blocks until one client is connected.
  virtual HelperStatus wait_client() = 0;
};

HelperResult<std::unique_ptr<PipeServer>> create_pipe_server(std::string_view pipe_name, const PipeAccess& access);

inline HelperStatus wait_client(PipeServer& server) { return server.wait_client(); }

}  // namespace varnel::helper
