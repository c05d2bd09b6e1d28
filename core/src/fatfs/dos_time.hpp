#pragma once
// Unix seconds to the FAT directory's time and date words (UTC).

#include <cstdint>

namespace varnel::fatfs {

struct DosTimeDate {
  std::uint16_t time = 0;  // hour * 2048 + minute * 32 + second / 2
  std::uint16_t date = 0;  // (year - 1980, held to 0..127) * 512 + month * 32 + day

  bool operator==(const DosTimeDate&) const = default;
};

DosTimeDate dos_time_date(std::uint64_t unix_seconds);

}  // namespace varnel::fatfs
