// The working folder on Linux: private to the user, since the system's temporary folder is not.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

#include "enumerate/linux/mountinfo.hpp"
#include "startup/cache_dir.hpp"

namespace varnel::app {

namespace {

constexpr int kLinkLimit = 40;  // as the system's own limit on links followed in one path
// How often a name that appears and vanishes between a look and a making is looked at again.
constexpr int kLookRounds = 8;

// This process's mounts by mount id, read when first needed and again when a name lies on a
// mount that was not there yet.
class MountTable {
 public:
  // The mount, or none when the system does not list it.
  const linux_disks::MountEntry* find(std::uint64_t id) {
    if (auto it = by_id_.find(id); it != by_id_.end()) return &it->second;
    if (read_for_ == id) return nullptr;
    read_for_ = id;
    by_id_.clear();
    std::ifstream in("/proc/self/mountinfo", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto& m : linux_disks::parse_mountinfo(text)) by_id_.emplace(m.mount_id, std::move(m));
    readable_ = !by_id_.empty();
    if (auto it = by_id_.find(id); it != by_id_.end()) return &it->second;
    return nullptr;
  }
  // Whether the table could be read at all (no /proc: nothing can be told of any mount).
  bool readable() const { return readable_; }

 private:
  std::map<std::uint64_t, linux_disks::MountEntry> by_id_;
  std::uint64_t read_for_ = 0;
  bool readable_ = false;
};

FolderFacts facts_from(const struct statx& st, MountTable& mounts) {
  FolderFacts f;
  f.kind = S_ISLNK(st.stx_mode)   ? FolderFacts::Kind::link
           : S_ISDIR(st.stx_mode) ? FolderFacts::Kind::folder
                                  : FolderFacts::Kind::not_folder;
  f.owner = st.stx_uid;
  f.mode = st.stx_mode & 07777;
  // The file system the name lies on, by the kernel's word: its mount id in the mount table. A
  // mount that a readable table does not list is judged as FUSE of nobody known. Where the
  // system tells no mount id or has no table (no /proc), the owners and modes alone are judged.
  if ((st.stx_mask & STATX_MNT_ID) != 0) {
    const linux_disks::MountEntry* m = mounts.find(st.stx_mnt_id);
    f.on_fuse = m != nullptr ? linux_disks::is_fuse(m->fs_type) : mounts.readable();
    if (m != nullptr) f.fuse_mounter = linux_disks::fuse_owner(*m);
  }
  return f;
}

// What a look at a name found.
struct Sight {
  enum class What {
    seen,       // `facts` tell what is there now
    missing,    // nothing there, and nothing was to be made
    unseen,     // the name cannot be looked at (`error`)
    unmade,     // nothing there, and it cannot be made (`error`)
    unsettled,  // it kept appearing and vanishing
  };
  What what = What::missing;
  FolderFacts facts;
  int error = 0;
};

// What statx says of the name (not following a link there), and the mount it lies on. A missing
// name is made a folder of mode 0700 first when `make`; one that another process made in between
// is looked at again as it stands.
Sight look(const std::string& name, bool make, MountTable& mounts) {
  for (int round = 0; round < kLookRounds; ++round) {
    struct statx st {};
    if (::statx(AT_FDCWD, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MODE | STATX_UID | STATX_MNT_ID, &st) ==
        0) {
      return {Sight::What::seen, facts_from(st, mounts), 0};
    }
    if (errno != ENOENT) return {Sight::What::unseen, {}, errno};
    if (!make) return {Sight::What::missing, {}, 0};
    if (::mkdir(name.c_str(), 0700) != 0 && errno != EEXIST) return {Sight::What::unmade, {}, errno};
  }
  return {Sight::What::unsettled, {}, 0};
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string parent_of(const std::string& folder) {
  const auto slash = folder.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

// The parts of a path that name something ("", "." dropped), in order.
std::deque<std::string> parts_of(const std::filesystem::path& p) {
  std::deque<std::string> parts;
  for (const auto& part : p.relative_path()) {
    if (!part.empty() && part != ".") parts.push_back(part.string());
  }
  return parts;
}

FolderProblem refused(std::string reason) { return {FolderProblem::Kind::refused, std::move(reason)}; }

// The problem of a look that saw nothing to judge, at `name`: the folder itself when `last`,
// else a place above it.
FolderProblem unseen_problem(const Sight& sight, const std::string& name, bool last) {
  const std::string place = last ? "it" : "the place " + name + " above it";
  switch (sight.what) {
    case Sight::What::unseen:
      return refused(place + " cannot be looked at (" + std::strerror(sight.error) + ")");
    case Sight::What::unsettled:
      return refused(place + " keeps changing");
    case Sight::What::unmade:
      return {FolderProblem::Kind::missing, (last ? "" : name + ": ") + std::strerror(sight.error)};
    default:
      return {FolderProblem::Kind::missing, place + " is missing"};
  }
}

// Walks the absolute, plain path `where` from "/" down, making missing folders (0700) on the way
// when `make`, and judges every place passed (ancestor_refusal) and the last folder
// (folder_refusal). A link on the way is followed from the folder that holds it, which was
// judged already, so the link itself cannot change behind the walk. Every place must be seen and
// pass; there is no place the walk leaves to the folder's users.
std::expected<void, FolderProblem> walk(const std::filesystem::path& where, std::uint32_t user, bool make) {
  std::deque<std::string> pending = parts_of(where);
  std::string current = "/";
  MountTable mounts;
  const Sight root = look(current, false, mounts);
  if (root.what != Sight::What::seen) return std::unexpected(unseen_problem(root, current, pending.empty()));
  if (!pending.empty()) {
    if (auto no = ancestor_refusal(root.facts, user)) return std::unexpected(refused("the folder / above it " + *no));
  }
  int links = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == "..") {
      current = parent_of(current);
      continue;
    }
    const std::string next = joined(current, part);
    const bool last = pending.empty();
    const Sight sight = look(next, make, mounts);
    if (sight.what != Sight::What::seen) return std::unexpected(unseen_problem(sight, next, last));
    const FolderFacts& facts = sight.facts;
    if (last) {
      if (auto no = folder_refusal(facts, user)) return std::unexpected(refused(std::move(*no)));
      return {};
    }
    if (auto no = ancestor_refusal(facts, user)) {
      const std::string place = facts.kind == FolderFacts::Kind::not_folder ? "the place " + next + " above it"
                                : facts.kind == FolderFacts::Kind::link     ? "the link " + next + " above it"
                                : pending.size() == 1                       ? "its parent " + next
                                                                            : "the folder " + next + " above it";
      return std::unexpected(refused(place + " " + *no));
    }
    if (facts.kind == FolderFacts::Kind::link) {
      char target[4096];
      const ssize_t n = ::readlink(next.c_str(), target, sizeof target);
      if (n < 0) {
        return std::unexpected(refused("the link " + next + " above it cannot be read (" + std::strerror(errno) + ")"));
      }
      if (n == 0 || n >= static_cast<ssize_t>(sizeof target) || ++links > kLinkLimit) {
        return std::unexpected(refused("the link " + next + " above it cannot be followed"));
      }
      const std::filesystem::path to(std::string(target, static_cast<std::size_t>(n)));
      const auto more = parts_of(to);
      pending.insert(pending.begin(), more.begin(), more.end());
      if (to.is_absolute()) current = "/";
      continue;
    }
    current = next;
  }
  // The path ended in ".." parts of a link's target (or is "/"): the folder reached is the one to
  // judge.
  const Sight end = look(current, false, mounts);
  if (end.what != Sight::What::seen) return std::unexpected(unseen_problem(end, current, true));
  if (auto no = folder_refusal(end.facts, user)) return std::unexpected(refused(std::move(*no)));
  return {};
}

}  // namespace

std::optional<std::string> open_folder_mount_refusal(int fd, std::uint32_t user) {
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MODE | STATX_UID | STATX_MNT_ID, &st) != 0) {
    return std::string("it cannot be looked at (") + std::strerror(errno) + ")";
  }
  MountTable mounts;
  if (auto no = mount_refusal(facts_from(st, mounts), user)) return "it " + *no;
  return std::nullopt;
}

std::filesystem::path user_temp_dir() {
  const auto value = [](const char* text) { return text ? std::optional<std::string>(text) : std::nullopt; };
  const passwd* pw = ::getpwuid(::geteuid());
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  return user_temp_dir_from(value(std::getenv("XDG_CACHE_HOME")), value(std::getenv("HOME")),
                            pw != nullptr ? value(pw->pw_dir) : std::nullopt,
                            ec ? std::nullopt : std::optional<std::string>(temp.string()));
}

std::expected<std::filesystem::path, FolderProblem> ready_own_folder(const std::filesystem::path& dir, bool make) {
  const std::filesystem::path folder = lexical_folder(dir);
  std::filesystem::path where = folder;
  if (!where.is_absolute()) {
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    if (ec || !here.is_absolute()) return std::unexpected(refused("the current folder cannot be found"));
    where = lexical_folder(here / folder);
  }
  if (auto judged = walk(where, static_cast<std::uint32_t>(::geteuid()), make); !judged) {
    return std::unexpected(std::move(judged.error()));
  }
  return folder;
}

}  // namespace varnel::app
