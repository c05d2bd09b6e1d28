#pragma once
// The helper's end of the pipe: created for the system and the helper's own user only (on
// Linux: root and the application's user), one instance, local clients only; one client.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "helper_client/byte_stream.hpp"
#include "helper_error.hpp"

namespace varnel::helper {

// Who besides the system and the helper's own user may connect. Windows: nobody (the helper
// runs elevated as the application's user). Linux: the owner of the ticket file, the user the
// application runs as.
struct PipeAccess {
  std::optional<std::uint32_t> app_uid;
};

// Read from the open ticket file (its native handle) before it is deleted.
PipeAccess pipe_access_for_ticket(std::intptr_t ticket_handle);

class PipeServer : public ByteStream {
 public:
  // Blocks until one client is connected.
  virtual HelperStatus wait_client() = 0;
};

HelperResult<std::unique_ptr<PipeServer>> create_pipe_server(std::string_view pipe_name, const PipeAccess& access);

inline HelperStatus wait_client(PipeServer& server) { return server.wait_client(); }

}  // namespace varnel::helper
