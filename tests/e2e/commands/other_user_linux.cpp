/*
 * Fills a folder under /tmp with copies of two programs and a home folder, and builds the command
 * line that runs the test copy under another uid. make() does the filling; helper_in() and
 * command() then work from the folder, name and ids it stored. The object owns the folder, so a
 * command built from it works only while the object lives.
 */
#include "other_user_linux.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace varnel::e2e {

namespace fs = std::filesystem;

std::expected<ProgramsForUser, std::string> ProgramsForUser::make(uid_t uid, gid_t gid, const fs::path& helper) {
  // Under /tmp, which every user may enter, whatever TMPDIR says.
  std::string templ = "/tmp/varnel-e2e-user-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) return std::unexpected("mkdtemp: " + std::error_code(errno, std::system_category()).message());
  // From here p owns the folder, so an early return below removes it through the destructor.
  ProgramsForUser p;
  p.folder_ = templ;
  p.uid_ = uid;
  p.gid_ = gid;
  p.helper_name_ = helper.filename().string();
  std::error_code ec;
  const auto self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("/proc/self/exe: " + ec.message());
  // Enter, not list: the names inside are not everyone's business.
  if (::chmod(p.folder_.c_str(), 0711) != 0) return std::unexpected("chmod " + p.folder_.string());
  fs::copy_file(self, p.folder_ / self.filename(), ec);
  if (!ec) fs::copy_file(helper, p.helper(), ec);
  if (ec) return std::unexpected("copy the programs: " + ec.message());
  fs::create_directory(p.home(), ec);
  if (ec || ::chown(p.home().c_str(), uid, gid) != 0 || ::chmod(p.home().c_str(), 0700) != 0) {
    return std::unexpected("home folder for uid " + std::to_string(uid));
  }
  return p;
}

ProgramsForUser::ProgramsForUser(ProgramsForUser&& other) noexcept
    : folder_(std::move(other.folder_)), helper_name_(std::move(other.helper_name_)), uid_(other.uid_), gid_(other.gid_) {
  // A moved-from path has an unspecified value. Clearing it makes the other object's destructor
  // return early instead of deleting the folder that now belongs here.
  other.folder_.clear();
}

ProgramsForUser::~ProgramsForUser() {
  if (folder_.empty()) return;
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

std::expected<fs::path, std::string> ProgramsForUser::helper_in(const std::string& subfolder) const {
  const fs::path dir = folder_ / subfolder;
  std::error_code ec;
  fs::create_directory(dir, ec);
  if (ec || ::chmod(dir.c_str(), 0711) != 0) return std::unexpected("folder " + dir.string());
  const fs::path linked = dir / helper_name_;
  // The link gives the same file a second path without another copy; both paths lie below folder_.
  // A second call with the same subfolder fails here, because the link already exists.
  fs::create_hard_link(helper(), linked, ec);
  if (ec) return std::unexpected("link " + linked.string() + ": " + ec.message());
  return linked;
}

process::Command ProgramsForUser::command(const std::string& gtest_filter, const std::vector<std::string>& env,
                                          int limit_seconds) const {
  std::error_code ec;
  const auto self = fs::read_symlink("/proc/self/exe", ec);
  const std::string home = this->home().string();
  // timeout sends TERM after limit_seconds and KILL 5 seconds later if the command is still
  // running: at 60 and 65 with the default. setpriv switches the ids first, so env and the test
  // copy already run as the user.
  std::vector<std::string> args = {"-k",
                                   "5",
                                   std::to_string(limit_seconds),
                                   "setpriv",
                                   "--reuid=" + std::to_string(uid_),
                                   "--regid=" + std::to_string(gid_),
                                   "--clear-groups",
                                   "--",
                                   "/usr/bin/env",
                                   "-C",
                                   home,
                                   "HOME=" + home,
                                   "TMPDIR=" + home,
                                   "ASAN_OPTIONS=detect_leaks=0",
                                   "VARNEL_HELPER=" + helper().string()};
  // These follow the fixed assignments, so an entry that repeats a name such as TMPDIR replaces
  // the value above.
  args.insert(args.end(), env.begin(), env.end());
  args.push_back((folder_ / self.filename()).string());
  args.push_back("--gtest_filter=" + gtest_filter);
  args.push_back("--gtest_color=no");  // plain words even on a terminal
  return {"timeout", args};
}

std::string shell_line(const process::Command& cmd) {
  auto quote = [](const std::string& s) {
    std::string q = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the text, adds \' and reopens
    // it: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  std::string line = quote(cmd.program);
  for (const auto& a : cmd.args) line += " " + quote(a);
  return line;
}

}  // namespace varnel::e2e
