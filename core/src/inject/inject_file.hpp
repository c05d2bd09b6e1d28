#pragma once

#include <string>

namespace varnel {

// One first-boot preset file to place in the boot partition's preset directory:
// its bare file name and its full text (UTF-8).
struct InjectFileMsg {
  std::string name;
  std::string text;

  friend bool operator==(const InjectFileMsg&, const InjectFileMsg&) = default;
};

}  // namespace varnel
