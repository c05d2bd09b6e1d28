#pragma once
// The preset step of a transfer: the FAT engine writes the files into the boot partition,
// stamped with the helper's clock.

#include "transfer.hpp"

namespace varnel::helper {

Injector fat_injector();

}  // namespace varnel::helper
