#include "places/mount_table_linux.hpp"

#include <fstream>
#include <iterator>
#include <utility>

namespace varnel::app {

namespace {

std::string own_mountinfo() {
  std::ifstream in("/proc/self/mountinfo", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

MountTable::MountTable() : read_(own_mountinfo) {}

MountTable::MountTable(Reader read) : read_(std::move(read)) {}

const linux_disks::MountEntry* MountTable::find(std::uint64_t id) {
  if (auto it = by_id_.find(id); it != by_id_.end()) return &it->second;
  if (read_for_ == id) return nullptr;
  read_for_ = id;
  by_id_.clear();
  for (auto& m : linux_disks::parse_mountinfo(read_())) by_id_.emplace(m.mount_id, std::move(m));
  readable_ = !by_id_.empty();
  if (auto it = by_id_.find(id); it != by_id_.end()) return &it->second;
  return nullptr;
}

FolderFacts folder_facts(const struct statx& st, MountTable& mounts) {
  FolderFacts f;
  f.kind = S_ISLNK(st.stx_mode)   ? FolderFacts::Kind::link
           : S_ISDIR(st.stx_mode) ? FolderFacts::Kind::folder
                                  : FolderFacts::Kind::not_folder;
  f.owner = st.stx_uid;
  f.mode = st.stx_mode & 07777;
  // The file system the name lies on, by the kernel's word: its mount id in the mount table.
  // Where the system tells no mount id or has no table (no /proc), the owners and modes alone are
  // judged.
  if ((st.stx_mask & STATX_MNT_ID) != 0) {
    const linux_disks::MountEntry* m = mounts.find(st.stx_mnt_id);
    f.on_fuse = m != nullptr ? linux_disks::is_fuse(m->fs_type) : mounts.readable();
    if (m != nullptr) f.fuse_mounter = linux_disks::fuse_owner(*m);
  }
  return f;
}

}  // namespace varnel::app
