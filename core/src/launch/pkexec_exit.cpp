#include "launch/pkexec_exit.hpp"

#include "text/space.hpp"
#include "text/utf8.hpp"

namespace varnel {

namespace {

constexpr std::int32_t kDismissed = 126;
constexpr std::int32_t kNotPermitted = 127;

// pkexec's words on one line: invalid UTF-8 replaced, line ends and tabs as spaces, runs of
// spaces as one, trimmed.
std::string one_line(std::string_view raw) {
  const std::string text = text::from_utf8_lossy(raw);
  std::string out;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return std::string(text::trim(out));
}

}  // namespace

std::optional<CoreError> pkexec_exit_failure(std::int32_t exit_code, std::string_view pkexec_stderr) {
  if (exit_code != kDismissed && exit_code != kNotPermitted) return std::nullopt;
  const std::string words = one_line(pkexec_stderr);
  if (exit_code == kDismissed || words.find("Not authorized") != std::string::npos) {
    return CoreError::detail("RK-ELEVATION-DENIED", "UAC prompt cancelled or denied");
  }
  // "Error creating textual authentication agent: ..." (no agent, no terminal), or the older
  // "No authentication agent found."
  if (words.find("authentication agent") != std::string::npos) {
    return CoreError::detail(
        "RK-HELPER-PROTOCOL",
        "no password prompt available: pkexec found no polkit authentication agent to ask for the "
        "administrator password (" + words + "); start Varnel in a desktop session that runs a polkit "
        "authentication agent, or run Varnel as root");
  }
  std::string detail = "pkexec failed; exit_code=" + std::to_string(exit_code);
  if (!words.empty()) detail += "; pkexec_error=" + words;
  return CoreError::detail("RK-HELPER-PROTOCOL", std::move(detail));
}

}  // namespace varnel
