#pragma once
// Linux: the mounts of this process as the kernel's mount table (/proc/self/mountinfo) lists
// them, and what a look at a name tells of the place by that table.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "enumerate/linux/mountinfo.hpp"
#include "places/own_folder.hpp"

namespace varnel::app {

// This process's mounts by mount id, read when first needed and again when a name lies on a
// mount that was not there yet.
class MountTable {
 public:
  // The table's text as it stands when called; empty where there is none (no /proc).
  using Reader = std::function<std::string()>;

  MountTable();  // reads /proc/self/mountinfo
  explicit MountTable(Reader read);

  // The mount, or none when the table does not list it (read again once for an id it lacked).
  const linux_disks::MountEntry* find(std::uint64_t id);
  // Whether the table could be read at all (no /proc: nothing can be told of any mount).
  bool readable() const { return readable_; }

 private:
  Reader read_;
  std::map<std::uint64_t, linux_disks::MountEntry> by_id_;
  std::uint64_t read_for_ = 0;
  bool readable_ = false;
};

// The facts of a place from what statx told of it (type, mode, owner and mount id), with the
// mount it lies on by `mounts`. A mount that a readable table does not list (one gone before the
// table was read) is judged as FUSE of nobody known: whoever laid it there may have chosen every
// owner and mode it showed.
FolderFacts folder_facts(const struct statx& st, MountTable& mounts);

}  // namespace varnel::app
