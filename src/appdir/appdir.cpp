// The portable rules of the installed application: what counts as an installed app, finding and
// checking the app in an unpacked archive. Both platforms' rules live here so tests reach them.
#include "appdir/appdir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "appdir/appdir_internal.h"
#include "core/files.h"
#include "core/process.h"
#include "paths/paths.h"

#ifndef TESSALY_SIGNING_TEAM_ID
#define TESSALY_SIGNING_TEAM_ID ""
#endif

namespace tessaly::appdir {
namespace fs = std::filesystem;

namespace internal {
namespace {

// The size test comes first because the subtraction would wrap round for a suffix longer than s,
// and substr would then throw. With s "a" and suffix ".app" the answer is simply false.
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// lstat of path: the status without following a final link; false when it cannot be read.
bool Lstat(const fs::path& path, struct stat* st) { return ::lstat(path.c_str(), st) == 0; }

// A link is refused even when it points to a regular file, and a path that cannot be read counts
// as not regular.
bool IsRegularFile(const fs::path& path) {
  struct stat st;
  return Lstat(path, &st) && S_ISREG(st.st_mode);
}

// One execute bit of the three (owner, group, others) is enough: mode 0744 passes, since 0744 &
// 0111 is 0100, while 0644 fails.
bool IsExecutableFile(const fs::path& path) {
  struct stat st;
  return Lstat(path, &st) && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

bool IsRealDir(const fs::path& path) {
  struct stat st;
  return Lstat(path, &st) && S_ISDIR(st.st_mode);
}

// Top-level entries of folder in name order.
core::Result<std::vector<fs::path>> SortedEntries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  // Opening the folder and each step onward report through the same ec, which also ends the loop,
  // so the test after it tells a failed listing from a finished one.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) return core::Fail(core::ErrnoError("list " + folder.string(), ec.value()));
  // Directory order is unspecified; sorting makes the first match in FindAppFor the same on every
  // run.
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  return entries;
}

// The marker of an install folder: a regular file (not a link) holding a JSON object whose
// "asset" is linux-x86_64.
core::Status CheckMarker(const fs::path& folder) {
  const fs::path marker = folder / kMarkerName;
  if (!IsRegularFile(marker)) {
    return core::Fail(std::string(kMarkerName) + " missing or not a regular file in " +
                      folder.string());
  }
  auto text = core::ReadFile(marker.string());
  if (!text) return core::Fail(text.error());
  const auto json = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  // Malformed text parses to a discarded value, which is not an object, so it ends here too.
  // contains must come before the lookup: operator[] on a const object requires the key to exist.
  if (!json.is_object() || !json.contains("asset") || json["asset"] != "linux-x86_64") {
    return core::Fail(marker.string() + ": not a Tessaly install marker for linux-x86_64");
  }
  return {};
}

std::string Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "";
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

// Runs program and fails with "<program>: <combined output>" when it does not succeed.
core::Status RunTool(const std::string& program, const std::vector<std::string>& args) {
  // Two kinds of failure are told apart: no result at all, where the error is wrapped with the
  // program's name, and a program that ran but did not succeed, where its own output becomes the
  // message.
  auto r = core::RunProcess(program, args);
  if (!r) return core::Fail(Wrap(r.error(), program));
  if (!r->Success()) {
    std::string output = Trim(r->out + r->err);
    // A tool that fails silently still gets a cause: the signal that ended it, else its exit
    // status.
    if (output.empty()) {
      output = r->signal != 0 ? "killed by signal " + std::to_string(r->signal)
                              : "exit status " + std::to_string(r->exitStatus);
    }
    return core::Fail(program + ": " + output);
  }
  return {};
}

// Besides catching a mistyped ID, this keeps quotes and spaces out of the requirement text that
// VerifyBundleFor builds around it.
bool ValidTeamId(std::string_view id) {
  return id.size() == 10 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

// An x86-64 ELF file: magic, 64-bit class, little-endian, machine 62. kind names what the file
// is meant to be in the messages ("executable", "library").
core::Status CheckElf(const fs::path& exe, std::string_view kind = "executable") {
  core::UniqueFd fd(::open(exe.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return core::Fail(core::ErrnoError("open " + exe.string(), errno));
  // Twenty bytes reach just past the machine field at offsets 18 and 19. A shorter file or a
  // failed read gives another n and is reported as not an ELF file.
  std::array<unsigned char, 20> head{};
  const ssize_t n = ::read(fd.get(), head.data(), head.size());
  const bool elf = n == static_cast<ssize_t>(head.size()) && head[0] == 0x7f && head[1] == 'E' &&
                   head[2] == 'L' && head[3] == 'F';
  if (!elf) return core::Fail(exe.string() + " is not an ELF " + std::string(kind));
  // Byte 4 is the class (2 for 64-bit) and byte 5 the byte order (1 for little-endian), so machine
  // 62 is stored low byte first, as 62 then 0.
  if (head[4] != 2 || head[5] != 1 || head[18] != 62 || head[19] != 0) {
    return core::Fail(exe.string() + " is not an x86-64 " + std::string(kind));
  }
  return {};
}

}  // namespace

std::string LinuxInstallDir() {
  // A relative or empty XDG_DATA_HOME is ignored, so the folder never depends on the current
  // directory through it.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return core::JoinPath(xdg, "tessaly");
  }
  return core::JoinPath(paths::Home(), ".local/share/tessaly");
}

core::Result<fs::path> BundleOf(const fs::path& exePath, Platform platform) {
  const fs::path dir = exePath.parent_path();
  if (platform == Platform::kDarwin) {
    const fs::path contents = dir.parent_path();
    const fs::path bundle = contents.parent_path();
    // Only the path's text is judged here, without touching the disk:
    // /Applications/X.app/Contents/MacOS/x gives /Applications/X.app. A bundle named just ".app"
    // is refused.
    if (dir.filename() == "MacOS" && contents.filename() == "Contents" &&
        EndsWith(bundle.filename().string(), ".app") && bundle.filename() != ".app") {
      return bundle;
    }
    return core::Fail("not running from an .app bundle (" + exePath.string() + ")");
  }
  const auto notInstalled = [&] {
    return core::Fail("not running from the installed app (" + exePath.string() + ")");
  };
  const std::string text = dir.string();
  // The slash in "/usr/" matters: /usr/local/bin is refused here, while a folder such as /usrdata
  // goes on to the checks below.
  if (exePath.filename() != kExecutableName || text == "/usr" || text.starts_with("/usr/")) {
    return notInstalled();
  }
  struct stat exeSt, dirSt;
  // Both Lstat calls must succeed before the fields of exeSt and dirSt are read, so they stay
  // first in the chain. The marker only has to exist as a regular file; its content is read by
  // CheckMarker, when a new app is verified.
  if (!Lstat(exePath, &exeSt) || !Lstat(dir, &dirSt) || !S_ISREG(exeSt.st_mode) ||
      !S_ISDIR(dirSt.st_mode) || exeSt.st_uid != ::geteuid() || dirSt.st_uid != ::geteuid() ||
      !IsRegularFile(dir / kMarkerName)) {
    return notInstalled();
  }
  return dir;
}

core::Result<fs::path> FindAppFor(const fs::path& folder, Platform platform) {
  auto entries = SortedEntries(folder);
  if (!entries) return core::Fail(entries.error());
  for (const fs::path& entry : *entries) {
    // Links and plain files at the top level are passed over, so the result is a real folder
    // directly inside the given one.
    if (!IsRealDir(entry)) continue;
    if (platform == Platform::kDarwin) {
      const std::string name = entry.filename().string();
      if (EndsWith(name, ".app") && name != ".app") return entry;
    } else if (IsRegularFile(entry / kMarkerName) && IsRegularFile(entry / kExecutableName)) {
      return entry;
    }
  }
  return core::Fail(platform == Platform::kDarwin
                        ? "no .app found in downloaded archive"
                        : "no tessaly install folder found in downloaded archive");
}

// The checks run in order and the first failure is returned. teamId matters only on macOS; the
// Linux branch goes from the folder to its marker, then to the executable's mode and finally its
// header.
core::Status VerifyBundleFor(const fs::path& bundle, Platform platform, std::string_view teamId) {
  if (platform == Platform::kDarwin) {
    if (teamId.empty()) {
      return core::Fail("codesign: no signing team is configured (TESSALY_SIGNING_TEAM_ID)");
    }
    if (!ValidTeamId(teamId)) {
      return core::Fail("codesign: signing team \"" + std::string(teamId) +
                        "\" is not a Team ID (ten capital letters or digits)");
    }
    // The leading "=" tells codesign that the requirement itself follows rather than the name of a
    // file holding it. The certificate's OU field carries the Team ID.
    const std::string requirement =
        "=anchor apple generic and certificate leaf[subject.OU] = \"" + std::string(teamId) + "\"";
    if (auto s = RunTool("codesign",
                         {"--verify", "--deep", "--strict", "-R", requirement, bundle.string()});
        !s) {
      return s;
    }
    return RunTool("spctl", {"--assess", "--type", "execute", bundle.string()});
  }
  if (!IsRealDir(bundle)) return core::Fail(bundle.string() + " is not a folder");
  if (auto s = CheckMarker(bundle); !s) return s;
  const fs::path exe = bundle / kExecutableName;
  if (!IsExecutableFile(exe)) {
    return core::Fail(exe.string() + " is missing or not an executable regular file");
  }
  return CheckElf(exe);
}

core::Status VerifyReplacementFor(const fs::path& running, const fs::path& fresh,
                                  Platform platform) {
  if (platform != Platform::kLinux) return {};
  struct stat st;
  // Lstat accepts an entry of any kind, so even a link by that name in the running folder makes
  // the module required in the new one.
  if (!Lstat(running / kModuleName, &st)) return {};  // a build without the application
  const fs::path module = fresh / kModuleName;
  if (!IsRegularFile(module)) {
    return core::Fail(module.string() + " is missing or not a regular file");
  }
  // The word "library" only changes the message; the header test is the same as for the
  // executable, and no execute bit is asked for.
  return CheckElf(module, "library");
}

}  // namespace internal

// For "tessaly/._icon" the last element is "._icon", so it matches; "tessaly/._x/icon" does not,
// because only the last element is looked at.
bool IsAppleDouble(std::string_view entryName) {
  if (entryName.starts_with("__MACOSX/")) return true;
  const auto slash = entryName.rfind('/');
  const std::string_view last =
      slash == std::string_view::npos ? entryName : entryName.substr(slash + 1);
  return last.starts_with("._");
}

// The lookup is repeated on each call and the reason for a failure is dropped; call BundlePath to
// get it.
bool IsBundled() { return BundlePath().has_value(); }

core::Status Unzip(const fs::path& archive, const fs::path& dest) {
  return internal::UnzipWithLimits(archive, dest, internal::UnzipLimits{});
}

core::Result<fs::path> FindApp(const fs::path& folder) {
  return internal::FindAppFor(folder, internal::Native());
}

// The signing team is fixed when the program is built, not read at run time.
core::Status VerifyBundle(const fs::path& bundle) {
  return internal::VerifyBundleFor(bundle, internal::Native(), TESSALY_SIGNING_TEAM_ID);
}

core::Status VerifyReplacement(const fs::path& running, const fs::path& fresh) {
  return internal::VerifyReplacementFor(running, fresh, internal::Native());
}

core::Status SwapAndRelaunch(const fs::path& running, const fs::path& fresh,
                             const std::vector<std::string>& relaunchArgs, pid_t waitPid) {
  // The other options keep their defaults, and a waitPid of 0 passes through with its meaning of
  // this process. The paths in the returned SwapFiles are dropped, as callers here learn only
  // success or the error.
  internal::SwapOptions options;
  options.waitPid = waitPid;
  auto files = internal::SwapAndRelaunchWith(running, fresh, relaunchArgs, options);
  if (!files) return core::Fail(files.error());
  return {};
}

}  // namespace tessaly::appdir
