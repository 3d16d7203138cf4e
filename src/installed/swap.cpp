// The hand-over from the running application to the new one: the new app is staged beside the
// installed one while the old one runs, and a bash script written into a private folder swaps
// them once this process has ended, putting the old app back and starting it when a step fails.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "core/files.h"
#include "core/process.h"
#include "installed/installed.h"
#include "installed/installed_internal.h"

namespace tessaly::installed::internal {
namespace fs = std::filesystem;
namespace {

// mkdtemp of dir / prefix + six random characters (mode 0700).
core::Result<fs::path> MakeUniqueDir(const fs::path& dir, std::string_view prefix) {
  // mkdtemp overwrites the X's in place, hence a writable string that then holds the real name.
  std::string pattern = (dir / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return core::Fail(core::ErrnoError("create folder " + (dir / prefix).string() + "*", errno));
  }
  return fs::path(pattern);
}

// Moves fresh onto the empty folder staged (a rename when both are on one volume), else copies
// it there, links as links.
core::Status Stage(const fs::path& fresh, const fs::path& staged) {
  // rename() may replace a folder only if it is empty, which staged is, straight from mkdtemp.
  // After a rename nothing is left at fresh.
  if (::rename(fresh.c_str(), staged.c_str()) == 0) return {};
  if (errno != EXDEV) {
    return core::Fail(
        core::ErrnoError("stage " + fresh.string() + " as " + staged.string(), errno));
  }
  std::error_code ec;
  fs::copy(fresh, staged, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec)
    return core::Fail(
        core::ErrnoError("copy " + fresh.string() + " to " + staged.string(), ec.value()));
  // The copy goes into the folder mkdtemp made with mode 0700, and that mode stays; 0755 lets
  // other users reach the app. A renamed folder keeps the mode fresh had.
  if (::chmod(staged.c_str(), 0755) != 0) {
    return core::Fail(core::ErrnoError("chmod " + staged.string(), errno));
  }
  return {};
}

// Builds the script from values quoted once, in the assignments at its top; the commands below
// then use them as "$target" and the like. The relaunch arguments are quoted separately, straight
// into the relaunch function.
std::string ScriptText(const SwapFiles& f, const fs::path& target,
                       const std::vector<std::string>& args, const SwapOptions& o, pid_t pid) {
  const bool mac = o.platform == Platform::kDarwin;
  std::string quotedArgs;
  for (const std::string& a : args) quotedArgs += " " + ShellQuote(a);
  // open returns once it has asked for the launch, while the Linux binary would hold the script
  // up, so it runs in the background in its own session.
  const std::string relaunch =
      mac ? "  open -n \"$target\" --args" + quotedArgs + " || echo \"could not start $target\"\n"
          : "  setsid -- \"$target\"/tessaly" + quotedArgs + " </dev/null >>\"$log\" 2>&1 &\n";
  // With -T, mv takes the destination as the entry itself. Without it, a folder that turned up at
  // $target would get the staged app moved inside it. The mv of macOS has no such flag.
  const std::string mvFlags = mac ? "" : " -T";
  std::string s;
  s += "#!/bin/bash\n";
  s += "# Replaces the installed Tessaly with the staged new version once the running one ended.\n";
  s += "set -u\n";
  s += "pid=" + std::to_string(pid) + "\n";
  s += "target=" + ShellQuote(target.string()) + "\n";
  s += "staged=" + ShellQuote(f.staged.string()) + "\n";
  s += "holder=" + ShellQuote(f.backupHolder.string()) + "\n";
  // Nothing exists at this path yet, so the old app is renamed to "app" inside the empty holder.
  s += "backup=\"$holder\"/app\n";
  s += "log=" + ShellQuote(f.log.string()) + "\n";
  s += "exec </dev/null >>\"$log\" 2>&1\n";
  s += "relaunch() {\n" + relaunch + "}\n";
  // -e follows links and is false for a dangling one; -L catches that case.
  s += "present() { [ -e \"$1\" ] || [ -L \"$1\" ]; }\n";
  s += "fail() {\n";
  s += "  echo \"tessaly update: $1\"\n";
  // Restores only when the target is gone and the backup exists. If the first mv failed, the old
  // app is still in place and this is skipped; if the second failed, the backup goes back. When
  // something else has appeared at the target, it is left there and the backup stays in the
  // holder.
  s += "  if ! present \"$target\" && present \"$backup\"; then\n";
  s += "    mv" + mvFlags + " -- \"$backup\" \"$target\" || echo \"could not restore $target\"\n";
  s += "  fi\n";
  s += "  rm -rf -- \"$staged\"\n";
  // The holder is removed only once the backup is out of it, so an old app that could not be
  // restored stays on disk.
  s += "  present \"$backup\" || rmdir -- \"$holder\"\n";
  s += "  relaunch\n";
  s += "  exit 1\n";
  s += "}\n";
  // kill -0 sends no signal and only tests that the process exists. There is no time limit: the
  // swap waits as long as the process runs.
  s += "while kill -0 \"$pid\" 2>/dev/null; do sleep 0.2; done\n";
  // Checked before the first mv, so a missing staged app leaves the old one where it is.
  s += "present \"$staged\" || fail \"staged app $staged is missing\"\n";
  s +=
      "mv" + mvFlags + " -- \"$target\" \"$backup\" || fail \"could not move the old app aside\"\n";
  s += "present \"$target\" && fail \"$target reappeared\"\n";
  s += "mv" + mvFlags + " -- \"$staged\" \"$target\" || fail \"could not move the new app in\"\n";
  // The old app is deleted only after the new one is in place. A failure here is logged and the
  // relaunch still goes ahead.
  s += "rm -rf -- \"$holder\" || echo \"could not delete the old app in $holder\"\n";
  if (mac) s += "xattr -dr com.apple.quarantine \"$target\" 2>/dev/null || true\n";
  s += "relaunch\n";
  return s;
}

// Writes text as a new file (never an existing one or through a link), mode 0700.
core::Status WriteNewFile(const fs::path& path, std::string_view text) {
  core::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!fd.valid()) return core::Fail(core::ErrnoError("create " + path.string(), errno));
  if (auto s = core::WriteAll(fd.get(), text, path.string()); !s) return s;
  // Some write errors are reported only at close, and a script cut short must not be started.
  if (fd.Close() != 0) return core::Fail(core::ErrnoError("close " + path.string(), errno));
  return {};
}

// lstat does not follow links, so a link to a folder is refused too; renaming it would move the
// link and not the app.
bool IsFolderNotLink(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'. Empty
// text becomes '', which still counts as one argument.
std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

core::Result<SwapFiles> SwapAndRelaunchWith(const fs::path& running, const fs::path& fresh,
                                            const std::vector<std::string>& relaunchArgs,
                                            const SwapOptions& options, bool start) {
  // A path ending in a slash has an empty filename, and its parent_path() would be the app folder
  // itself, so staging would happen inside the app.
  if (!running.is_absolute() || running.filename().empty() || !IsFolderNotLink(running)) {
    return core::Fail("installed app " + running.string() + " is not a folder");
  }
  if (!IsFolderNotLink(fresh)) return core::Fail("new app " + fresh.string() + " is not a folder");
  std::string base = options.tempBase;
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
  }
  SwapFiles f;
  auto priv = MakeUniqueDir(base, "tessaly-swap-");
  if (!priv) return core::Fail(priv.error());
  f.privateDir = *priv;
  f.script = f.privateDir / "swap.sh";
  f.log = f.privateDir / "relaunch.log";

  // Removes what this call made; the installed app itself is never touched before the script.
  const auto undo = [&](core::Error e) -> core::Result<SwapFiles> {
    std::error_code ec;
    // The paths are set only after their folders were made, so an empty one means nothing to
    // remove. If Stage renamed fresh, this deletes the new app itself, and a retry needs it
    // unpacked again.
    if (!f.staged.empty()) fs::remove_all(f.staged, ec);
    if (!f.backupHolder.empty()) fs::remove(f.backupHolder, ec);
    fs::remove_all(f.privateDir, ec);
    return core::Fail(std::move(e));
  };
  const fs::path parent = running.parent_path();
  // Staging and backup folders sit beside the installed app so that the script's moves are renames
  // within one folder tree; any slow copy happens here, while the old app still runs.
  auto staged = MakeUniqueDir(parent, ".tessaly-staged-");
  if (!staged) return undo(staged.error());
  f.staged = *staged;
  if (auto s = Stage(fresh, f.staged); !s) return undo(s.error());
  auto holder = MakeUniqueDir(parent, ".tessaly-backup-");
  if (!holder) return undo(holder.error());
  f.backupHolder = *holder;

  const pid_t pid = options.waitPid != 0 ? options.waitPid : ::getpid();
  // ScriptText reads the staged, holder and log paths from f, so all of them must be set by now.
  if (auto s = WriteNewFile(f.script, ScriptText(f, running, relaunchArgs, options, pid)); !s) {
    return undo(s.error());
  }
  if (start) {
    if (auto s = core::StartDetached("/bin/bash", {f.script.string()}); !s) {
      return undo(s.error());
    }
  }
  // The private folder stays behind on success, since the script and its log live in it.
  return f;
}

}  // namespace tessaly::installed::internal
