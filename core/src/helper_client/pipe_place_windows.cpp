/*
 * Both calls are no-ops, so shared callers need no platform switch.
 */
#include "helper_client/pipe_place.hpp"

namespace varnel {

os::IoResult<void> make_pipe_place(std::string_view) { return {}; }
void remove_pipe_place(std::string_view) {}

}  // namespace varnel
