/*
 * Converts between file names and the fixed 11-byte directory form. plan_short_name rejects names
 * outside a small ASCII set, then either stores the name upper-cased or builds a cut form with ~1
 * and keeps the original as the long name. short_name_display goes the other way for stored names,
 * and short_name_checksum reduces the 11 bytes to one.
 */
#include "fatfs/short_name.hpp"

#include <algorithm>
#include <string_view>

#include "text/space.hpp"
#include "text/utf8.hpp"

namespace varnel::fatfs {

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

void put_upper(ShortName& out, std::size_t at, std::string_view part, std::size_t max) {
  for (std::size_t i = 0; i < part.size() && i < max; ++i) out[at + i] = upper(part[i]);
}

// Latin-1 bytes as UTF-8 text without trailing white space.
std::string display_part(std::string_view bytes) {
  std::string s;
  for (char c : bytes) text::append_utf8(s, static_cast<unsigned char>(c));
  const std::string_view trimmed = text::trim(s);
  // Only the end is trimmed: keep any leading white space.
  const std::size_t keep = static_cast<std::size_t>(trimmed.data() - s.data()) + trimmed.size();
  // keep runs from the start of s through the last byte of the trimmed view: one space, an A and
  // two spaces give 1 + 1 = 2, which leaves the leading space and the A.
  return trimmed.empty() ? std::string() : s.substr(0, keep);
}

}  // namespace

bool is_short_name_char(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("$%'-_@~`!(){}^#&").find(c) != std::string_view::npos;
}

ShortName short_name_from(std::string_view padded11) {
  ShortName out;
  out.fill(' ');
  std::copy_n(padded11.begin(), std::min<std::size_t>(padded11.size(), 11), out.begin());
  return out;
}

Result<ShortNamePlan> plan_short_name(std::string_view name) {
  auto invalid = [&] { return fail("RK-INJECT-INVALID", "file name not representable: " + std::string(name)); };
  if (name.empty() || name.size() > 64) return invalid();
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return invalid();
  }
  if (std::count(name.begin(), name.end(), '.') > 1) return invalid();
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty()) return invalid();
  if (!std::all_of(base.begin(), base.end(), is_short_name_char) ||
      !std::all_of(ext.begin(), ext.end(), is_short_name_char)) {
    return invalid();
  }

  ShortNamePlan plan;
  plan.short_name.fill(' ');
  if (base.size() <= 8 && ext.size() <= 3) {
    put_upper(plan.short_name, 0, base, 8);
    put_upper(plan.short_name, 8, ext, 3);
    return plan;
  }
  put_upper(plan.short_name, 0, base, 6);
  // A base shorter than 6 gets the tail right after it, and kept + 1 is at most 7, so the
  // extension at 8 is untouched: settings-first.json becomes SETTIN~1 plus JSO, and a.json becomes
  // A~1 plus JSO.
  const std::size_t kept = std::min<std::size_t>(base.size(), 6);
  plan.short_name[kept] = '~';
  plan.short_name[kept + 1] = '1';
  put_upper(plan.short_name, 8, ext, 3);
  plan.long_name = std::string(name);
  return plan;
}

std::string short_name_display(const ShortName& name) {
  const std::string base = display_part(std::string_view(name.data(), 8));
  const std::string ext = display_part(std::string_view(name.data() + 8, 3));
  return ext.empty() ? base : base + "." + ext;
}

std::uint8_t short_name_checksum(const ShortName& name) {
  std::uint8_t sum = 0;
  for (char c : name) {
    // Rotates the sum right by one bit, then adds the next byte modulo 256; the outer cast drops
    // what the left shift pushes above the low eight bits. From 0x41, a space gives 0xA0 + 0x20 =
    // 0xC0.
    sum = static_cast<std::uint8_t>(((sum >> 1) | (sum << 7)) + static_cast<std::uint8_t>(c));
  }
  return sum;
}

}  // namespace varnel::fatfs
