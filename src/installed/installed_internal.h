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

namespace tessaly::installed::internal {

enum class Platform { kDarwin, kLinux };

// The platform this program was built for.
Platform Native();

inline constexpr char kMarkerName[] = "tessaly-install.json";
inline constexpr char kExecutableName[] = "tessaly";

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

// text quoted for bash so that the shell takes every character literally.
std::string ShellQuote(std::string_view text);

struct SwapOptions {
  Platform platform = Native();
  pid_t waitPid = 0;          // the script waits while this process exists; 0: this process
  std::string tempBase;       // folder of the private folder; empty: $TMPDIR, else /tmp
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
// not started (the caller runs it).
[[nodiscard]] core::Result<SwapFiles> SwapAndRelaunchWith(
    const std::filesystem::path& running, const std::filesystem::path& fresh,
    const std::vector<std::string>& relaunchArgs, const SwapOptions& options, bool start = true);

}  // namespace tessaly::installed::internal
