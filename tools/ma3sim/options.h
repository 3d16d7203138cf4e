// Command-line options of ma3sim.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::ma3sim {

struct Options {
  std::string host = "127.0.0.1";
  int port = 8000;
  std::string address = "/cmd";
  std::string oscPrefix;                   // empty: none; else only /<prefix>... is processed
  std::vector<std::string> importPlugins;  // imported into the show at start
  std::string home;                        // empty: $HOME
  std::string show;                        // JSON show file; empty: demo or generated show
  std::optional<int> fixtures;
  std::optional<int> sequences;
  std::optional<int> cues;
  int answerDelayMs = 0;
  int pluginTimeoutMs = 10000;
  bool ignoreTriggers = false;
  bool exitOnStdinEof = false;
  bool help = false;
  bool printDemoShow = false;
};

// Parses argv[1..]; "--name value" and "--name=value" both work. Fails with a message that
// names the offending argument.
std::expected<Options, std::string> ParseOptions(const std::vector<std::string>& args);

extern const char* const kUsage;

}  // namespace tessaly::ma3sim
