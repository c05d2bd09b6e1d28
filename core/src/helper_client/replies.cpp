/*
 * Decodes one helper message per call and turns a reply that is not an "ok" result into an error.
 */
#include "helper_client/replies.hpp"

#include "error/try.hpp"
#include "helper_client/frame.hpp"

namespace varnel {

Result<Control> read_control(ByteStream& stream) {
  PipeFrame frame = VARNEL_TRY(read_frame(stream));
  if (frame.kind != kFrameControl) return fail("RK-HELPER-PROTOCOL", "unexpected data frame from helper");
  return parse_control(frame.payload);
}

Status check_reply(const Control& reply) {
  if (const auto* r = std::get_if<control::Result>(&reply)) {
    if (r->status == "ok") return {};
    // An absent detail becomes an empty text, so the error carries the "detail" parameter either
    // way.
    return fail(CoreError::make(r->code.value_or("RK-HELPER-PROTOCOL")).with_param("detail", r->detail.value_or("")));
  }
  return fail("RK-HELPER-PROTOCOL", "unexpected control frame from helper");
}

}  // namespace varnel
