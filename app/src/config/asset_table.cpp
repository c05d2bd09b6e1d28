#include "config/asset_table.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace varnel::app {

const AssetEntry* find_asset(const AssetTable& table, std::string_view key) {
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  return it != table.entries.end() && it->key == key ? &*it : nullptr;
}

const AssetEntry* resolve_asset(const AssetTable& table, std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string p = path.empty() ? std::string("index.html") : std::string(path);
  for (const std::string& key : {"/" + p, "/" + p + ".html", "/" + p + "/index.html"})
    if (const AssetEntry* e = find_asset(table, key)) return e;
  return find_asset(table, "/index.html");
}

Result<std::string> decompress_asset(const AssetEntry& entry) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return fail("RK-ASSET-DECODE", "cannot create the Brotli decoder");
  std::string out;
  const std::uint8_t* next_in = entry.data.data();
  std::size_t avail_in = entry.data.size();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buf[16384];
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buf;
    std::size_t avail_out = sizeof buf;
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
  }
  bool whole = r == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  std::string why = r == BROTLI_DECODER_RESULT_ERROR
                        ? BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state))
                        : (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT ? "truncated stream" : "trailing data");
  BrotliDecoderDestroyInstance(state);
  if (!whole) return fail("RK-ASSET-DECODE", std::string(entry.key) + ": " + why);
  return out;
}

}  // namespace varnel::app
