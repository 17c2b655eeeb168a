/*
 * Reads the system's local time and fits it to the years a directory entry can hold. If the time
 * can't be converted, the default DateTime is returned.
 */
#include "target/local_clock.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <ctime>
#endif

namespace tintwell {

fat::DateTime LocalDateTime() {
  fat::DateTime when;
#if defined(_WIN32)
  SYSTEMTIME local;
  GetLocalTime(&local);
  when.year = local.wYear;
  when.month = static_cast<uint8_t>(local.wMonth);
  when.day = static_cast<uint8_t>(local.wDay);
  when.hour = static_cast<uint8_t>(local.wHour);
  when.minute = static_cast<uint8_t>(local.wMinute);
  when.second = static_cast<uint8_t>(local.wSecond);
#else
  std::time_t now = std::time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) == nullptr) return when;
  when.year = static_cast<uint16_t>(local.tm_year + 1900);
  when.month = static_cast<uint8_t>(local.tm_mon + 1);
  when.day = static_cast<uint8_t>(local.tm_mday);
  when.hour = static_cast<uint8_t>(local.tm_hour);
  when.minute = static_cast<uint8_t>(local.tm_min);
  // tm_sec may be 60 in a leap second, which is brought down to 59.
  when.second = static_cast<uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
#endif
  // An entry holds 1980 to 2107 only.
  if (when.year < 1980) when = fat::DateTime{};
  // Only the year is capped, so month, day and time stay; a year before 1980 replaces the whole
  // value with the default.
  if (when.year > 2107) when.year = 2107;
  return when;
}

}  // namespace tintwell
