#pragma once
// Origins of page addresses: "scheme://host[:port]" in lower case, nothing for an address
// without an authority.

#include <optional>
#include <string>
#include <string_view>

namespace varnel::app::shell {

std::optional<std::string> origin_of(std::string_view url);
// True when `url` belongs to `origin` (as given by origin_of of our own start address).
bool has_origin(std::string_view url, std::string_view origin);
// The path of an address of our own scheme: what follows the authority, without query and
// fragment, percent-decoded ("/" when empty).
std::string url_path(std::string_view url);

}  // namespace varnel::app::shell
