#include "setup/install.h"

#include <re2/re2.h>

#include <cerrno>
#include <cstdio>

#include "core/files.h"
#include "core/sys.h"
#include "paths/paths.h"

namespace tessaly::setup {
namespace {

constexpr char kPluginDirNotFoundTag[] = "install: MA3 plugin directory not found";

const RE2& baseLine() {
  static const RE2 re(R"re((?m)^local BASE = ".*"$)re");
  return re;
}

const RE2& fingerprintLine() {
  static const RE2 re(R"re((?m)^local FINGERPRINT = "(.*)"$)re");
  return re;
}

// text with every match of re replaced by replacement, taken literally.
std::string replaceMatches(std::string_view text, const RE2& re, std::string_view replacement) {
  std::string out;
  out.reserve(text.size() + replacement.size());
  const re2::StringPiece whole(text.data(), text.size());
  size_t pos = 0;
  re2::StringPiece match;
  while (pos <= text.size() && re.Match(whole, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    const size_t start = static_cast<size_t>(match.data() - text.data());
    out.append(text.substr(pos, start - pos));
    out.append(replacement);
    pos = start + match.size();
    if (match.empty()) {  // cannot happen with these patterns; guards against looping
      if (pos < text.size()) out.push_back(text[pos]);
      ++pos;
    }
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

// Why the entry at path must not be replaced by a plugin file, or none: only a plain file (or
// nothing) is replaced. A link is refused, not followed or replaced, so nothing outside the
// plugin folder is ever written or created through a name inside it.
core::Status checkReplaceable(const std::string& path) {
  core::Result<core::EntryKind> kind = core::EntryKindAt(path);
  if (!kind) return core::Fail(kind.error());
  switch (*kind) {
    case core::EntryKind::kMissing:
    case core::EntryKind::kRegular:
      return {};
    case core::EntryKind::kLink:
      return core::Fail(path +
                        " is a symbolic link; Tessaly writes its plugin files only as plain files "
                        "in the plugin folder, never through a link. Nothing was written: remove "
                        "the link, then copy the plugin again.");
    default:
      return core::Fail(path + " is " + std::string(core::DescribeKind(*kind)) +
                        ", not a plain file. Nothing was written: remove it, then copy the plugin "
                        "again.");
  }
}

// Temporary files of the plugin beside its final names: hidden, and unique per writer.
core::AtomicWriteOptions tempFor(std::string_view name) {
  return {.mode = 0644, .tempPrefix = "." + std::string(name) + ".tmp-"};
}

// text as a Lua string literal in double quotes that reads back as exactly the same bytes: the
// backslash, the double quote and the line breaks get their short escapes, every other control
// byte (and DEL) a three-digit decimal escape, and all other bytes (non-ASCII ones included)
// stand as they are. The literal never holds a raw line break, so it stays on one line.
std::string luaQuoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          // Three digits always, so that a digit after the escape cannot join it.
          out.push_back('\\');
          out.push_back(static_cast<char>('0' + byte / 100));
          out.push_back(static_cast<char>('0' + byte / 10 % 10));
          out.push_back(static_cast<char>('0' + byte % 10));
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

const core::Error ErrPluginDirNotFound("MA3 plugin directory not found", kPluginDirNotFoundTag);

std::vector<std::string> ma3LibraryCandidates() { return paths::MA3LibraryCandidates(); }

core::Result<std::string> MA3LibraryDir() { return paths::MA3LibraryDir(); }

core::Result<std::string> MA3PluginDir() { return paths::MA3PluginDir(); }

std::string DefaultSharedDir() { return paths::DefaultSharedDir(); }

std::string patchLuaBase(std::string_view script, std::string_view sharedDir) {
  return replaceMatches(script, baseLine(), "local BASE = " + luaQuoted(sharedDir));
}

std::string patchLuaFingerprint(std::string_view script, std::string_view fingerprint) {
  return replaceMatches(script, fingerprintLine(),
                        std::string("local FINGERPRINT = \"").append(fingerprint).append("\""));
}

core::Status InstallPlugin(std::string_view script, std::string_view descriptor,
                           const std::string& sharedDir) {
  // The library is looked up before the shared directory is made: the default shared
  // directory lies inside the library, and making it would fake the library's presence.
  auto pluginDir = MA3PluginDir();
  if (!pluginDir && paths::InsideMissingLibrary(sharedDir)) {
    return core::Fail(ErrPluginDirNotFound);
  }
  if (auto st = paths::MakeDir(core::JoinPath(sharedDir, "exports")); !st) {
    return core::Fail(Wrap(st.error(), "create shared dir"));
  }
  if (!pluginDir) return core::Fail(ErrPluginDirNotFound);

  const std::string lua =
      patchLuaFingerprint(patchLuaBase(script, sharedDir), PluginFingerprint(script));
  const std::string targets[] = {core::JoinPath(*pluginDir, pluginFiles[0]),
                                 core::JoinPath(*pluginDir, pluginFiles[1])};
  const std::string_view data[] = {lua, descriptor};
  auto copyError = [](size_t i, const core::Error& cause) {
    return core::Fail(Wrap(cause, "copy " + std::string(pluginFiles[i])));
  };
  for (size_t i = 0; i < 2; ++i) {
    if (core::Status st = checkReplaceable(targets[i]); !st) return copyError(i, st.error());
  }
  // Both files are written beside their names first and only then renamed over them, so a full
  // disk or any other write failure leaves the installed pair as it was.
  std::string temps[2];
  for (size_t i = 0; i < 2; ++i) {
    core::Result<std::string> tmp =
        core::WriteTempBeside(targets[i], data[i], tempFor(pluginFiles[i]));
    if (!tmp) {
      if (i == 1) ::unlink(temps[0].c_str());
      return copyError(i, tmp.error());
    }
    temps[i] = std::move(*tmp);
  }
  for (size_t i = 0; i < 2; ++i) {
    if (core::Status st = core::RenameOver(temps[i], targets[i]); !st) {
      if (i == 0) ::unlink(temps[1].c_str());
      return copyError(i, st.error());
    }
  }
  return {};
}

std::optional<std::string> installedPluginFingerprint() {
  auto pluginDir = MA3PluginDir();
  if (!pluginDir) return std::nullopt;
  auto text = core::ReadFile(core::JoinPath(*pluginDir, pluginFiles[0]), {.followLinks = false});
  if (!text) return std::nullopt;
  std::string captured;
  if (!RE2::PartialMatch(*text, fingerprintLine(), &captured)) return std::nullopt;
  return captured;
}

bool PluginFilesInstalled() {
  auto pluginDir = MA3PluginDir();
  if (!pluginDir) return false;
  for (std::string_view name : pluginFiles) {
    if (!exists(core::JoinPath(*pluginDir, name))) return false;
  }
  return true;
}

core::Status RemovePlugin() {
  auto pluginDir = MA3PluginDir();
  if (!pluginDir) return core::Fail(ErrPluginDirNotFound);
  for (std::string_view name : pluginFiles) {
    const std::string path = core::JoinPath(*pluginDir, name);
    if (std::remove(path.c_str()) != 0) {
      const int err = errno;
      if (err == ENOENT) continue;
      return core::Fail(
          Wrap(core::ErrnoError("remove " + path, err), "remove " + std::string(name)));
    }
  }
  return {};
}

std::string LibraryCandidatesText() { return paths::LibraryCandidatesText(); }

int RunInstaller(std::string_view script, std::string_view descriptor, std::ostream& log) {
  const std::string dir = DefaultSharedDir();
  if (auto st = InstallPlugin(script, descriptor, dir); !st) {
    log << "install plugin: " << st.error().Message();
    if (core::Is(st.error(), ErrPluginDirNotFound)) {
      log << " (looked for grandMA3 onPC's library in " << LibraryCandidatesText() << ")";
    }
    log << '\n';
    log.flush();
    return 1;
  }
  log << "copied Tessaly.lua + Tessaly.xml into " << MA3PluginDir().value_or("MA3")
      << " (BASE=" << dir << ", fingerprint=" << PluginFingerprint(script)
      << ") \u2014 now, in grandMA3 onPC, import Tessaly from the library into the Plugins pool "
         "(again after every update: the show keeps its own copy), with an OSC input whose prefix "
         "is empty (or MA3_OSC_ADDRESS set to /<prefix>/cmd)\n";
  log.flush();
  return 0;
}

}  // namespace tessaly::setup
