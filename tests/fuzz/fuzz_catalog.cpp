// The catalog document's acceptance rules on arbitrary bytes: a value or a refusal, never a
// crash; an accepted catalog written back as JSON is accepted again as the same catalog, and is
// not stale against its own generated_at.
#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/validate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto catalog = validate_catalog(text, std::nullopt);
  if (!catalog) {
    (void)catalog.error().to_json();
    return 0;
  }
  auto again = validate_catalog(catalog_to_json(*catalog), catalog->generated_at);
  if (!again || !(*again == *catalog)) __builtin_trap();
  return 0;
}
