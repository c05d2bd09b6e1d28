#pragma once
// Reading the one-shot ticket: strict about every field the helper needs (present, right type
// and range, exact enumeration texts), tolerant of keys it does not know.

#include <expected>
#include <string>
#include <string_view>

#include "launch/ticket.hpp"

namespace varnel::helper {

// The ticket, or the reader's message with " at line L column C".
std::expected<Ticket, std::string> parse_ticket(std::string_view text);

}  // namespace varnel::helper
