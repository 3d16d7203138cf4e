/*
 * Builds one ServerSettings from what the env lookup returns, variable by variable. A value that
 * cannot be used does not stop the loading: a fallback takes its place and the remaining variables
 * are still read.
 */
#include "server/settings.h"

#include "core/integer.h"
#include "core/text.h"

namespace tessaly::server {

namespace {

// A decimal whole number of at least min, and nothing else.
std::optional<int64_t> wholeSetting(const std::string& v, int64_t min) {
  // The bound is inclusive: "0" passes with min 0 and fails with min 1.
  const std::optional<int64_t> n = core::ParseInt(v, {.plus = false});
  if (!n || *n < min) return std::nullopt;
  return n;
}

}  // namespace

ServerSettings LoadSettings(const core::Lookup& env) {
  ServerSettings s;
  s.osc = osc::LoadConfig(env);
  if (!s.osc.Problem.empty()) {
    s.problems.push_back("invalid setting, nothing is sent to the console: " + s.osc.Problem);
  }

  if (std::string t = core::SettingText(env("MA3_PLUGIN_TRIGGER")); !t.empty()) {
    s.trigger = std::move(t);
  }

  if (std::string v = core::SettingText(env("MA3_READBACK_POLL_MS")); !v.empty()) {
    // Two readings of one text: pollInterval gives the number to use, wholeSetting only decides
    // whether to report it. "15ms" polls every 15 ms and is still reported. pollMs must be set
    // first, because the message quotes it.
    s.readback.pollMs = readback::pollInterval(v);
    if (!wholeSetting(v, 1)) {
      s.problems.push_back("MA3_READBACK_POLL_MS is " + core::Quote(v) +
                           ", not a whole number of milliseconds above 0; polling every " +
                           std::to_string(s.readback.pollMs) + " ms (non-fatal)");
    }
  }

  const std::string watch = env("MA3_READBACK_WATCH");
  switch (core::ParseSwitch(watch)) {
    case core::Switch::kOff:
      s.readback.watch = false;
      break;
    case core::Switch::kNotUnderstood:
      s.problems.push_back("MA3_READBACK_WATCH is " + core::Quote(watch) +
                           "; only 0, false, no or off turn the file-change watcher off, so it "
                           "stays on (non-fatal)");
      break;
    case core::Switch::kUnset:
    case core::Switch::kOn:
      break;
  }

  if (std::string v = core::SettingText(env("MA3_BATCH_DELAY_MS")); !v.empty()) {
    // Zero is valid here, unlike for the poll interval. A refused value leaves batchDelay at its
    // initial 0.
    if (std::optional<int64_t> ms = wholeSetting(v, 0)) {
      s.batchDelay = std::chrono::milliseconds(*ms);
    } else {
      s.problems.push_back("MA3_BATCH_DELAY_MS is " + core::Quote(v) +
                           ", not a whole number of milliseconds; no pause between command lines "
                           "(non-fatal)");
    }
  }

  // Text that is not understood is kept in readOnly.notUnderstood, not added to problems.
  s.readOnly = safety::ParseReadOnly(env("MA3_READ_ONLY"));
  return s;
}

}  // namespace tessaly::server
