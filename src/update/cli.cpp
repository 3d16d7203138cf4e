#include "update/cli.h"

#include <sys/types.h>

#include <charconv>

#include "installed/installed.h"
#include "update/child.h"
#include "update/identity.h"
#include "update/update.h"

namespace tessaly::update {
namespace {

struct Options {
  bool json = false;
  pid_t waitPid = 0;
};

// The options of a role; `--wait-pid` only where allowWait. Errors name the option.
core::Result<Options> Parse(const std::vector<std::string>& args, bool allowWait) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--json") {
      o.json = true;
    } else if (allowWait && args[i] == "--wait-pid") {
      if (i + 1 == args.size()) return core::Fail("--wait-pid needs a process id");
      const std::string& text = args[++i];
      long pid = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
      if (ec != std::errc() || end != text.data() + text.size() || pid <= 1 ||
          pid != static_cast<pid_t>(pid)) {
        return core::Fail("--wait-pid: not a process id: " + text);
      }
      o.waitPid = static_cast<pid_t>(pid);
    } else {
      return core::Fail("unknown option " + args[i]);
    }
  }
  return o;
}

struct Checked {
  core::Result<std::optional<Update>> result;
  ChildReport report;
};

Checked CheckNow() {
  Checked c{Check(RunningVersion()), {}};
  ChildReport& r = c.report;
  r.running = std::string(RunningVersion());
  r.location = installed::InstallLocationText();
  if (c.result && c.result->has_value()) {
    r.version = (*c.result)->version;
    r.bundled = IsBundled();
  }
  r.status = StatusLine(c.result, r.running, r.bundled, r.location);
  return c;
}

int BadOption(const core::Error& e, std::string_view role, std::ostream& err) {
  err << "tessaly " << role << ": " << e.Message() << "\n";
  return 2;
}

}  // namespace

int RunCheckUpdate(const std::vector<std::string>& options, std::ostream& out, std::ostream& err) {
  auto o = Parse(options, false);
  if (!o) return BadOption(o.error(), "--check-update", err);
  Checked c = CheckNow();
  if (!o->json) {
    out << c.report.status << std::endl;
  } else if (c.result) {
    out << EncodeChildReport(c.report) << std::endl;
  } else {
    out << EncodeChildFailure(c.result.error().Message(), c.report.status) << std::endl;
  }
  return c.result ? 0 : 1;
}

int RunUpdate(const std::vector<std::string>& options, std::ostream& out, std::ostream& err) {
  auto o = Parse(options, true);
  if (!o) return BadOption(o.error(), "--update", err);
  Checked c = CheckNow();
  ChildReport& r = c.report;
  const auto fail = [&](const std::string& message, const std::string& said) {
    if (o->json) {
      out << EncodeChildFailure(message, said) << std::endl;
    } else {
      out << said << std::endl;
    }
    return 1;
  };
  if (!c.result) return fail(c.result.error().Message(), r.status);
  if (!o->json) out << r.status << std::endl;
  if (r.version && r.bundled) {
    const Update& update = **c.result;
    // The application's form starts the new version as the application; the command line's
    // form says what the new version is.
    const std::vector<std::string> relaunch =
        o->waitPid != 0 ? std::vector<std::string>{} : std::vector<std::string>{"--check-update"};
    if (auto ok = Apply(update, relaunch, o->waitPid); !ok) {
      const std::string said = "Update failed: " + ok.error().Message();
      if (o->json) return fail(ok.error().Message(), said);
      out << said << std::endl;
      return 1;
    }
    auto target = installed::BundlePath();
    r.installing = update.version;
    r.target = target ? target->string() : std::string("the installed app");
    if (!o->json) {
      out << "Installing version " << update.version << ": it replaces " << r.target
          << " and starts once " << (o->waitPid != 0 ? "the application" : "this process")
          << " has ended." << std::endl;
    }
  }
  if (o->json) out << EncodeChildReport(r) << std::endl;
  return 0;
}

}  // namespace tessaly::update
