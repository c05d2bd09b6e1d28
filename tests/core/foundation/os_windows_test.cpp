/*
 * Sets variables as UTF-16 through the Windows API, first with an unpaired surrogate and then with
 * valid text, and expects read_env to report not_unicode and then UTF-8.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "os/env.hpp"

TEST(OsWindows, EnvironmentReadThroughTheWideApi) {
  const wchar_t bad[] = {L'a', static_cast<wchar_t>(0xD800), 0};
  ASSERT_TRUE(SetEnvironmentVariableW(L"VARNEL_TEST_BAD_ENV", bad));
  EXPECT_EQ(varnel::os::read_env("VARNEL_TEST_BAD_ENV").status, varnel::os::EnvStatus::not_unicode);
  ASSERT_TRUE(SetEnvironmentVariableW(L"VARNEL_TEST_BAD_ENV", L"caf\u00e9\u4e2d"));
  auto v = varnel::os::read_env("VARNEL_TEST_BAD_ENV");
  EXPECT_EQ(v.status, varnel::os::EnvStatus::present);
  EXPECT_EQ(v.value, "caf\xC3\xA9\xE4\xB8\xAD");
}
