// A build without Brotli's decoder (its sources were not fetched for this target): the embedded
// files cannot be served, and saying so is all this build can do.
#include "config/asset_table.hpp"

namespace varnel::app {

bool asset_decoder_available() { return false; }

Result<std::string> decompress_asset(const AssetEntry& entry) {
  return fail("RK-ASSET-DECODE", std::string(entry.key) + ": this build has no Brotli decoder");
}

}  // namespace varnel::app
