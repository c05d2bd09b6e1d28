#pragma once
// A folder of the user's own, named by a path: the rules every folder Varnel names on Linux is
// judged by (the working folder, the page's data and cache folders, the log's export folder, the
// single instance's folder).
//
// Its path is first made plain by its text alone ("." and ".." parts resolved, separators at the
// end dropped, before any link is followed), and that path is the one used. Then every place on
// the way to it, from "/" down (through links on the way, which must sit in such folders too),
// must be a folder (or a link to one) that belongs to root or the current user and that nobody
// else can write (a root folder with the sticky bit, such as /tmp, excepted), and that does not
// lie on another user's FUSE mount (whose owners and modes are that user's say): nobody else can
// then move or replace anything on the way between the check and a later use by name. The folder
// itself must be a folder, not a link, belong to the current user and be writable by nobody else.
// A place that is anything else, or that cannot be looked at, refuses the folder, and nothing is
// made below it. A name that another process made between the look and the making is looked at
// again and judged as it stands. Nothing is left unjudged for the folder's users to find out.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace varnel::app {

// Why a folder of the user's own cannot be had at a path.
struct FolderProblem {
  enum class Kind {
    refused,  // something on the way is not the user's alone, or not a folder, or cannot be looked at
    missing,  // a place on the way is not there and was not made (or could not be: a read-only system)
  };
  Kind kind = Kind::refused;
  std::string reason;  // e.g. "it is a symbolic link", "its parent /a belongs to another user (uid 1001)"
};

// Makes `dir` ready by the rules above, creating it and its missing parents (mode 0700 on Linux)
// when `make`: the path to use for it, or the reason it cannot be. Without `make` a missing
// folder is FolderProblem::Kind::missing. Windows: the folder is made when asked, and a folder
// that is there is used.
std::expected<std::filesystem::path, FolderProblem> ready_own_folder(const std::filesystem::path& dir, bool make);

// `dir` with "." and ".." parts resolved by the text alone and without separators at its end;
// the empty path stays empty, a relative one relative.
std::filesystem::path lexical_folder(const std::filesystem::path& dir);

// What the system says of a name on the way to a folder, looked at without following a link at
// that name.
struct FolderFacts {
  enum class Kind { link, not_folder, folder };
  Kind kind = Kind::not_folder;
  std::uint32_t owner = 0;  // user id
  std::uint32_t mode = 0;   // permission bits (07777)
  // The name lies on a FUSE file system, whose owners and modes are whatever its mounter says;
  // `fuse_mounter` is that user as the kernel's mount table tells it (none when it does not).
  bool on_fuse = false;
  std::optional<std::uint32_t> fuse_mounter;
};

// Why a place with these facts cannot be judged by what it reports, or nothing: it lies on a
// FUSE mount of another user than `user` and root (or of a user the mount table does not name).
// The reason reads after the name of the place, e.g. "lies on a FUSE mount of another user (uid
// 1001)". Both rules below give it before anything else.
std::optional<std::string> mount_refusal(const FolderFacts& facts, std::uint32_t user);

// Linux: mount_refusal for the file system the open folder `fd` lies on ("it " and the reason),
// or nothing. For folders held by a handle (the single instance's).
std::optional<std::string> open_folder_mount_refusal(int fd, std::uint32_t user);

// Why a folder with these facts may not be a folder of `user`'s own, or nothing.
std::optional<std::string> folder_refusal(const FolderFacts& facts, std::uint32_t user);

// Why a folder (or a link) with these facts on the way to a folder of `user`'s own may not be
// passed through, or nothing: it must be a folder or a link, belong to root or `user`, and a
// folder must be writable by nobody else unless it is root's and has the sticky bit. The reason
// reads after the name of the place, e.g. "belongs to another user (uid 1001)".
std::optional<std::string> ancestor_refusal(const FolderFacts& facts, std::uint32_t user);

}  // namespace varnel::app
