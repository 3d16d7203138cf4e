// The C runtime's localtime_s follows the TZ variable when set, else the system's time zone; it
// has no field for the offset, which is the difference of the local and the UTC fields.
#include <time.h>

#include "core/localtime.h"

namespace tessaly::core {
namespace {

// Days from 1970-01-01 to the proleptic Gregorian date y-m-d.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

long long secondsOf(const struct tm& tm) {
  return daysFromCivil(tm.tm_year + 1900LL, static_cast<unsigned>(tm.tm_mon + 1),
                       static_cast<unsigned>(tm.tm_mday)) *
             86400 +
         tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec;
}

}  // namespace

bool LocalTime(time_t t, struct tm& tm, long& offsetSeconds) {
  if (::localtime_s(&tm, &t) != 0) return false;
  offsetSeconds = static_cast<long>(secondsOf(tm) - static_cast<long long>(t));
  return true;
}

void UTCTime(time_t t, struct tm& tm) { ::gmtime_s(&tm, &t); }

}  // namespace tessaly::core
