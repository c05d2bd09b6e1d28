#pragma once
// Short text forms the FAT tests compare against.

#include <string>

#include "error/error.hpp"
#include "fatfs/short_name.hpp"

namespace varnel::fatfs::testing {

// "RK-CODE: detail"
inline std::string detail_of(const CoreError& e) {
  auto it = e.params.find("detail");
  return e.code + ": " + (it == e.params.end() ? std::string("<no detail>") : it->second);
}

// The 11 short-name bytes as text.
inline std::string sname(const ShortName& n) { return std::string(n.begin(), n.end()); }

}  // namespace varnel::fatfs::testing
