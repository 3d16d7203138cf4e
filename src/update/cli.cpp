#include "update/cli.h"

#include "installed/installed.h"
#include "update/identity.h"
#include "update/update.h"

namespace tessaly::update {
namespace {

struct Checked {
  core::Result<std::optional<Update>> result;
  bool bundled = false;
};

Checked CheckAndReport(std::ostream& out) {
  Checked c{Check(RunningVersion()), false};
  c.bundled = c.result && c.result->has_value() && IsBundled();
  out << StatusLine(c.result, RunningVersion(), c.bundled, installed::InstallLocationText())
      << std::endl;
  return c;
}

}  // namespace

int RunCheckUpdate(std::ostream& out) { return CheckAndReport(out).result ? 0 : 1; }

int RunUpdate(std::ostream& out) {
  Checked c = CheckAndReport(out);
  if (!c.result) return 1;
  if (!c.result->has_value() || !c.bundled) return 0;
  const Update& update = **c.result;
  if (auto ok = Apply(update, {"--check-update"}); !ok) {
    out << "Update failed: " << ok.error().Message() << std::endl;
    return 1;
  }
  auto target = installed::BundlePath();
  out << "Installing version " << update.version << ": it replaces "
      << (target ? target->string() : std::string("the installed app"))
      << " and starts once this process has ended." << std::endl;
  return 0;
}

}  // namespace tessaly::update
