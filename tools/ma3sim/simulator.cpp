/*
 * Joins a show, a command console, a plugin library and a Lua host into one simulated console. A
 * command line goes through Execute to the console, which calls back through hooks to run or
 * import plugins and to log the lines it runs itself; a running plugin's output and Cmd calls come
 * back through the host's callbacks. Everything that happens inside a top-level line collects in
 * pending_. Execute logs the top-level line first and the collected lines after it, because its
 * feedback is known only once all of them have run.
 */
#include "simulator.h"

#include <cstdio>
#include <thread>

namespace tessaly::ma3sim {

std::string OneLine(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass
    // the < 0x20 test; as unsigned values they are copied unchanged, so UTF-8 text survives.
    auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      // Two hex digits hold any control byte, so 0x1b becomes the four characters \x1b plus the
      // terminator.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

// Members are set in declaration order, so show_ and opts_ are ready when library_, console_ and
// host_ read them, while the parameters are already moved from. The callbacks capture this and use
// pending_, which is declared last, so they may run only after construction and the object must
// stay at its address.
Simulator::Simulator(std::unique_ptr<Show> show, SimOptions opts,
                     std::function<void(std::string_view)> log)
    : show_(std::move(show)),
      opts_(std::move(opts)),
      log_(std::move(log)),
      library_(opts_.home),
      console_(
          *show_,
          ConsoleHooks{[this](std::string_view name) { return RunPlugin(name); },
                       [this](std::string_view name) { return ImportPlugin(name); },
                       [this] {
                         // The place is reserved before the line runs, so whatever the line
                         // triggers is logged below it.
                         pending_.emplace_back();
                         return pending_.size() - 1;
                       },
                       [this](size_t slot, std::string_view line, const Feedback& fb, int depth) {
                         if (slot < pending_.size()) {
                           pending_[slot] = std::string(static_cast<size_t>(depth) * 2, ' ') +
                                            "> " + OneLine(line) + " -> " + OneLine(fb.Text());
                         }
                       }}),
      host_(*show_, LuaHostOptions{[this](std::string_view kind, std::string_view text) {
                                     // Each output line becomes its own entry. A trailing line
                                     // feed adds no empty one: for "a\n" start reaches 2, the
                                     // size, and the loop ends. Empty text still gives one entry.
                                     size_t start = 0;
                                     do {
                                       size_t nl = text.find('\n', start);
                                       if (nl == std::string_view::npos) nl = text.size();
                                       pending_.push_back("  " + std::string(kind) + ": " +
                                                          OneLine(text.substr(start, nl - start)));
                                       start = nl + 1;
                                     } while (start < text.size());
                                   },
                                   [this](std::string_view line) {
                                     pending_.emplace_back();
                                     // An index is kept, not a reference, because the nested
                                     // Execute may append to pending_ and reallocate it.
                                     size_t slot = pending_.size() - 1;
                                     Feedback fb = console_.Execute(line);
                                     pending_[slot] =
                                         "  > " + OneLine(line) + " -> " + OneLine(fb.Text());
                                     return fb;
                                   },
                                   opts_.pluginTimeLimit}) {}

void Simulator::Log(std::string_view text) {
  if (log_) log_("[ma3sim] " + std::string(text));
}

Feedback Simulator::Execute(std::string_view line) {
  // Nested lines call console_.Execute directly; coming through here again would clear what the
  // outer line has collected.
  pending_.clear();
  Feedback fb = console_.Execute(line);
  Log(OneLine(line) + " -> " + OneLine(fb.Text()));
  for (const std::string& p : pending_) Log(p);
  pending_.clear();
  return fb;
}

Feedback Simulator::RunPlugin(std::string_view name) {
  // Answered before the name is looked up, so an unknown plugin also reports ok in this mode.
  if (opts_.ignoreTriggers) return Feedback::Ok("ignored: --ignore-triggers");
  if (pluginRunning_)
    return Feedback::Err("Plugin \"" + std::string(name) + "\" is already running");
  // The show's own copy, taken at import; an exact name first, then ignoring case.
  const ImportedPlugin* component = nullptr;
  if (auto it = show_->plugins.find(std::string(name)); it != show_->plugins.end()) {
    component = &it->second;
  } else {
    for (const auto& [n, p] : show_->plugins) {
      if (EqualsFold(n, name)) component = &p;
    }
  }
  if (component == nullptr) {
    return Feedback::Err("Plugin \"" + std::string(name) +
                         "\" does not exist in the Plugins pool (import it from the library)");
  }
  // The run may re-import or drop the plugin through Cmd: it runs from its own copy.
  ImportedPlugin copy = *component;
  component = &copy;
  if (opts_.answerDelayMs > 0) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(opts_.answerDelayMs);
    // Sleeps in slices of at most 20 ms so that stopRequested is polled throughout a long delay. A
    // stop returns before pluginRunning_ is set.
    while (std::chrono::steady_clock::now() < until) {
      if (opts_.stopRequested && opts_.stopRequested()) return Feedback::Err("stopped");
      auto left = until - std::chrono::steady_clock::now();
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
    }
  }
  pluginRunning_ = true;
  Feedback fb = host_.Run(component->fileName, component->text);
  pluginRunning_ = false;
  // fb.text is used instead of Text(), which would put a second "Error: " into the message.
  if (!fb.ok) return Feedback::Err("Plugin \"" + std::string(name) + "\": " + fb.text);
  return Feedback::Ok("Plugin \"" + std::string(name) + "\" ran");
}

Feedback Simulator::ImportPlugin(std::string_view name) {
  // Reading comes first, so a failed import leaves the show's existing copy in place.
  auto component = library_.Read(name);
  if (!component) return Feedback::Err(component.error());
  // An import replaces a plugin of the same name, whatever case it was imported with.
  std::erase_if(show_->plugins, [&](const auto& p) { return EqualsFold(p.first, name); });
  show_->plugins[std::string(name)] = ImportedPlugin{component->fileName, component->text};
  return Feedback::Ok("Plugin \"" + std::string(name) + "\" imported from " + component->fileName);
}

}  // namespace tessaly::ma3sim
