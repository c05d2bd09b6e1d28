#include <charconv>

#include "media/media.hpp"
#include "text/space.hpp"

namespace varnel {

std::string summarize_fingerprint(const VolumeFingerprint& f) {
  constexpr std::string_view sep = " \u00B7 ";
  std::string out = f.fs_kind;
  if (f.volume_label && !text::is_blank(*f.volume_label)) {
    out += sep;
    out += "\u5377\u6807 ";  // volume label
    out += *f.volume_label;
  }
  if (f.used_bytes) {
    // The exact value of the double, rounded to one decimal (ties to even).
    const double gb = static_cast<double>(*f.used_bytes) / 1'000'000'000.0;
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, gb, std::chars_format::fixed, 1);
    out += sep;
    out += "\u5DF2\u7528\u7EA6 ";  // about ... used
    out.append(buf, end);
    out += " GB";
  }
  return out;
}

}  // namespace varnel
