#pragma once
// The helper's replies as the application reads them: one message at a time, and what a reply
// that is not the awaited one means.

#include "error/error.hpp"
#include "helper_client/byte_stream.hpp"
#include "helper_client/control.hpp"

namespace varnel {

// The next message from the helper: a 'C' frame decoded; any other kind is refused.
Result<Control> read_control(ByteStream& stream);

// A reply other than the one waited for: "result" "ok" passes, another "result" gives its code
// (RK-HELPER-PROTOCOL when none) and detail (empty when none), anything else is unexpected.
Status check_reply(const Control& reply);

}  // namespace varnel
