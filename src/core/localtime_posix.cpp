/*
 * Breaks an instant down with the reentrant POSIX calls, reading the UTC offset from tm_gmtoff.
 */
#include <time.h>

#include "core/localtime.h"

namespace tessaly::core {

bool LocalTime(time_t t, struct tm& tm, long& offsetSeconds) {
  if (localtime_r(&t, &tm) == nullptr) return false;
  offsetSeconds = tm.tm_gmtoff;
  return true;
}

void UTCTime(time_t t, struct tm& tm) { gmtime_r(&t, &tm); }

}  // namespace tessaly::core
