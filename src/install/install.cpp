#include "install/install.h"

#include <re2/re2.h>

#include <cerrno>
#include <cstdio>

#include "core/files.h"
#include "core/sys.h"
#include "paths/paths.h"

namespace tessaly::install {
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

// Creates or truncates path with mode 0644 and writes data.
core::Status writeFile(const std::string& path, std::string_view data) {
  core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) {
    const int err = errno;
    return core::Fail(core::ErrnoError("open " + path, err));
  }
  if (auto st = core::WriteAll(fd.get(), data, path); !st) return st;
  if (int err = fd.Close(); err != 0) return core::Fail(core::ErrnoError("close " + path, err));
  return {};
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
  if (auto st = writeFile(core::JoinPath(*pluginDir, pluginFiles[0]), lua); !st) {
    return core::Fail(Wrap(st.error(), "copy Tessaly.lua"));
  }
  if (auto st = writeFile(core::JoinPath(*pluginDir, pluginFiles[1]), descriptor); !st) {
    return core::Fail(Wrap(st.error(), "copy Tessaly.xml"));
  }
  return {};
}

std::optional<std::string> installedPluginFingerprint() {
  auto pluginDir = MA3PluginDir();
  if (!pluginDir) return std::nullopt;
  auto text = core::ReadFile(core::JoinPath(*pluginDir, pluginFiles[0]));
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

}  // namespace tessaly::install
