/*
 * Runs a program through RunProcess and folds a failed start or an unsuccessful end into one
 * error, dropping the collected output on success.
 */
#include "core/process.h"

namespace tessaly::core {
namespace {

// Skips leading blank lines and indentation: "\n  bad\nmore" gives "bad". Text of only blanks
// gives an empty string.
std::string firstLine(const std::string& text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  size_t end = text.find_first_of("\r\n", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

core::Status RunCommand(const std::string& program, const std::vector<std::string>& args) {
  auto res = RunProcess(program, args);
  if (!res) return core::Fail(res.error());
  if (res->Success()) return {};
  std::string msg = program + ": ";
  // The signal is tested first because exitStatus is still -1 when one ended the program.
  msg += res->signal != 0 ? "killed by signal " + std::to_string(res->signal)
                          : "exit status " + std::to_string(res->exitStatus);
  if (std::string line = firstLine(res->err); !line.empty()) msg += ": " + line;
  return core::Fail(std::move(msg));
}

}  // namespace tessaly::core
