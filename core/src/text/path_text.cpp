#include "text/path_text.hpp"

#include "text/utf8.hpp"

namespace varnel::text {

std::string path_text(const std::filesystem::path& p) {
#ifdef _WIN32
  // The native UTF-16 units as they are: u16string() would throw on a lone surrogate.
  const auto& native = p.native();
  return from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
#else
  return from_utf8_lossy(p.native());
#endif
}

}  // namespace varnel::text
