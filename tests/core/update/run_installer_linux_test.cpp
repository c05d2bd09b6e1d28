/*
 * On Linux, run_installer refuses both an .msi and an .exe path with RK-UPD-INSTALL, and the error
 * text ends with the path it was given.
 */
#include <gtest/gtest.h>

#include "update/run_installer.hpp"

TEST(RunInstaller, NothingToStartOnLinux) {
  for (const char* name : {"/tmp/Setup.msi", "/tmp/setup.exe"}) {
    auto r = varnel::update::run_installer(name);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), varnel::CoreError::detail("RK-UPD-INSTALL", std::string("installers run only on windows; "
                                                                                  "nothing to start on linux for ") +
                                                                          name));
  }
}
