// White space as the reports see it: the Unicode White_Space characters. Internal to reports.
#pragma once

#include <string_view>

namespace tessaly::reports {

bool isSpace(char32_t r);

// s without white space at either end.
std::string_view trimSpace(std::string_view s);

}  // namespace tessaly::reports
