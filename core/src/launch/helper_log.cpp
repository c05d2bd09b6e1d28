#include "launch/helper_log.hpp"

#include <optional>
#include <string>

#include "os/file.hpp"
#include "text/utf8.hpp"

namespace varnel {

namespace {
// The native form of a path component as UTF-8, or nullopt when it is not valid Unicode.
// One overload serves each platform's native string type.
[[maybe_unused]] std::optional<std::string> strict_utf8(const std::string& s) {
  if (!text::is_valid_utf8(s)) return std::nullopt;
  return s;
}
[[maybe_unused]] std::optional<std::string> strict_utf8(const std::wstring& w) {
  return text::from_utf16_strict(std::u16string(w.begin(), w.end()));
}
}  // namespace

std::filesystem::path helper_log_path(const std::filesystem::path& ticket_path) {
  const std::filesystem::path stem_path = ticket_path.stem();
  std::optional<std::string> stem;
  if (!stem_path.empty()) stem = strict_utf8(stem_path.native());
  std::string name;
  if (!stem) {
    name = "ticket.helper.log";
  } else if (stem->size() >= 7 && stem->starts_with("ticket-")) {
    name = "helper-" + stem->substr(7) + ".log";
  } else {
    name = *stem + ".helper.log";
  }
  std::filesystem::path out = ticket_path;
  out.replace_filename(os::path_from_utf8(name));
  return out;
}

}  // namespace varnel
