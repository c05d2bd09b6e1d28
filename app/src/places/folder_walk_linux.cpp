// The walk to a folder of the user's own on Linux, from "/" down, judging every place on the way.
#include "places/folder_walk_linux.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>

namespace varnel::app {

namespace {

constexpr int kLinkLimit = 40;  // as the system's own limit on links followed in one path
// How often a name that appears and vanishes between a look and a making is looked at again.
constexpr int kLookRounds = 8;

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
      return {Sight::What::seen, folder_facts(st, mounts), 0};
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

}  // namespace

std::expected<void, FolderProblem> walk_to_own_folder(const std::filesystem::path& where, std::uint32_t user,
                                                      bool make, MountTable& mounts) {
  std::deque<std::string> pending = parts_of(where);
  std::string current = "/";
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

}  // namespace varnel::app
