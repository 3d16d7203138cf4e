#include "core/result.h"

#include <cerrno>
#include <cstring>

#include "core/files.h"
#include "core/sys.h"

namespace tessaly::core {
namespace {

// strerror_r comes in two flavours (XSI returns int, GNU returns char*); both are handled.
[[maybe_unused]] const char* errText(int ret, const char* buf) { return ret == 0 ? buf : nullptr; }
[[maybe_unused]] const char* errText(const char* ret, const char*) { return ret; }

}  // namespace

Error ErrnoError(std::string_view what, int err) {
  char buf[256] = {0};
  const char* text = errText(strerror_r(err, buf, sizeof buf), buf);
  std::string msg(what);
  msg += ": ";
  if (text == nullptr || *text == '\0') {
    msg += "errno " + std::to_string(err);
  } else {
    // System texts start with a capital ("No such file or directory"); messages here continue
    // in lower case after the context ("open x: no such file or directory").
    std::string t(text);
    if (t.size() > 1 && t[0] >= 'A' && t[0] <= 'Z' && !(t[1] >= 'A' && t[1] <= 'Z')) {
      t[0] = static_cast<char>(t[0] - 'A' + 'a');
    }
    msg += t;
  }
  return Error(std::move(msg), err == ENOENT ? kNotExistTag : nullptr);
}

}  // namespace tessaly::core
