// Windows only: text conversions at the boundary of the wide-character API and the errors of
// GetLastError(). Paths inside Tessaly are UTF-8; they become UTF-16 only at a Windows call.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tessaly::core {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring Widen(std::string_view utf8);
// UTF-16 to UTF-8; lone surrogates become U+FFFD.
std::string Narrow(std::wstring_view utf16);

// "<what>: <text>" for a Windows error code. Codes with a POSIX counterpart get that errno's
// text, as ErrnoError makes it (so "file not found" reads as on POSIX, and IsNotExist holds for
// it); others the system's message.
Error WinError(std::string_view what, unsigned long code);

}  // namespace tessaly::core
