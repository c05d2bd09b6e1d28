#pragma once
// 8.3 short names: planning a file's short name (and whether it needs a long name), the
// display form of a stored short name, and the checksum long-name slots carry.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace varnel::fatfs {

using ShortName = std::array<char, 11>;  // 8 base + 3 extension bytes, space padded

struct ShortNamePlan {
  ShortName short_name{};  // with "~1" in it when a long name is needed
  std::optional<std::string> long_name;

  bool operator==(const ShortNamePlan&) const = default;
};

// Besides letters and digits: $ % ' - _ @ ~ ` ! ( ) { } ^ # &
bool is_short_name_char(char c);

// Fails with RK-INJECT-INVALID "file name not representable: <name>".
Result<ShortNamePlan> plan_short_name(std::string_view name);

// "BASE.EXT" (or "BASE") with trailing white space removed; bytes 0x80..0xFF read as U+0080..U+00FF.
std::string short_name_display(const ShortName& name);

std::uint8_t short_name_checksum(const ShortName& name);

ShortName short_name_from(std::string_view padded11);

}  // namespace varnel::fatfs
