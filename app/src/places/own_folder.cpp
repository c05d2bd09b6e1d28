/*
 * Turns facts already gathered about a place into a refusal text or nothing, without asking the
 * system itself. folder_refusal judges the folder wanted and ancestor_refusal the places above it,
 * and both put mount_refusal first. Where several reasons apply, the order of the tests decides
 * which one is told.
 */
#include "places/own_folder.hpp"

#include <cstdio>

namespace varnel::app {

namespace {

std::string mode_text(std::uint32_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::filesystem::path lexical_folder(const std::filesystem::path& dir) {
  // For example "a/b/../c/" becomes "a/c/" here and "a/c" below, while "/" has no relative part
  // and stays.
  std::filesystem::path plain = dir.lexically_normal();
  // A separator at the end stays ("a/b/"), as an empty last part: dropped.
  if (!plain.has_filename() && plain.has_relative_path()) plain = plain.parent_path();
  return plain;
}

std::optional<std::string> mount_refusal(const FolderFacts& facts, std::uint32_t user) {
  if (!facts.on_fuse) return std::nullopt;
  if (!facts.fuse_mounter) return "lies on a FUSE mount whose owner the system does not name";
  if (*facts.fuse_mounter != 0 && *facts.fuse_mounter != user) {
    return "lies on a FUSE mount of another user (uid " + std::to_string(*facts.fuse_mounter) + ")";
  }
  return std::nullopt;
}

std::optional<std::string> folder_refusal(const FolderFacts& facts, std::uint32_t user) {
  using Kind = FolderFacts::Kind;
  if (auto no = mount_refusal(facts, user)) return "it " + *no;
  if (facts.kind == Kind::not_folder) return "it is not a folder";
  if (facts.kind == Kind::link) return "it is a symbolic link";
  if (facts.owner != user) return "it belongs to another user (uid " + std::to_string(facts.owner) + ")";
  // 022 is the write bits of group and others: 0775 leaves 020 and is refused, 0755 leaves 0 and
  // passes.
  if ((facts.mode & 022) != 0) return "other users can write to it (mode " + mode_text(facts.mode) + ")";
  return std::nullopt;
}

std::optional<std::string> ancestor_refusal(const FolderFacts& facts, std::uint32_t user) {
  using Kind = FolderFacts::Kind;
  if (auto no = mount_refusal(facts, user)) return no;
  if (facts.kind == Kind::not_folder) return "is not a folder";
  if (facts.owner != 0 && facts.owner != user) {
    return "belongs to another user (uid " + std::to_string(facts.owner) + ")";
  }
  // Must come before the mode test: Linux reports links as 0777, which would refuse them all.
  if (facts.kind == Kind::link) return std::nullopt;  // only who may change its folder can change it
  // In a sticky folder only an entry's owner, the folder's owner or root may rename or remove it,
  // so root's 01777 passes; the same mode on the user's own folder is refused.
  const bool shared_by_root = facts.owner == 0 && (facts.mode & 01000) != 0;
  if ((facts.mode & 022) != 0 && !shared_by_root) {
    return "can be written by other users (mode " + mode_text(facts.mode) + ")";
  }
  return std::nullopt;
}

}  // namespace varnel::app
