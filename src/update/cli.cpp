/*
 * Runs the check and install roles of the command line and turns their outcome into printed text
 * or one JSON object, plus an exit status. Both roles parse their options first, then share
 * CheckNow, which pairs the raw result of the check with a report ready to encode. The raw result
 * decides between success and failure and supplies the update to install; the report supplies the
 * status that is printed. RunUpdate adds the install step and fills in the report's last two
 * fields after Apply has succeeded.
 */
#include "update/cli.h"

#include <sys/types.h>

#include <charconv>
#include <cstdio>

#include "appdir/appdir.h"
#include "core/utf8.h"
#include "update/child.h"
#include "update/identity.h"
#include "update/update.h"

namespace tessaly::update {
namespace {

struct Options {
  bool json = false;
  // 0 stands for no --wait-pid, which is unambiguous because Parse refuses ids below 2.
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
      // from_chars takes no leading space or plus sign and stops at the first character that is no
      // digit, so "12x" parses as 12 with end short of the text's end and is refused below.
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
      // Casting there and back catches a number too big for pid_t: with 32 bits, 4294967298 would
      // become 2 and name another process.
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
  r.location = appdir::InstallLocationText();
  r.bundled = IsBundled();
  if (c.result && c.result->has_value()) r.version = (*c.result)->version;
  r.status = TerminalSafe(StatusLine(c.result, r.running, r.bundled, r.location));
  return c;
}

// The message of a failure, as the roles print it.
std::string Said(const core::Error& e) { return TerminalSafe(e.Message()); }

int BadOption(const core::Error& e, std::string_view role, std::ostream& err) {
  err << "tessaly " << role << ": " << e.Message() << "\n";
  return 2;
}

}  // namespace

std::string TerminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char buf[16];
  for (size_t i = 0; i < text.size();) {
    char32_t r = 0;
    const size_t n = core::DecodeRune(text, i, &r);
    const auto byte = static_cast<unsigned char>(text[i]);
    // A genuine U+FFFD takes three bytes, so kRuneError with a length of 1 marks invalid UTF-8. An
    // ASCII byte is judged by its value alone.
    if (byte < 0x80 ? (byte >= 0x20 && byte != 0x7f)
                    : (!(r == core::kRuneError && n == 1) && core::IsPrint(r))) {
      out.append(text.substr(i, n));
    } else if (byte < 0x80 || n == 1) {
      // One byte is escaped and one byte consumed, so the encoded surrogate ed a0 80 comes out as
      // three escapes and decoding resumes at the next byte.
      std::snprintf(buf, sizeof buf, "\\x%02x", byte);
      out += buf;
    } else {
      std::snprintf(buf, sizeof buf, r > 0xFFFF ? "\\U%08x" : "\\u%04x", static_cast<unsigned>(r));
      out += buf;
    }
    i += n;
  }
  return out;
}

int RunCheckUpdate(const std::vector<std::string>& options, std::ostream& out, std::ostream& err) {
  auto o = Parse(options, false);
  if (!o) return BadOption(o.error(), "--check-update", err);
  Checked c = CheckNow();
  if (!o->json) {
    out << c.report.status << std::endl;
  } else if (c.result) {
    out << EncodeChildReport(c.report) << std::endl;
  } else {
    out << EncodeChildFailure(Said(c.result.error()), c.report.status) << std::endl;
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
  if (!c.result) return fail(Said(c.result.error()), r.status);
  // In JSON mode nothing is written yet, because the output is a single object and Apply may still
  // fail.
  if (!o->json) out << r.status << std::endl;
  // A newer version found by a copy outside the installed app ends as a completed check: the
  // status is reported and the exit status is 0.
  if (r.version && r.bundled) {
    const Update& update = **c.result;
    // The application's form starts the new version as the application; the command line's
    // form says what the new version is.
    const std::vector<std::string> relaunch =
        o->waitPid != 0 ? std::vector<std::string>{} : std::vector<std::string>{"--check-update"};
    if (auto ok = Apply(update, relaunch, o->waitPid); !ok) {
      const std::string said = "Update failed: " + Said(ok.error());
      if (o->json) return fail(Said(ok.error()), said);
      out << said << std::endl;
      return 1;
    }
    auto target = appdir::BundlePath();
    r.installing = update.version;
    r.target = TerminalSafe(target ? target->string() : std::string("the installed app"));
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
