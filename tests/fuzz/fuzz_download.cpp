// The download checkpoint on arbitrary bytes (the file beside a partial download, which any
// earlier run or crash may have left damaged): a value or a refusal, never a crash; an accepted
// checkpoint written back reads as the same checkpoint.
#include <cstdint>
#include <string_view>

#include "download/part_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnel;
  auto state = parse_part_state(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!state) {
    (void)state.error().text();
    return 0;
  }
  auto again = parse_part_state(part_state_json(*state));
  if (!again || !(*again == *state)) __builtin_trap();
  return 0;
}
