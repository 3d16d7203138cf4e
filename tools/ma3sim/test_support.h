// Helpers shared by the simulator's tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "show_load.h"
#include "syntax.h"
#include "xml_export.h"

namespace tessaly::ma3sim::testing {

// The small show of testdata/small_show.json: fids 1-5 dimmers, 11-13 spots (Dimmer, Pan,
// Tilt) on channels 6-8; sequences 1 (cues 1, 2, 3) and 2; macros 1 and 2; executors 201,
// 2.1 and 203 (whose sequence 9 does not exist).
inline std::unique_ptr<Show> SmallShow() {
  auto show = LoadShowFile(std::filesystem::path(MA3SIM_TESTDATA) / "small_show.json");
  EXPECT_TRUE(show.has_value()) << (show ? "" : show.error());
  return show ? std::move(*show) : std::make_unique<Show>();
}

// Everything a command can change, as text: the object tree, selection, programmer, selected
// sequence and destination.
inline std::string Snapshot(const Show& show) {
  std::ostringstream out;
  out << ExportXML(show, show.Root()) << "\nselection:";
  for (int s : show.Selection()) out << ' ' << s;
  out << "\nfresh: " << show.selectionFresh << "\nprogrammer:";
  for (const auto& [sub, attrs] : show.programmer) {
    for (const auto& [a, v] : attrs) out << ' ' << sub << '.' << a << '=' << v;
  }
  out << "\nselected: " << show.selectedSequence << "\ndestination: " << show.destination
      << "\npage: " << show.currentPage;
  return out.str();
}

// The FIDs of the selection, in order.
inline std::vector<double> SelectedFIDs(const Show& show) {
  std::vector<double> out;
  for (int s : show.Selection()) out.push_back(std::get<double>(*show.Subfixture(s)->Find("FID")));
  return out;
}

// The single object an address names, or nullptr.
inline Object* Obj(const Show& show, std::string_view addr) {
  auto objs = ResolveText(show, addr);
  return objs && objs->size() == 1 ? objs->front() : nullptr;
}

inline std::string Prop(const Show& show, std::string_view addr, std::string_view prop) {
  Object* o = Obj(show, addr);
  if (o == nullptr) return "<no object>";
  const Value* v = o->Find(prop);
  return v ? ValueText(*v) : "<absent>";
}

// The programmer value of a fixture (by FID) and attribute, or -1 when not active.
inline double Prog(const Show& show, double fid, std::string_view attr) {
  auto subs = show.ByFID(fid, fid);
  if (subs.empty()) return -2;
  auto f = show.programmer.find(subs.front());
  if (f == show.programmer.end()) return -1;
  auto a = f->second.find(show.AttributeIndex(attr));
  return a == f->second.end() ? -1 : a->second;
}

// A fresh temporary folder, removed with its content at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ma3sim-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// text with every occurrence of from replaced by to.
inline std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

inline void WriteAll(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace tessaly::ma3sim::testing
