// The installed application on disk: where it lives, how a downloaded release archive is unpacked
// without ever writing outside its folder, how the application inside is found and checked, and
// how the running application is replaced by the new one.
//
// Layout of an installed application:
//   macOS  an application bundle X.app / Contents / MacOS / <executable>, normally in
//   /Applications. Linux  an install folder that this user owns, by default $XDG_DATA_HOME/tessaly
//   else
//          ~/.local/share/tessaly, holding the executable `tessaly` and the marker file
//          `tessaly-install.json` (JSON, at least {"asset":"linux-x86_64"}).
// A release archive is a zip whose top level holds one such folder: `tessaly/` or `Tessaly.app/`.
//
// All functions block, keep no state and may be called from any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tessaly::appdir {

// The manifest's asset key of this platform: "darwin" on macOS, "linux-x86_64" on Linux x86-64,
// else "" (nothing is installable here).
std::string_view AssetKey();

// The folder of the running installed application (the .app bundle on macOS, the install folder on
// Linux). Fails with "cannot find executable path" when the executable cannot be named, and with
// "not running from the installed app (<executable path>)" when the executable is not inside an
// installed application (a build tree, /usr, a folder without the marker or owned by another user).
[[nodiscard]] core::Result<std::filesystem::path> BundlePath();

// True when BundlePath() succeeds.
bool IsBundled();

// Where the installed application belongs, for texts: "/Applications" on macOS; the Linux install
// folder ($XDG_DATA_HOME/tessaly or ~/.local/share/tessaly).
std::string InstallLocationText();

// True for the companions that macOS archivers add: a name beginning with "__MACOSX/", or whose
// last path element begins with "._".
bool IsAppleDouble(std::string_view entryName);

// Unpacks the zip archive into dest, which must not exist yet (it is created with mode 0700).
// Never writes outside dest and never follows a link on disk: names that are absolute, climb out,
// name dest itself, pass through a link or repeat an earlier entry, and links whose text is
// absolute or leads outside dest, fail with "unsafe path in zip: <entry name>". Hard links,
// devices and FIFOs are refused; AppleDouble entries are skipped. Files get mode 0755 when the
// entry had an executable bit, else 0644; folders 0755. Refuses archives that expand beyond
// 1 GiB or hold more than 100000 entries. On failure dest may hold a partial extraction.
[[nodiscard]] core::Status Unzip(const std::filesystem::path& archive,
                                 const std::filesystem::path& dest);

// The application in an unpacked archive: on macOS the first top-level folder (name order, not a
// link) ending in ".app", else "no .app found in downloaded archive"; on Linux the first top-level
// folder holding the marker and a regular file `tessaly`, else "no tessaly install folder found in
// downloaded archive".
[[nodiscard]] core::Result<std::filesystem::path> FindApp(const std::filesystem::path& folder);

// Checks the application found by FindApp before it may run. macOS: `codesign --verify --deep
// --strict` pinned to our signing team, then `spctl --assess --type execute` ("codesign: <output>",
// "spctl: <output>"). Linux: the folder holds the marker and `tessaly` is an executable ELF file.
[[nodiscard]] core::Status VerifyBundle(const std::filesystem::path& bundle);

// Checks that the application found by FindApp has what the running one at `running` has and
// needs. Linux: when the running install folder holds the menu-bar application's module
// (libtessaly-app.so), the new folder must hold it too, an x86-64 ELF regular file ("<path> is
// missing or not a regular file"): without it the new app could not open its window. macOS: the
// module is inside the bundle that VerifyBundle's signature check covers; nothing more to check.
[[nodiscard]] core::Status VerifyReplacement(const std::filesystem::path& running,
                                             const std::filesystem::path& fresh);

// Removes the leftovers of killed earlier updates beside `running` (those no update at work
// owns), stages `fresh` beside `running` (same parent folder, a hidden unique name), writes the
// replacement script into a private folder and starts it detached, then returns; the caller must
// quit promptly. The script waits for the process waitPid (0: this process) to end, then exchanges
// the staged app and `running` in one atomic step (RunSwapExchange through this executable), so
// that a whole app, old or new, is at `running` at every moment; where the file system has no
// such step it logs why and renames running → backup and staged → running instead. Then it
// deletes the old app and relaunches the new one with relaunchArgs; on any failure it puts the
// old app back and relaunches that. A failure before the script starts leaves `running`
// untouched and removes the staged copy.
[[nodiscard]] core::Status SwapAndRelaunch(const std::filesystem::path& running,
                                           const std::filesystem::path& fresh,
                                           const std::vector<std::string>& relaunchArgs,
                                           pid_t waitPid = 0);

// The hidden flag of `tessaly` that runs RunSwapExchange; not listed in the usage.
inline constexpr char kSwapExchangeFlag[] = "--swap-exchange";

// `tessaly --swap-exchange <a> <b>`: exchanges the two paths in one atomic step. Exit 0 when done;
// otherwise one line "tessaly --swap-exchange: <cause>" on err and exit 3 when the file system
// cannot exchange (the caller falls back to two renames), 2 for wrong arguments, 1 for any other
// failure (nothing was changed).
int RunSwapExchange(const std::vector<std::string>& args, std::ostream& err);

}  // namespace tessaly::appdir
