// Role dispatch: the first flag names the role; no flag starts the menu-bar application. `--help`
// and `--version` print to standard output and exit 0. A role with options (the updater's) gets
// every argument after its flag and judges them itself; otherwise an argument that is not one of
// the flags prints the usage to standard error and exits 2, before any role starts.
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/executable.h"
#include "core/log.h"
#include "core/stdio.h"
#include "plugin/plugin.h"
#include "safety/readonly_lock.h"
#include "server/serve.h"
#include "setup/install.h"
#include "setup/setup_cli.h"
#include "version.h"

#ifdef TESSALY_HAVE_APP
#include <filesystem>

#include "app/module.h"
#include "core/library.h"
#include "setup/claude.h"
#endif
#ifdef TESSALY_HAVE_UPDATE
#include "appdir/appdir.h"
#include "update/cli.h"
#include "update/identity.h"
#endif

namespace {

using namespace tessaly;

struct Role {
  std::string_view flag;
  std::string_view help;
  int (*run)();
  // Set for a role that takes options: run with the arguments after the flag instead of run.
  int (*runWith)(const std::vector<std::string>& options) = nullptr;
};

std::string VersionText() {
#ifdef TESSALY_HAVE_UPDATE
  return std::string(update::RunningVersion());
#else
  return kVersion;
#endif
}

#ifdef TESSALY_HAVE_APP
// The menu-bar application lives in a module beside this executable (app/module.h), loaded by its
// absolute path only, never through the loader's search path or the current folder. When it
// cannot be loaded: a message naming the path and the loader's cause, and exit status 1.
int RunMenuBarApp(int argc, char** argv) {
  auto self = core::ExecutablePath();
  if (!self || !std::filesystem::path(*self).is_absolute()) {
    core::LogLine(
        "tessaly: cannot start the menu-bar application: this executable's folder is "
        "unknown (" +
        (self ? *self : self.error().Message()) + ")");
    return 1;
  }
  const std::string path = (std::filesystem::path(*self).parent_path() / app::kModuleFile).string();
  auto library = core::SharedLibrary::Open(path);
  if (!library) {
    core::LogLine("tessaly: cannot load the menu-bar application from " + path + ": " +
                  library.error().Message());
    return 1;
  }
  TessalyAppMain entry = nullptr;
  library->Resolve(entry, app::kModuleEntry);
  if (entry == nullptr) {
    core::LogLine("tessaly: " + path +
                  " is not the menu-bar application this executable runs: " + library->Missing());
    return 1;
  }
  // Never unloaded: the toolkit's exit handlers run after main returns.
  library->Keep();
  const std::string version = VersionText();
  const TessalyAppHost host{.argc = argc, .argv = argv, .version = version.c_str()};
  return entry(&host);
}
#else
// A build without the application (TESSALY_APP off, as in the MCP Bundle).
int RunMenuBarApp(int, char**) {
  core::LogLine(
      "tessaly: this build has no menu-bar application; run with --mcp or --install-plugin");
  return 1;
}
#endif

int PrintUsage(std::ostream& out);

constexpr Role kRoles[] = {
    {"--mcp", "serve MCP on standard input and output (how Claude Desktop starts it)",
     [] {
       server::ServeExit exit = server::RunServer();
       if (exit.handlersRunning) std::_Exit(exit.status);  // they may be waiting on the console
       return exit.status;
     }},
    {"--install-plugin", "copy the plugin into the console's plugin library",
     [] { return setup::RunInstaller(plugin::Script(), plugin::Descriptor(), std::cerr); }},
    {"--setup-status", "print the setup checklist: what is done, what needs you",
     [] { return setup::RunSetupStatus(std::cout, kVersion, plugin::Script()); }},
    {"--read-only", "switch the read-only lock every server obeys (on|off|status)", nullptr,
     [](const std::vector<std::string>& options) {
       return safety::RunReadOnly(options, std::cout, std::cerr);
     }},
    {"--register-claude", "add the Tessaly entry to Claude Desktop's configuration",
     [] { return setup::RunRegisterClaude(std::cout, std::cerr); }},
    {"--unregister-claude", "remove the Tessaly entry from Claude Desktop's configuration",
     [] { return setup::RunUnregisterClaude(std::cout, std::cerr); }},
#ifdef TESSALY_HAVE_UPDATE
    {"--check-update", "say whether a newer version is available ([--json])", nullptr,
     [](const std::vector<std::string>& options) {
       return update::RunCheckUpdate(options, std::cout, std::cerr);
     }},
    {"--update",
     "install a newer version, if there is one, and restart it ([--wait-pid <pid>] [--json])",
     nullptr,
     [](const std::vector<std::string>& options) {
       return update::RunUpdate(options, std::cout, std::cerr);
     }},
#endif
    {"--version", "print the version",
     [] {
       std::cout << "tessaly " << VersionText() << '\n';
       return 0;
     }},
    {"--help", "print this help", [] { return PrintUsage(std::cout); }},
};

int PrintUsage(std::ostream& out) {
  out << "usage: tessaly [flag]\n"
         "  (no flag)            the menu-bar application\n";
  for (const Role& role : kRoles) {
    out << "  " << role.flag << std::string(21 - role.flag.size(), ' ') << role.help << '\n';
  }
  return 0;
}

const Role* FindRole(std::string_view flag) {
  for (const Role& role : kRoles) {
    if (flag == role.flag) return &role;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  core::BinaryStdio();
#ifdef TESSALY_HAVE_UPDATE
  // The update's replacement script exchanges the installed app and the new one through this.
  if (argc > 1 && std::string_view(argv[1]) == appdir::kSwapExchangeFlag) {
    return appdir::RunSwapExchange(std::vector<std::string>(argv + 2, argv + argc), std::cerr);
  }
#endif
  if (const Role* role = argc > 1 ? FindRole(argv[1]) : nullptr; role && role->runWith) {
    return role->runWith(std::vector<std::string>(argv + 2, argv + argc));
  }
#ifndef TESSALY_HAVE_UPDATE
  // The updater's flags, in a build without it (Windows, macOS, the MCP Bundle's server).
  for (int i = 1; i < argc; ++i) {
    if (const std::string_view arg = argv[i]; arg == "--update" || arg == "--check-update") {
      std::cerr << "tessaly: " << arg
                << ": updates are not available in this build; download the new release and "
                   "install it over this one\n";
      return 1;
    }
  }
#endif
  for (int i = 1; i < argc; ++i) {
    if (FindRole(argv[i]) == nullptr) {
      std::cerr << "tessaly: unknown argument " << argv[i] << "\n";
      PrintUsage(std::cerr);
      return 2;
    }
  }
  if (argc == 1) return RunMenuBarApp(argc, argv);
  return FindRole(argv[1])->run();
}
