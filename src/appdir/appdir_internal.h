// Pieces of the installed module that tests reach directly: the platform as a parameter, limits
// and the process to wait for as values, so both platforms' rules and the swap script run on
// any machine. Not for other modules.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tessaly::appdir::internal {

enum class Platform { kDarwin, kLinux };

// The platform this program was built for.
Platform Native();

inline constexpr char kMarkerName[] = "tessaly-install.json";
inline constexpr char kExecutableName[] = "tessaly";
// The menu-bar application's module, beside the executable in a Linux install folder of a build
// with the application.
inline constexpr char kModuleName[] = "libtessaly-app.so";

// The Linux install folder: $XDG_DATA_HOME/tessaly when XDG_DATA_HOME is absolute, else
// paths::Home()/.local/share/tessaly.
std::string LinuxInstallDir();

// The installed application holding the executable at exePath (absolute, links resolved), by
// the rules of platform. Fails with the platform's "not running from ..." text naming exePath.
[[nodiscard]] core::Result<std::filesystem::path> BundleOf(const std::filesystem::path& exePath,
                                                           Platform platform);

struct UnzipLimits {
  std::uint64_t maxBytes = std::uint64_t{1} << 30;  // total bytes written
  std::uint64_t maxEntries = 100000;                // entries read, skipped ones included
};
[[nodiscard]] core::Status UnzipWithLimits(const std::filesystem::path& archive,
                                           const std::filesystem::path& dest,
                                           const UnzipLimits& limits);

[[nodiscard]] core::Result<std::filesystem::path> FindAppFor(const std::filesystem::path& folder,
                                                             Platform platform);

// teamId: the Apple Developer Team ID the bundle's signature must carry (ten letters or digits).
[[nodiscard]] core::Status VerifyBundleFor(const std::filesystem::path& bundle, Platform platform,
                                           std::string_view teamId);

[[nodiscard]] core::Status VerifyReplacementFor(const std::filesystem::path& running,
                                                const std::filesystem::path& fresh,
                                                Platform platform);

// text quoted for bash so that the shell takes every character literally.
std::string ShellQuote(std::string_view text);

// Exchanges the two existing entries a and b in one atomic step: renameat2(RENAME_EXCHANGE) on
// Linux, renamex_np(RENAME_SWAP) on macOS. Fails with "exchange <a> and <b>: <cause>" and changes
// nothing then; unsupported is set when the kernel or the file system has no such step (EINVAL,
// ENOSYS, ENOTSUP), the case where only two renames one after the other can replace a folder.
[[nodiscard]] core::Status ExchangePaths(const std::filesystem::path& a,
                                         const std::filesystem::path& b, bool& unsupported);

// RunSwapExchange's exit status when ExchangePaths reports the step unsupported.
inline constexpr int kExchangeUnsupportedExit = 3;

// Names of what an update makes beside the installed app: per update, the folder holding the
// new app (kStagedPrefix + suffix) and the folder receiving the old one (kBackupPrefix + the same
// suffix), which also holds kOwnerName: the ids of the processes at work on it, one a line.
inline constexpr char kStagedPrefix[] = ".tessaly-staged-";
inline constexpr char kBackupPrefix[] = ".tessaly-backup-";
inline constexpr char kOwnerName[] = "owner";

// Removes from parent, the folder of the installed app, the staged and backup folders that
// updates killed before they finished left there: every pair except those whose owner file names
// a process that still exists. Only folders (not links) whose names begin with the two prefixes
// are touched, nothing else in parent. Call only with the installed app in place (its leftovers
// are then copies) and with parent locked (SwapAndRelaunchWith does both). Returns the folders
// removed; one that cannot be removed is left for the next call.
std::vector<std::filesystem::path> RemoveLeftovers(const std::filesystem::path& parent);

struct SwapOptions {
  Platform platform = Native();
  pid_t waitPid = 0;     // the script waits while this process exists; 0: this process
  std::string tempBase;  // folder of the private folder; empty: $TMPDIR, else /tmp
  // The program the script runs as `<exchanger> --swap-exchange <staged> <installed>`
  // (RunSwapExchange); empty: core::ExecutablePath(), the installed app's own executable.
  std::filesystem::path exchanger;
};

// What SwapAndRelaunchWith made: the private folder, the script in it and the relaunch log.
struct SwapFiles {
  std::filesystem::path privateDir;
  std::filesystem::path script;
  std::filesystem::path log;
  std::filesystem::path staged;
  std::filesystem::path backupHolder;
};

// SwapAndRelaunch with its choices as parameters. When start is false the script is written but
// not started (the caller runs it). The owner file names options.waitPid (else this process); the
// script adds its own id first thing, and a started script has done so when this returns (or has
// not run for 10 s).
[[nodiscard]] core::Result<SwapFiles> SwapAndRelaunchWith(
    const std::filesystem::path& running, const std::filesystem::path& fresh,
    const std::vector<std::string>& relaunchArgs, const SwapOptions& options, bool start = true);

}  // namespace tessaly::appdir::internal
