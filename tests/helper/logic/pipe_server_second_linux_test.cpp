#include <string>

#include "helper_client/pipe.hpp"

namespace varnel::helper {

bool second_client_gets_in(const std::string& name) {
  auto h = open_pipe_client(name);
  if (!h) return false;
  PipeHandle handle = *h;
  close_pipe_handle(handle);
  return true;
}

}  // namespace varnel::helper
