/*
 * Sets an invalid byte and then valid UTF-8 through setenv, and expects read_env to tell the two
 * apart by status.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "os/env.hpp"

TEST(OsLinux, EnvironmentNotValidUnicode) {
  setenv("VARNEL_TEST_BAD_ENV", "a\xff", 1);
  EXPECT_EQ(varnel::os::read_env("VARNEL_TEST_BAD_ENV").status, varnel::os::EnvStatus::not_unicode);
  setenv("VARNEL_TEST_BAD_ENV", "caf\xC3\xA9", 1);
  auto v = varnel::os::read_env("VARNEL_TEST_BAD_ENV");
  EXPECT_EQ(v.status, varnel::os::EnvStatus::present);
  EXPECT_EQ(v.value, "caf\xC3\xA9");
}
