#pragma once
// Puts the first-boot preset files into the directory QUILMERE in the root of the medium's
// FAT16/FAT32 boot partition, replacing files of the same name, and reads every file back.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "inject/inject_file.hpp"
#include "target/write_target.hpp"

namespace varnel::fatfs {

// One file as read back from the medium after the injection.
struct InjectedFile {
  std::string name;
  std::string data;  // the bytes read back

  bool operator==(const InjectedFile&) const = default;
};

// `alignment` is the target's (the sector size for a disk, 1 for a file); `now_unix` stamps every
// entry written. Gives the files read back, in the order of `entries`. The caller syncs the target.
Result<std::vector<InjectedFile>> inject_files_fat(WriteTarget& target, std::uint64_t alignment,
                                                   std::span<const InjectFileMsg> entries,
                                                   std::uint64_t now_unix);

}  // namespace varnel::fatfs
