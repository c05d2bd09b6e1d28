#pragma once
// The interface files compiled into the program: one entry per file of the top-level ui/ folder,
// keyed by its path with a leading slash ("/index.html"), the data Brotli-compressed at build time
// and decompressed each time the entry is served.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace varnel::app {

struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> data;  // Brotli stream
};

struct AssetTable {
  std::span<const AssetEntry> entries;  // sorted by key
};

// The entry with exactly this key, or nullptr.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key);

// The entry that serves a request path: a trailing slash dropped, then a leading one; an empty
// path means "index.html"; then "/" + path, "/" + path + ".html", "/" + path + "/index.html",
// and last "/index.html". Nullptr only when the table has no page at all.
const AssetEntry* resolve_asset(const AssetTable& table, std::string_view path);

// The file's bytes. A damaged stream gives an error value (never partial data).
Result<std::string> decompress_asset(const AssetEntry& entry);

// False in a build that was made without Brotli's decoder.
bool asset_decoder_available();

// The table built from ui/ when the program was compiled.
const AssetTable& embedded_assets();

}  // namespace varnel::app
