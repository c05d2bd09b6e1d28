#include "text/path_text.hpp"

#include "text/utf8.hpp"

namespace varnel::text {

std::string path_text(const std::filesystem::path& p) {
#ifdef _WIN32
  return from_utf16(p.u16string());
#else
  return from_utf8_lossy(p.native());
#endif
}

}  // namespace varnel::text
