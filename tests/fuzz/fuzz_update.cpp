// The release manifest on arbitrary bytes: the text checks, the reading and the choice of an
// artifact end in a value or a refusal, never a crash; an accepted manifest offers files.
#include <cstdint>
#include <string_view>

#include "update/artifact_check.hpp"
#include "update/manifest.hpp"
#include "update/update_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnel::update;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (manifest_utf8_error(text)) return 0;
  auto manifest = parse_update_manifest(text);
  if (!manifest) return 0;
  if (manifest->files.empty()) __builtin_trap();
  for (const auto& [key, file] : manifest->files) (void)check_manifest_file(key, file);
  static constexpr std::string_view keys[] = {"windows-x86_64-nsis", "windows-x86_64-msi", "linux-x86_64"};
  (void)select_platform_file(*manifest, "0.5.3", keys);
  return 0;
}
