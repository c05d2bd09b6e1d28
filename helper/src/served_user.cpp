#include "served_user.hpp"

#include <charconv>

namespace varnel::helper {

HelperResult<ServedUser> served_user_from(const std::optional<std::string>& pkexec_uid, std::uint32_t real_uid) {
  if (!pkexec_uid) return ServedUser{real_uid};
  const std::string& text = *pkexec_uid;
  std::uint32_t uid = 0;
  const char* end = text.data() + text.size();
  // Decimal digits only (an unsigned read takes no sign and no space) and all of the text;
  // (uid_t)-1 names nobody.
  auto [at, ec] = std::from_chars(text.data(), end, uid);
  if (ec != std::errc() || at != end || uid == UINT32_MAX) {
    return helper_fail("RK-HELPER-DENIED", "PKEXEC_UID is not a user id");
  }
  return ServedUser{uid};
}

}  // namespace varnel::helper
