/*
 * Turns environment settings into folder paths and refuses to create a folder below a console
 * library that is not there. MA3LibraryCandidates is the root: the default shared folder, the
 * plugin folder and the missing-library check all build on its normalised text. For a path inside
 * a missing library, MakeDir returns an error, while OwnFilesDir falls back to the state folder.
 */
#include "paths/paths.h"

#include <sys/stat.h>

#include <filesystem>

#include "core/env.h"
#include "core/files.h"

namespace tessaly::paths {
namespace {

// MakeDir's error has its own message, so this tag is what it shares with ErrNoConsoleLibrary.
constexpr char kNoConsoleLibraryTag[] = "paths: grandMA3 onPC's library does not exist";

// path without "." parts, doubled or trailing slashes; ".." is kept as written.
std::string normal(std::string_view path) {
  // Works on the text alone, without touching the disk. generic_string gives "/" separators, so on
  // Windows a backslashed path compares equal to a slashed one.
  std::string out = std::filesystem::path(path).lexically_normal().generic_string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Any failure of stat counts as missing, not only an absent entry.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The library candidate that path is or lies below and that does not exist; empty when none.
std::string missingLibraryOf(std::string_view path) {
  const std::string p = normal(path);
  for (const std::string& lib : MA3LibraryCandidates()) {
    // The character after lib must be a slash, so gma3_library2/tessaly is not inside
    // gma3_library. The index is in range, because a p that starts with lib and differs from it is
    // longer.
    const bool inside = p == lib || (p.starts_with(lib) && (lib == "/" || p[lib.size()] == '/'));
    if (inside && !exists(lib)) return lib;
  }
  return {};
}

}  // namespace

const core::Error ErrNoConsoleLibrary("grandMA3 onPC's library does not exist",
                                      kNoConsoleLibraryTag);

std::vector<std::string> MA3LibraryCandidates() {
  // Normalised here because missingLibraryOf compares the candidates as text with a normalised
  // path.
  return {normal(core::JoinPath(ConsoleMainDir(), "gma3_library"))};
}

std::string LibraryCandidatesText() {
  std::string list;
  for (const std::string& dir : MA3LibraryCandidates()) {
    if (!list.empty()) list += ", ";
    list += dir;
  }
  return list;
}

core::Result<std::string> MA3LibraryDir() {
  for (const std::string& dir : MA3LibraryCandidates()) {
    if (exists(dir)) return dir;
  }
  return core::Fail("MA3 library directory not found; expected one of: " + LibraryCandidatesText());
}

core::Result<std::string> MA3PluginDir() {
  auto lib = MA3LibraryDir();
  if (!lib) return core::Fail(lib.error());
  return core::JoinPath(core::JoinPath(*lib, "datapools"), "plugins");
}

bool InsideMissingLibrary(std::string_view path) { return !missingLibraryOf(path).empty(); }

core::Status MakeDir(const std::string& dir) {
  // Must come before MkdirAll, which would create the library itself as a missing parent.
  if (std::string lib = missingLibraryOf(dir); !lib.empty()) {
    return core::Fail(core::Error(
        "grandMA3 onPC's library " + lib + " does not exist, so " + dir +
            " inside it was not created. Install grandMA3 onPC and start it once, or set "
            "MA3_SHARED_DIR to a folder outside it.",
        kNoConsoleLibraryTag));
  }
  return core::MkdirAll(dir, 0755);
}

// front() relies on the candidate list never being empty.
std::string DefaultSharedDir() { return core::JoinPath(MA3LibraryCandidates().front(), "tessaly"); }

std::string SharedDir() {
  if (std::string dir = core::SettingText(core::Getenv("MA3_SHARED_DIR")); !dir.empty()) return dir;
  return DefaultSharedDir();
}

std::string ExportsDir() { return core::JoinPath(SharedDir(), "exports"); }

core::Result<std::string> StateDir() {
  // The setting names the folder itself; "Tessaly" is appended only to the fallbacks below.
  if (std::string state = core::Getenv("TESSALY_STATE_DIR"); !state.empty()) return state;
  auto base = UserConfigDir();
  // On Windows, for example, APPDATA can be unset while the home folder is still known.
  if (!base || base->empty()) {
    const std::string home = Home();
    if (home.empty()) {
      core::Error cause = base ? core::Error("the configuration folder is empty") : base.error();
      return core::Fail(Wrap(std::move(cause), "locating config dir"));
    }
    base = core::JoinPath(home, ".config");
  }
  return core::JoinPath(*base, "Tessaly");
}

core::Result<std::string> EnsureStateDir() {
  auto dir = StateDir();
  if (!dir) return dir;
  if (auto st = core::MkdirAll(*dir, 0755); !st) {
    if (!core::Getenv("TESSALY_STATE_DIR").empty()) return core::Fail(st.error());
    return core::Fail(Wrap(st.error(), "creating " + *dir));
  }
  return dir;
}

// Only the fallback creates a folder; sharedDir is returned whether or not it exists.
core::Result<std::string> OwnFilesDir(const std::string& sharedDir) {
  if (InsideMissingLibrary(sharedDir)) return EnsureStateDir();
  return sharedDir;
}

core::Result<std::string> CommandLogDir() { return OwnFilesDir(SharedDir()); }

core::Result<std::string> CommandLogPath() {
  auto dir = CommandLogDir();
  if (!dir) return dir;
  return core::JoinPath(*dir, kCommandLogFile);
}

std::vector<std::string> MarkerReadDirs() {
  std::vector<std::string> dirs{DefaultSharedDir()};
  // Compared in normalised form, so a trailing slash alone does not list one folder twice.
  if (auto state = StateDir(); state && normal(*state) != normal(dirs.front())) {
    dirs.push_back(*state);
  }
  return dirs;
}

}  // namespace tessaly::paths
