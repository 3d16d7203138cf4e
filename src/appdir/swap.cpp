// The hand-over from the running application to the new one: the new app is staged beside the
// installed one while the old one runs, and a bash script written into a private folder swaps
// them once this process has ended (one atomic exchange through `tessaly --swap-exchange`, two
// renames where the file system has none), putting the old app back and starting it when a step
// fails. Each update first removes what killed earlier ones left beside the installed app.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "appdir/appdir.h"
#include "appdir/appdir_internal.h"
#include "core/executable.h"
#include "core/files.h"
#include "core/folder_lock.h"
#include "core/process.h"

namespace tessaly::appdir::internal {
namespace fs = std::filesystem;
namespace {

// mkdtemp of dir / prefix + six random characters (mode 0700).
core::Result<fs::path> MakeUniqueDir(const fs::path& dir, std::string_view prefix) {
  std::string pattern = (dir / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return core::Fail(core::ErrnoError("create folder " + (dir / prefix).string() + "*", errno));
  }
  return fs::path(pattern);
}

// Moves fresh onto the empty folder staged (a rename when both are on one volume), else copies
// it there, links as links.
core::Status Stage(const fs::path& fresh, const fs::path& staged) {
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
  if (::chmod(staged.c_str(), 0755) != 0) {
    return core::Fail(core::ErrnoError("chmod " + staged.string(), errno));
  }
  return {};
}

std::string ScriptText(const SwapFiles& f, const fs::path& target, const fs::path& exchanger,
                       const std::vector<std::string>& args, const SwapOptions& o, pid_t pid) {
  const bool mac = o.platform == Platform::kDarwin;
  std::string quotedArgs;
  for (const std::string& a : args) quotedArgs += " " + ShellQuote(a);
  const std::string relaunch =
      mac ? "  open -n \"$target\" --args" + quotedArgs + " || echo \"could not start $target\"\n"
          : "  setsid -- \"$target\"/tessaly" + quotedArgs + " </dev/null >>\"$log\" 2>&1 &\n";
  const std::string mvFlags = mac ? "" : " -T";
  std::string s;
  s += "#!/bin/bash\n";
  s += "# Replaces the installed Tessaly with the staged new version once the running one ended.\n";
  s += "set -u\n";
  s += "pid=" + std::to_string(pid) + "\n";
  s += "target=" + ShellQuote(target.string()) + "\n";
  s += "staged=" + ShellQuote(f.staged.string()) + "\n";
  s += "holder=" + ShellQuote(f.backupHolder.string()) + "\n";
  s += "backup=\"$holder\"/app\n";
  s += "exchanger=" + ShellQuote(exchanger.string()) + "\n";
  s += "log=" + ShellQuote(f.log.string()) + "\n";
  s += "exec </dev/null >>\"$log\" 2>&1\n";
  // First thing (SwapAndRelaunchWith waits for it): from now on this script keeps the next
  // update's clean-up away from the staged and backup folders, whenever the app ends.
  s += "echo $$ >>\"$holder\"/" + std::string(kOwnerName) + "\n";
  s += "relaunch() {\n" + relaunch + "}\n";
  s += "present() { [ -e \"$1\" ] || [ -L \"$1\" ]; }\n";
  s += "fail() {\n";
  s += "  echo \"tessaly update: $1\"\n";
  s += "  if ! present \"$target\" && present \"$backup\"; then\n";
  s += "    mv" + mvFlags + " -- \"$backup\" \"$target\" || echo \"could not restore $target\"\n";
  s += "  fi\n";
  s += "  rm -rf -- \"$staged\"\n";
  s += "  present \"$backup\" || rm -rf -- \"$holder\"\n";
  s += "  relaunch\n";
  s += "  exit 1\n";
  s += "}\n";
  s += "while kill -0 \"$pid\" 2>/dev/null; do sleep 0.2; done\n";
  s += "present \"$staged\" || fail \"staged app $staged is missing\"\n";
  // One atomic step: the new app at $target, the old one at $staged.
  s += "\"$exchanger\" " + std::string(kSwapExchangeFlag) + " \"$staged\" \"$target\"\n";
  s += "case $? in\n";
  s += "0) ;;\n";
  s += std::to_string(kExchangeUnsupportedExit) + ")\n";
  s += "  echo \"tessaly update: moving the old app aside and then the new one in instead\"\n";
  s += "  mv" + mvFlags +
       " -- \"$target\" \"$backup\" || fail \"could not move the old app aside\"\n";
  s += "  present \"$target\" && fail \"$target reappeared\"\n";
  s += "  mv" + mvFlags + " -- \"$staged\" \"$target\" || fail \"could not move the new app in\"\n";
  s += "  ;;\n";
  s += "*) fail \"could not exchange the old app for the new one\" ;;\n";
  s += "esac\n";
  s +=
      "rm -rf -- \"$staged\" \"$holder\" || echo \"could not delete the old app beside $target\"\n";
  if (mac) s += "xattr -dr com.apple.quarantine \"$target\" 2>/dev/null || true\n";
  s += "relaunch\n";
  return s;
}

// Writes text as a new file (never an existing one or through a link) with mode.
core::Status WriteNewFile(const fs::path& path, std::string_view text, mode_t mode) {
  core::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return core::Fail(core::ErrnoError("create " + path.string(), errno));
  if (auto s = core::WriteAll(fd.get(), text, path.string()); !s) return s;
  if (fd.Close() != 0) return core::Fail(core::ErrnoError("close " + path.string(), errno));
  return {};
}

bool IsFolderNotLink(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True when the owner file of the backup folder holder names a process that exists (one we may
// not signal counts too). A missing or unreadable file names none.
bool Owned(const fs::path& holder) {
  if (!IsFolderNotLink(holder)) return false;
  auto text = core::ReadFile((holder / kOwnerName).string());
  if (!text) return false;
  std::istringstream lines(*text);
  for (long long id = 0; lines >> id;) {
    if (id > 1 && id == static_cast<pid_t>(id) &&
        (::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM)) {
      return true;
    }
  }
  return false;
}

// Waits (at most 10 s) until the owner file names a second process: the script, which adds
// itself first thing. The process it waits for may end as soon as this returns, and the pair is
// then still owned.
void WaitForSecondOwner(const fs::path& owner) {
  for (int i = 0; i < 1000; ++i) {
    auto text = core::ReadFile(owner.string());
    if (text && std::count(text->begin(), text->end(), '\n') >= 2) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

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

std::vector<fs::path> RemoveLeftovers(const fs::path& parent) {
  std::vector<fs::path> removed;
  std::error_code ec;
  std::vector<fs::path> ours;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if ((name.starts_with(kStagedPrefix) || name.starts_with(kBackupPrefix)) &&
        IsFolderNotLink(it->path())) {
      ours.push_back(it->path());
    }
  }
  for (const fs::path& p : ours) {
    const std::string name = p.filename().string();
    const std::string suffix = name.starts_with(kStagedPrefix)
                                   ? name.substr(std::string_view(kStagedPrefix).size())
                                   : name.substr(std::string_view(kBackupPrefix).size());
    if (Owned(parent / (kBackupPrefix + suffix))) continue;
    fs::remove_all(p, ec);
    if (!ec) removed.push_back(p);
  }
  return removed;
}

core::Result<SwapFiles> SwapAndRelaunchWith(const fs::path& running, const fs::path& fresh,
                                            const std::vector<std::string>& relaunchArgs,
                                            const SwapOptions& options, bool start) {
  if (!running.is_absolute() || running.filename().empty() || !IsFolderNotLink(running)) {
    return core::Fail("installed app " + running.string() + " is not a folder");
  }
  if (!IsFolderNotLink(fresh)) return core::Fail("new app " + fresh.string() + " is not a folder");
  fs::path exchanger = options.exchanger;
  if (exchanger.empty()) {
    auto self = core::ExecutablePath();
    if (!self) return core::Fail(self.error());
    exchanger = *self;
  }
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
    if (!f.staged.empty()) fs::remove_all(f.staged, ec);
    if (!f.backupHolder.empty()) fs::remove_all(f.backupHolder, ec);
    fs::remove_all(f.privateDir, ec);
    return core::Fail(std::move(e));
  };
  const fs::path parent = running.parent_path();
  // Held while this call runs: another update's clean-up cannot take this update's folders for
  // leftovers before the owner file names their owner.
  auto lock = core::FolderLock::Take(parent.string(), {});
  if (!lock) return undo(lock.error());
  RemoveLeftovers(parent);
  auto holder = MakeUniqueDir(parent, kBackupPrefix);
  if (!holder) return undo(holder.error());
  f.backupHolder = *holder;
  const pid_t pid = options.waitPid != 0 ? options.waitPid : ::getpid();
  if (auto s = WriteNewFile(f.backupHolder / kOwnerName, std::to_string(pid) + "\n", 0600); !s) {
    return undo(s.error());
  }
  const std::string suffix =
      f.backupHolder.filename().string().substr(std::string_view(kBackupPrefix).size());
  const fs::path staged = parent / (kStagedPrefix + suffix);
  if (::mkdir(staged.c_str(), 0700) != 0) {
    return undo(core::ErrnoError("create folder " + staged.string(), errno));
  }
  f.staged = staged;
  if (auto s = Stage(fresh, f.staged); !s) return undo(s.error());

  if (auto s = WriteNewFile(f.script, ScriptText(f, running, exchanger, relaunchArgs, options, pid),
                            0700);
      !s) {
    return undo(s.error());
  }
  if (start) {
    if (auto s = core::StartDetached("/bin/bash", {f.script.string()}); !s) {
      return undo(s.error());
    }
    WaitForSecondOwner(f.backupHolder / kOwnerName);
  }
  return f;
}

}  // namespace tessaly::appdir::internal

namespace tessaly::appdir {

int RunSwapExchange(const std::vector<std::string>& args, std::ostream& err) {
  const std::string who = std::string("tessaly ") + kSwapExchangeFlag + ": ";
  if (args.size() != 2 || args[0].empty() || args[1].empty()) {
    err << who << "needs two paths" << std::endl;
    return 2;
  }
  bool unsupported = false;
  if (auto s = internal::ExchangePaths(args[0], args[1], unsupported); !s) {
    err << who << s.error().Message() << std::endl;
    return unsupported ? internal::kExchangeUnsupportedExit : 1;
  }
  return 0;
}

}  // namespace tessaly::appdir
