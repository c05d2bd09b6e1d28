#pragma once
// Where the helper writes its log: beside the ticket, named after it.

#include <filesystem>

namespace varnel {

// ".../ticket-<rest>.json" -> ".../helper-<rest>.log"; ".../job.json" -> ".../job.helper.log";
// a path without a usable stem -> ".../ticket.helper.log".
std::filesystem::path helper_log_path(const std::filesystem::path& ticket_path);

}  // namespace varnel
