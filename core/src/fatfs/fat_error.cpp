/*
 * Wraps structural faults and medium errors as CoreError values, with their text under "detail".
 */
#include "fatfs/fat_error.hpp"

namespace varnel::fatfs {

CoreError fat_fs_error(std::string detail) { return CoreError::detail("RK-INJECT-FS", std::move(detail)); }

CoreError fat_io_error(const os::IoError& e) { return CoreError::detail("RK-INJECT-IO", e.text()); }

}  // namespace varnel::fatfs
