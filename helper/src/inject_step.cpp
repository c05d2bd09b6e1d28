/*
 * Wraps the FAT writer in a callable that reads the clock at each call, not when the callable is
 * made.
 */
#include "inject_step.hpp"

#include "clock.hpp"

namespace varnel::helper {

Injector fat_injector() {
  return [](WriteTarget& target, std::uint64_t alignment, const std::vector<InjectFileMsg>& files) {
    return fatfs::inject_files_fat(target, alignment, files, now_unix());
  };
}

}  // namespace varnel::helper
