/*
 * Reads the ticket file into memory under a fixed size bound. An oversized file is not an error
 * but a result with too_large set, so a caller must look at that flag before using the text.
 */
#include "ticket_source.hpp"

#include "native_target.hpp"
#include "plain_file.hpp"
#include "text/utf8.hpp"

namespace varnel::helper {

namespace {
std::unexpected<HelperError> read_failure(const os::IoError& e) {
  return helper_fail("RK-HELPER-PROTOCOL", "read ticket: " + e.text());
}
}  // namespace

HelperResult<TicketBytes> read_ticket_file(const PinnedFolder& folder, const std::filesystem::path& name,
                                           const ServedUser& user) {
  auto handle = open_plain_file(folder, name, PlainOpen::read_existing);
  if (!handle) return read_failure(handle.error().io);
  auto file = adopt_native_target(*handle, false);
  // The check is made on the open handle, before the first read, so its verdict concerns the very
  // file that is read.
  if (auto mine = check_ticket(*handle, user); !mine) return std::unexpected(mine.error());
  TicketBytes out;
  // One byte past the bound tells a ticket of exactly the bound from a larger file.
  out.text.resize(kTicketLimit + 1);
  std::size_t got = 0;
  // A read may return fewer bytes than asked for, so only 0 counts as the end.
  while (got < out.text.size()) {
    auto n = file->read(std::as_writable_bytes(std::span(out.text.data() + got, out.text.size() - got)));
    if (!n) return read_failure(n.error());
    if (*n == 0) break;
    got += *n;
  }
  if (got > kTicketLimit) {
    out.text.clear();
    out.too_large = true;
    return out;
  }
  // Cuts off the zero bytes left by the first resize, which would otherwise count as ticket text.
  out.text.resize(got);
  if (!text::is_valid_utf8(out.text)) return read_failure(os::custom_error("stream did not contain valid UTF-8"));
  return out;
}

}  // namespace varnel::helper
