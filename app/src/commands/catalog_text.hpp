#pragma once
// The two sources of the catalog text, each held to kCatalogMaxBytes while it is read.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/catalog_command.hpp"
#include "error/error.hpp"

namespace varnel::app {

// The whole file, decoded while it is read; only a regular file, and no more than the limit and
// one byte of it. Fails with RK-CATALOG-BAD: the open or read error's text ("not a regular file"
// for a device or FIFO), "stream did not contain valid UTF-8" (bad bytes within the first limit
// and one bytes), "catalog too large".
Result<std::string> read_catalog_file(const std::filesystem::path& path);

// A GET of `source.url`. A request that cannot be sent or completed and a status of 400 to 599
// give RK-NET-OFFLINE; a body that cannot be read, one longer than the limit (reading stops
// there) and one that is not UTF-8 give RK-CATALOG-BAD.
Result<std::string> fetch_catalog_text(const CatalogSource& source);

// The decoder's message for the first bad byte of `bytes`, or nothing for valid UTF-8:
// "invalid utf-8 sequence of N bytes from index I" or "incomplete utf-8 byte sequence from
// index I".
std::optional<std::string> utf8_error_message(std::string_view bytes);

}  // namespace varnel::app
