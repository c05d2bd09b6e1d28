#include "ticket_source.hpp"

#include "native_target.hpp"
#include "plain_file.hpp"
#include "text/utf8.hpp"

namespace varnel::helper {

os::IoResult<TicketBytes> read_ticket_file(const PinnedFolder& folder, const std::filesystem::path& name) {
  auto handle = open_plain_file(folder, name, PlainOpen::read_existing);
  if (!handle) return std::unexpected(handle.error().io);
  TicketBytes out;
  out.access = pipe_access_for_ticket(*handle);
  auto file = adopt_native_target(*handle, false);
  // One byte past the bound tells a ticket of exactly the bound from a larger file.
  out.text.resize(kTicketLimit + 1);
  std::size_t got = 0;
  while (got < out.text.size()) {
    auto n = file->read(std::as_writable_bytes(std::span(out.text.data() + got, out.text.size() - got)));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    got += *n;
  }
  if (got > kTicketLimit) {
    out.text.clear();
    out.too_large = true;
    return out;
  }
  out.text.resize(got);
  if (!text::is_valid_utf8(out.text)) return std::unexpected(os::custom_error("stream did not contain valid UTF-8"));
  return out;
}

}  // namespace varnel::helper
