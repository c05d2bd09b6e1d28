// The version is written once, as the project version; every text that shows or compares it
// reads the header the build generates from it.
#include <gtest/gtest.h>

#include <string>

#include "async_fixture.hpp"
#include "commands/log_wifi_version_commands.hpp"
#include "commands/update_commands.hpp"
#include "config/app_config.hpp"
#include "config/asset_table.hpp"
#include "startup/start_record.hpp"
#include "varnel_version.h"

namespace varnel::app {
namespace {

TEST(Version, EveryVersionTextIsTheGeneratedOne) {
  const std::string generated = VARNEL_VERSION_TEXT;
  EXPECT_EQ(generated, std::to_string(VARNEL_VERSION_MAJOR) + "." + std::to_string(VARNEL_VERSION_MINOR) + "." +
                           std::to_string(VARNEL_VERSION_PATCH));

  // The configuration and the package information.
  EXPECT_EQ(kVersionText, generated);
  const AppContext ctx = app_context(embedded_assets());
  EXPECT_EQ(ctx.config.version.text(), generated);
  EXPECT_EQ(ctx.package.version.text(), generated);
  EXPECT_EQ(AppConfig{}.version.text(), generated);
  EXPECT_EQ(PackageMeta{}.version.text(), generated);

  // The version command and the start record.
  EXPECT_EQ(update_current_version(), generated);
  EXPECT_EQ(start_record_fields(std::nullopt, std::nullopt).front(),
            (std::pair<std::string, std::string>{"version", generated}));

  // The running version the update check compares the release with.
  AppState state;
  testing::InlineRuntime runtime;
  UpdateTools tools;
  std::string running;
  tools.check = [&running](std::string_view, std::string_view version) -> Result<update::PendingUpdate> {
    running = std::string(version);
    return fail("RK-NET-OFFLINE", "offline");
  };
  EXPECT_FALSE(update_check(state, runtime, tools));
  EXPECT_EQ(running, generated);
}

}  // namespace
}  // namespace varnel::app
