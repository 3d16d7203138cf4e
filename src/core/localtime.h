// The broken-down local and UTC times of an instant, per platform (localtime_posix.cpp,
// localtime_windows.cpp). Thread-safe. Internal to core.
#pragma once

#include <ctime>

namespace tessaly::core {

// The local time of t in tm and its offset east of UTC in seconds; false when the time zone
// cannot place t.
bool LocalTime(time_t t, struct tm& tm, long& offsetSeconds);
// The UTC time of t in tm.
void UTCTime(time_t t, struct tm& tm);

}  // namespace tessaly::core
