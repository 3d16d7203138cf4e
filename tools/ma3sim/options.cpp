/*
 * Turns the argument list into an Options, or into a message for the first error met. Each turn of
 * the loop splits off an inline value, then a chain of name tests passes the matching field to a
 * small lambda that reads, checks and stores the value. The lambdas report through the shared ok,
 * which is tested once at the end of the turn. A repeated option overwrites the earlier value,
 * except --import-plugin, which collects them. Rules that involve several options are checked
 * after the loop, so the order of arguments does not matter to them.
 */
#include "options.h"

#include <charconv>

namespace tessaly::ma3sim {

// The defaults quoted here are held elsewhere, most in Options and the generator's 100, 10 and 10
// in main.cpp, so they have to be changed together.
const char* const kUsage =
    "usage: ma3sim [options]\n"
    "  A grandMA3 console simulator: executes command lines received over OSC against an\n"
    "  in-memory show and runs the console plugin installed under --home.\n"
    "\n"
    "  --host HOST             address to listen on (default 127.0.0.1)\n"
    "  --port PORT             UDP port (default 8000; 0 picks a free port)\n"
    "  --address PATH          OSC address of the command input (default /cmd)\n"
    "  --osc-prefix NAME       the OSC line's prefix: only messages to /NAME/... are\n"
    "                          processed (commands go to /NAME/cmd), others are dropped\n"
    "  --home DIR              home folder holding MALightingTechnology/gma3_library\n"
    "                          (default $HOME)\n"
    "  --import-plugin NAME    import the library's plugin NAME into the show at start\n"
    "                          (repeatable; without it Plugin \"NAME\" finds no plugin until\n"
    "                          Import Plugin \"NAME\" is executed)\n"
    "  --show FILE             load the show from a JSON file (see README.md)\n"
    "  --fixtures N            generate a show with N fixtures (default 100 when generating)\n"
    "  --sequences N           ... with N sequences (default 10 when generating)\n"
    "  --cues N                ... with N cues per sequence (default 10 when generating)\n"
    "  --answer-delay-ms MS    wait MS before each plugin run\n"
    "  --ignore-triggers       log Plugin commands but do not run plugins\n"
    "  --plugin-timeout-ms MS  stop a plugin run after MS (default 10000)\n"
    "  --exit-on-stdin-eof     stop when standard input ends\n"
    "  --print-demo-show       print the built-in demo show as JSON and exit\n"
    "  --help                  show this text\n"
    "\n"
    "  Lines typed on standard input are executed like lines received over OSC.\n"
    "  Without --show or a generator option the built-in demo show is loaded.\n";

namespace {

// The whole text must be a number: "80a" stops at the "a" and fails the pointer test. Empty text,
// a leading plus sign and values too large for int are refused as well.
std::expected<int, std::string> Int(const std::string& name, const std::string& v, int min) {
  int out = 0;
  auto res = std::from_chars(v.data(), v.data() + v.size(), out);
  if (res.ec != std::errc() || res.ptr != v.data() + v.size() || out < min) {
    return std::unexpected(name + ": expected a whole number >= " + std::to_string(min) +
                           ", got \"" + v + "\"");
  }
  return out;
}

}  // namespace

std::expected<Options, std::string> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    // Only the first equals sign separates, so "--home=/a=b" gives the value "/a=b". "--home="
    // gives an empty value, which is not the same as a missing one.
    if (size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    auto flag = [&](bool& target) -> std::expected<void, std::string> {
      if (inlineValue) return std::unexpected(name + " takes no value");
      target = true;
      return {};
    };
    // Taking the next argument advances i, so the loop does not read it again as an option. It is
    // taken even when it starts with dashes: "--home --help" sets home to "--help".
    auto value = [&]() -> std::expected<std::string, std::string> {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) return std::unexpected(name + " needs a value");
      return args[++i];
    };
    std::expected<void, std::string> ok;
    auto text = [&](std::string& target) {
      auto v = value();
      if (!v) {
        ok = std::unexpected(v.error());
      } else {
        target = *v;
      }
    };
    // Generic because targets are both int and std::optional<int>. Storing into an optional marks
    // the option as given, even for 0. On an error the target keeps its old value.
    auto number = [&](auto& target, int min) {
      auto v = value();
      if (!v) {
        ok = std::unexpected(v.error());
        return;
      }
      auto n = Int(name, *v, min);
      if (!n) {
        ok = std::unexpected(n.error());
      } else {
        target = *n;
      }
    };
    if (name == "--host") {
      text(o.host);
    } else if (name == "--port") {
      number(o.port, 0);
      // Testing ok first keeps the message of a failed parse from being replaced.
      if (ok && o.port > 65535) ok = std::unexpected("--port: must be at most 65535");
    } else if (name == "--address") {
      text(o.address);
      // main.cpp builds the full address by joining "/", the prefix and this path, so the path
      // must bring its own leading slash.
      if (ok && (o.address.empty() || o.address[0] != '/')) {
        ok = std::unexpected("--address: must start with /");
      }
    } else if (name == "--osc-prefix") {
      text(o.oscPrefix);
      // An empty prefix means that none is set, so giving one explicitly would silently turn the
      // filter off.
      if (ok && (o.oscPrefix.empty() || o.oscPrefix.find('/') != std::string::npos)) {
        ok = std::unexpected("--osc-prefix: a name without /, not empty");
      }
    } else if (name == "--import-plugin") {
      std::string plugin;
      text(plugin);
      if (ok && plugin.empty()) ok = std::unexpected("--import-plugin: a plugin name, not empty");
      if (ok) o.importPlugins.push_back(plugin);
    } else if (name == "--home") {
      text(o.home);
    } else if (name == "--show") {
      text(o.show);
    } else if (name == "--fixtures") {
      number(o.fixtures, 0);
    } else if (name == "--sequences") {
      number(o.sequences, 0);
    } else if (name == "--cues") {
      number(o.cues, 0);
    } else if (name == "--answer-delay-ms") {
      number(o.answerDelayMs, 0);
    } else if (name == "--plugin-timeout-ms") {
      number(o.pluginTimeoutMs, 1);
    } else if (name == "--ignore-triggers") {
      ok = flag(o.ignoreTriggers);
    } else if (name == "--exit-on-stdin-eof") {
      ok = flag(o.exitOnStdinEof);
    } else if (name == "--print-demo-show") {
      ok = flag(o.printDemoShow);
    } else if (name == "--help" || name == "-h") {
      // Parsing goes on after this, so a bad argument later in the list still ends in an error
      // instead of the help text.
      o.help = true;
    } else {
      // No value has been consumed on this path, so args[i] is still the argument as typed,
      // including any inline value.
      return std::unexpected("unknown option \"" + args[i] + "\"");
    }
    if (!ok) return std::unexpected(ok.error());
  }
  // The optionals are tested for presence, not value, so "--show f --cues 0" is refused too.
  if (!o.show.empty() && (o.fixtures || o.sequences || o.cues)) {
    return std::unexpected("--show cannot be combined with --fixtures, --sequences or --cues");
  }
  return o;
}

}  // namespace tessaly::ma3sim
