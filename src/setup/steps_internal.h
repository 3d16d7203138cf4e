// The pieces of the setup checklist that steps.cpp is built from, for its tests and benchmarks.
#pragma once

#include <string_view>

#include "setup/steps.h"

namespace tessaly::setup {

// First rule that applies: not registered; no start time (zero) → registered; started before
// the entry was written → registered; otherwise loaded.
ClaudeState claudeStateFor(bool registered, Time startedAt, Time writtenAt);

// Loaded, both versions known, and different.
bool versionMismatch(ClaudeState state, std::string_view version, std::string_view running);

bool claudeReady(const Snapshot& s);
// State and detail shared by the console steps (ID and title left to the caller).
Step ma3Step(const Snapshot& s, std::string_view doneText, std::string_view todoText);
Step stepCopyPlugin(const Snapshot& s);
Step stepOSC(const Snapshot& s);
Step stepPlugin(const Snapshot& s);
Step stepConnected(const Snapshot& s);
Step stepRegisterClaude(const Snapshot& s);
Step stepRestartClaude(const Snapshot& s);

}  // namespace tessaly::setup
