// A start whose working folder cannot be made goes on without a log and says so once on standard
// error. Where XDG_RUNTIME_DIR cannot be used either, its single instance has no folder of the
// user's own: it runs alone and says why, and its lock and socket land nowhere, in particular not
// in the folder the start came from. Two starts from two folders each say so.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "app/commands_sync/scoped_env.hpp"
#include "os/single_instance.hpp"
#include "places/cache_dir.hpp"
#include "startup/start_app.hpp"
#include "support/folder_listing.hpp"
#include "support/temp_dir.hpp"

namespace varnel::app {
namespace {

namespace fs = std::filesystem;
using varnel::testing::ScopedEnv;

// What `work` wrote to standard error.
template <class F>
std::string standard_error_of(F work) {
  varnel::testing::TempDir dir("varnel-stderr");
  const fs::path file = dir.path() / "err";
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
  work();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(StartWithoutWorkingFolder, SaysSoOnceAndPutsNothingInTheStartFolder) {
  // A place nobody can make a folder in.
  const std::string unmakeable = "/proc/varnel-no-such-folder/varnel-cache";
  ScopedEnv cache(kCacheVariable, unmakeable);
  auto problem = working_folder();
  ASSERT_FALSE(problem);
  ASSERT_EQ(problem.error().kind, FolderProblem::Kind::missing) << problem.error().reason;

  varnel::testing::TempDir first("varnel-start-a"), second("varnel-start-b");
  const fs::path before = fs::current_path();
  for (const char* runtime : {static_cast<const char*>(nullptr), ".", "relative/run"}) {
    ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime ? std::optional<std::string>(runtime) : std::nullopt);
    for (const fs::path& from : {first.path(), second.path()}) {
      SCOPED_TRACE(from.string() + " XDG_RUNTIME_DIR=" + (runtime ? runtime : "<unset>"));
      fs::current_path(from);
      StartInfo start;
      const std::string err = standard_error_of([&] { start = begin_start(); });
      EXPECT_EQ(err, problem.error().reason + "; this run keeps no log\n");
      EXPECT_EQ(start.log_path, std::nullopt);
      auto instance = SingleInstance::acquire("com.example.varnel-test", start.work_dir);
      ASSERT_TRUE(instance) << instance.error();
      EXPECT_TRUE((*instance)->is_first());
      EXPECT_NE((*instance)->notice().find("the working folder " + unmakeable + " is not used: "), std::string::npos)
          << (*instance)->notice();
      EXPECT_NE((*instance)->notice().find("running without the single instance"), std::string::npos);
      EXPECT_EQ(varnel::testing::listing(from), std::set<std::string>{});
    }
  }
  fs::current_path(before);
}

}  // namespace
}  // namespace varnel::app
