// Symbolic links for unit tests (no library code includes this): on Windows a test that needs one
// may find that the system makes none, and then skips with kNoLinks.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <system_error>

namespace tessaly::core::testing {

inline constexpr const char* kNoLinks =
    "this system made no symbolic link (Windows needs Developer Mode or a privilege; wine makes "
    "none)";

// Makes link lead to target (a path, or a name beside link). False when the system made none:
// on Windows a symbolic link needs Developer Mode or a privilege.
inline bool MakeLink(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
  std::error_code ec;
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (std::filesystem::is_directory(link.parent_path() / target, ec)) {
    flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  }
  ::CreateSymbolicLinkW(link.wstring().c_str(),
                        std::filesystem::path(target).make_preferred().c_str(), flags);
  // Look rather than trust the answer: some systems answer success and make nothing.
  const DWORD attrs = ::GetFileAttributesW(link.wstring().c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  std::filesystem::create_symlink(target, link);
  return true;
#endif
}

}  // namespace tessaly::core::testing
