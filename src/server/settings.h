// The MCP server's settings: every MA3_* variable the server reads, loaded once at start and
// handed to the parts that use them (the sender, the bridge, the write pipeline and its guard).
//
// Every value follows one rule (core/env.h): unset, empty and "null" (a form's emptied field)
// mean the default. A value that cannot be used as given is named in problems, with what is done
// instead; the server logs them at start and the setup status repeats them. Two settings are not
// here: MA3_SHARED_DIR, which paths::SharedDir owns for every role, and the read-only lock, which
// the guard reads at each write so that a running server follows it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/env.h"
#include "osc/osc.h"
#include "readback/bridge.h"
#include "safety/safety.h"

namespace tessaly::server {

struct ServerSettings {
  osc::Config osc;                                  // MA3_OSC_HOST, MA3_OSC_PORT, MA3_OSC_ADDRESS
  std::string trigger = readback::kDefaultTrigger;  // MA3_PLUGIN_TRIGGER
  readback::Options readback;                       // MA3_READBACK_POLL_MS, MA3_READBACK_WATCH
  std::chrono::milliseconds batchDelay{0};          // MA3_BATCH_DELAY_MS: pause between batch lines
  safety::ReadOnlySetting readOnly;                 // MA3_READ_ONLY
  // One sentence per value that cannot be used as given, naming the variable and its value and
  // saying what is done instead; empty when every value is used.
  std::vector<std::string> problems;
};

// The settings as env gives them (the environment in the server, a table in tests).
ServerSettings LoadSettings(const core::Lookup& env = core::Getenv);

}  // namespace tessaly::server
