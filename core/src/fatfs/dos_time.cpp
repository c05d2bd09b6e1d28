/*
 * Splits Unix seconds into a day count and a time of day, turns the days into a calendar date by
 * integer arithmetic, and packs both into FAT words.
 */
#include "fatfs/dos_time.hpp"

#include <algorithm>

namespace varnel::fatfs {

DosTimeDate dos_time_date(std::uint64_t unix_seconds) {
  const std::uint64_t secs = unix_seconds % 86400;
  const auto days = static_cast<std::int64_t>(unix_seconds / 86400);
  // Civil date from the day count (proleptic Gregorian, days from 1970-01-01).
  const std::int64_t z = days + 719468;
  // Years run from March here, so a leap day falls last. Day 0 gives era 4, yoe 369, doy 306 and
  // mp 10, hence January 1, 1970; its year is held to 1980, making the date word 33.
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  DosTimeDate out;
  out.time = static_cast<std::uint16_t>(secs / 3600 * 2048 + secs % 3600 / 60 * 32 + secs % 60 / 2);
  const std::int64_t year_field = std::clamp<std::int64_t>(year - 1980, 0, 127);
  out.date = static_cast<std::uint16_t>(year_field * 512 + month * 32 + day);
  return out;
}

}  // namespace varnel::fatfs
