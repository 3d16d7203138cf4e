// Plugin installation: finds grandMA3 onPC's user library under the home folder, writes the
// console plugin's two files into its plugin folder (with the shared directory and the plugin
// fingerprint written into the Lua text), reads back the installed fingerprint, tells whether
// the files are present and removes them.
//
// The folders come from paths (paths/paths.h), which looks the home folder up afresh on every
// call. No function keeps state, so all may be called from any thread. Two installs at once
// write the same bytes to the same files.
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tessaly::setup {

// Returned by InstallPlugin and RemovePlugin whenever the plugin folder cannot be located,
// whatever the reason; its message is "MA3 plugin directory not found". Test for it with
// core::Is(err, ErrPluginDirNotFound), which sees through any wrapping.
extern const core::Error ErrPluginDirNotFound;

// The plugin's file names in the order they are written and removed: the Lua component
// first, then the descriptor.
inline constexpr std::array<std::string_view, 2> pluginFiles = {"Tessaly.lua", "Tessaly.xml"};

// paths::MA3LibraryCandidates: home / MALightingTechnology / gma3_library.
std::vector<std::string> ma3LibraryCandidates();

// paths::MA3LibraryDir: the first library candidate that exists, or "MA3 library directory not
// found; expected one of: <candidates joined by ", ">".
[[nodiscard]] core::Result<std::string> MA3LibraryDir();

// paths::MA3PluginDir: MA3LibraryDir() / datapools / plugins, or MA3LibraryDir's error
// unchanged. Only the library folder is checked; the plugin folder itself may be missing.
[[nodiscard]] core::Result<std::string> MA3PluginDir();

// paths::DefaultSharedDir: home / MALightingTechnology / gma3_library / tessaly, the shared
// directory the installers write into the plugin. Never fails; MA3_SHARED_DIR plays no part.
std::string DefaultSharedDir();

// The first 8 lower-case hexadecimal digits of the SHA-256 of script.
std::string PluginFingerprint(std::string_view script);

// Installs the plugin:
//  1. creates sharedDir / exports with parents, mode 0755 ("create shared dir: <cause>");
//  2. locates the plugin folder (any failure gives ErrPluginDirNotFound). The folder is looked
//     up before step 1, and when the library is missing and sharedDir lies inside it (as the
//     default shared directory does; paths::InsideMissingLibrary) nothing is created, so that
//     an install without grandMA3 onPC never makes its library folder appear;
//  3. refuses, before anything is written, a Tessaly.lua or Tessaly.xml that is a symbolic link
//     (never followed: nothing outside the plugin folder is written or created through it), a
//     folder, a FIFO or another special file ("copy <file name>: <path> is a symbolic link; ...");
//  4. writes Tessaly.lua, mode 0644: script with every BASE line set to sharedDir (as an escaped
//     Lua string, see patchLuaBase) and every FINGERPRINT line set to PluginFingerprint(script),
//     and Tessaly.xml: descriptor unchanged, mode 0644. Each goes first to a hidden temporary
//     file of its own beside its name; only when both are whole on disk are they renamed over
//     the installed files, Tessaly.lua first. A failure ("copy <file name>: <cause>") leaves the
//     installed files as they were (only a failed rename of Tessaly.xml after that of
//     Tessaly.lua leaves the new Lua beside the old descriptor) and no temporary file behind.
// The plugin folder is not created.
[[nodiscard]] core::Status InstallPlugin(std::string_view script, std::string_view descriptor,
                                         const std::string& sharedDir);

// The text between the quotes of the first FINGERPRINT line of the installed Tessaly.lua;
// nullopt when the plugin folder cannot be located, the file cannot be read or has no such
// line.
std::optional<std::string> installedPluginFingerprint();

// True when the plugin folder can be located and both pluginFiles exist in it (content is not
// checked).
bool PluginFilesInstalled();

// Deletes both plugin files in order. A missing file counts as removed; any other failure
// stops at once with "remove <file name>: <cause>". ErrPluginDirNotFound when the plugin folder
// cannot be located. Nothing else is touched.
[[nodiscard]] core::Status RemovePlugin();

// Every line matching ^local BASE = ".*"$ replaced by local BASE = "<sharedDir>", the path
// written as a Lua string literal that reads back as exactly its bytes: backslash, double quote,
// line feed, carriage return and tab as \\, \", \n, \r, \t, other control bytes and DEL as
// three-digit decimal escapes (\027), every other byte (non-ASCII ones included) as it is. So no
// folder name can end the string early, break the line or run as Lua. Other lines are kept byte
// for byte.
std::string patchLuaBase(std::string_view script, std::string_view sharedDir);

// Every line matching ^local FINGERPRINT = "(.*)"$ replaced by
// local FINGERPRINT = "<fingerprint>", inserted literally; other lines kept byte for byte.
std::string patchLuaFingerprint(std::string_view script, std::string_view fingerprint);

// paths::LibraryCandidatesText: ma3LibraryCandidates joined by ", ", for messages that say where
// the library was looked for.
std::string LibraryCandidatesText();

// The --install-plugin role: installs script and descriptor with DefaultSharedDir(). On
// success writes "copied Tessaly.lua + Tessaly.xml into <plugin folder> (BASE=<dir>,
// fingerprint=<fp>) — now, in grandMA3 onPC, import Tessaly …" (the console steps: import
// into the Plugins pool, again after updates; the OSC input's prefix) and returns 0; on failure
// writes "install plugin: <error>", followed for ErrPluginDirNotFound by " (looked for grandMA3
// onPC's library in <LibraryCandidatesText>)", and returns 1. Each message is one line to log.
// Returns the process exit status.
int RunInstaller(std::string_view script, std::string_view descriptor, std::ostream& log);

}  // namespace tessaly::setup
