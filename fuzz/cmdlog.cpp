// The command log's ReadAll over arbitrary file bytes.
//
// Invariants: reading never fails on content that fits (no line over MaxLineBytes); the entries
// read, written again with EncodeEntry, read back equal, field by field.
#include "cmdlog/cmdlog.h"

#include <fstream>
#include <string>

#include "fuzz_support.h"

using namespace tessaly;

namespace {

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  fuzz::Check(static_cast<bool>(f), "write the log file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = cmdlog::Path(fuzz::TempDir().string());
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  writeFile(path, bytes);
  const cmdlog::ReadResult first = cmdlog::ReadAll(path);
  if (size < cmdlog::MaxLineBytes) {
    fuzz::Check(!first.err, "a file of short lines reads without error");
  }

  std::string again;
  for (const cmdlog::Entry& e : first.entries) again += cmdlog::EncodeEntry(e) + "\n";
  writeFile(path, again);
  const cmdlog::ReadResult second = cmdlog::ReadAll(path);
  fuzz::Check(!second.err, "encoded entries read without error");
  fuzz::Check(second.entries.size() == first.entries.size(), "every encoded entry reads back");
  for (size_t i = 0; i < first.entries.size(); ++i) {
    const cmdlog::Entry& a = first.entries[i];
    const cmdlog::Entry& b = second.entries[i];
    fuzz::Check(a.Kind == b.Kind, "kind survives encoding");
    fuzz::Check(a.Command == b.Command, "command survives encoding");
    fuzz::Check(a.Success == b.Success, "success survives encoding");
    fuzz::Check(a.Error == b.Error, "error survives encoding");
    fuzz::Check(a.Time == b.Time, "time survives encoding");
  }
  return 0;
}
