// Which user the helper serves: the one pkexec names, else the one that started it.
#include "served_user.hpp"

#include <gtest/gtest.h>

namespace varnel::helper {
namespace {

TEST(ServedUser, PkexecNamesTheUserElseTheStarter) {
  const HelperError bad{"RK-HELPER-DENIED", "PKEXEC_UID is not a user id"};
  struct Case {
    std::optional<std::string> pkexec_uid;
    HelperResult<ServedUser> want;
  } cases[] = {
      {std::nullopt, ServedUser{7}},  // started directly: the starter (root when root started it)
      {"1000", ServedUser{1000}},
      {"0", ServedUser{0}},
      {"4294967294", ServedUser{4294967294u}},
      {"", std::unexpected(bad)},
      {"4294967295", std::unexpected(bad)},  // (uid_t)-1 names nobody
      {"4294967296", std::unexpected(bad)},
      {"-1", std::unexpected(bad)},
      {"+5", std::unexpected(bad)},
      {" 5", std::unexpected(bad)},
      {"5 ", std::unexpected(bad)},
      {"5x", std::unexpected(bad)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(served_user_from(c.pkexec_uid, 7), c.want) << c.pkexec_uid.value_or("(unset)");
  }
}

}  // namespace
}  // namespace varnel::helper
