// The simulated console as a whole: a show, its command line, the plugin library and the Lua
// host, with every executed line written to a log sink. Single-threaded.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "lua_host.h"
#include "plugin_library.h"
#include "show.h"

namespace tessaly::ma3sim {

struct SimOptions {
  std::filesystem::path home;   // the plugin library lies under it
  int answerDelayMs = 0;        // pause before each plugin run
  bool ignoreTriggers = false;  // Plugin commands are logged and skipped
  std::chrono::milliseconds pluginTimeLimit{10000};
  // Polled during the answer delay; true ends the delay early and skips the run.
  std::function<bool()> stopRequested;
};

class Simulator {
 public:
  // log receives whole lines without a line feed.
  Simulator(std::unique_ptr<Show> show, SimOptions opts, std::function<void(std::string_view)> log);

  // Executes one command line and logs "[ma3sim] <line> -> <feedback>", followed by the
  // lines run on the console's behalf (macro lines, cue commands, plugin Cmd calls) and the
  // plugin's output, in the order they happened.
  Feedback Execute(std::string_view line);

  Show& show() { return *show_; }
  PluginLibrary& library() { return library_; }

  // Imports the named plugin from the library into the show (what Import Plugin "<name>"
  // does): the show keeps this copy until the next import or NewShow.
  Feedback ImportPlugin(std::string_view name);

 private:
  Feedback RunPlugin(std::string_view name);
  void Log(std::string_view text);

  std::unique_ptr<Show> show_;
  SimOptions opts_;
  std::function<void(std::string_view)> log_;
  PluginLibrary library_;
  Console console_;
  LuaHost host_;
  bool pluginRunning_ = false;
  std::vector<std::string> pending_;  // log lines that follow the current top-level line
};

// The text with control characters written as \n, \r, \t or \xNN, so it fits on one line.
std::string OneLine(std::string_view s);

}  // namespace tessaly::ma3sim
