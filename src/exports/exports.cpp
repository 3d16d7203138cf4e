#include "exports/exports.h"

#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/files.h"
#include "core/integer.h"
#include "core/json.h"
#include "core/sys.h"
#include "core/text.h"
#include "exports/exportfs.h"
#include "exports/grepfilter.h"
#include "paths/paths.h"
#include "readback/bridge.h"
#include "reports/table.h"

namespace tessaly::exports {

namespace {

constexpr char kNotAPath[] = "filename must be a file in the exports folder, not a path";

bool slugByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal integer with an optional sign, and nothing else.
bool parseDecimal(std::string_view s, int64_t* out) {
  const std::optional<int64_t> n = core::ParseInt(s);
  if (n) *out = *n;
  return n.has_value();
}

// Reads fd to its end, handing each piece to take; take returns false to stop early.
template <typename Take>
core::Status readPieces(int fd, const std::string& path, Take take) {
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Fail(core::ErrnoError("read " + path, errno));
    }
    if (n == 0 || !take(std::string_view(buf.data(), static_cast<size_t>(n)))) return {};
  }
}

}  // namespace

std::string exportsDir() { return paths::ExportsDir(); }

std::string slug(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool inRun = false;
  for (char c : s) {
    if (slugByte(c)) {
      out += c;
      inRun = false;
    } else if (!inRun) {
      out += '_';
      inRun = true;
    }
  }
  size_t first = out.find_first_not_of('_');
  if (first == std::string::npos) return "object";
  size_t last = out.find_last_not_of('_');
  return out.substr(first, last - first + 1);
}

bool isBareName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

core::Status writeExport(const std::string& name, std::string_view content) {
  const std::string dir = exportsDir();
  if (core::Status st = paths::MakeDir(dir); !st) return st;
  // A hidden temporary name: a listing under way never shows a half-written file.
  return core::WriteFileAtomic(core::JoinPath(dir, name), content,
                               {.mode = 0644, .tempPrefix = ".tessaly-"});
}

namespace {

// A row range as written: the first line, and the last line or none for "to the end".
struct rowSpec {
  std::string_view text;  // trimmed
  int64_t first = 1;
  std::optional<int64_t> last;
};

core::Result<rowSpec> parseRowSpec(std::string_view rows) {
  rowSpec r;
  r.text = trimBlanks(rows);
  size_t dash = r.text.find('-');
  std::string_view firstText = trimBlanks(r.text.substr(0, dash));
  bool ok = firstText.empty() || parseDecimal(firstText, &r.first);
  if (dash == std::string_view::npos) {
    r.last = r.first;
  } else if (std::string_view lastText = trimBlanks(r.text.substr(dash + 1)); !lastText.empty()) {
    int64_t last = 0;
    ok = ok && parseDecimal(lastText, &last);
    r.last = last;
  }
  if (!ok)
    return core::Fail("rows: " + core::Quote(r.text) + " is not a line range like \"11-60\"");
  return r;
}

core::Result<std::pair<int64_t, int64_t>> clampRows(const rowSpec& r, int64_t lines) {
  const int64_t last = std::min(r.last.value_or(lines), lines);
  const int64_t first = std::max<int64_t>(r.first, 1);
  if (last < first) {
    return core::Fail("rows: " + core::Quote(r.text) + " selects nothing (the file has " +
                      std::to_string(lines) + " lines)");
  }
  return std::make_pair(first, last);
}

// Whether a pattern means the same when searched across many lines in multi-line mode as when
// matched line by line: true unless it could hold text anchors or its own flag groups.
bool scansAcrossLines(std::string_view pattern) {
  return pattern.find("\\A") == std::string_view::npos &&
         pattern.find("\\z") == std::string_view::npos &&
         pattern.find("(?") == std::string_view::npos;
}

// Walks the lines of a text in order, given as regions of whole lines (a region is split at
// each LF; the line after its last LF ends the region), writing the numbered listing of the
// lines in the range that match the pattern until the byte budget is reached, and counting
// every line and every match in the range.
//
// With a pattern that allows it, lines are not matched one by one. When the pattern requires
// a literal (see LineFilter), a byte scan for it finds the next candidate line; otherwise a
// multi-line search over the region does. The candidate is then checked on its own (unless
// the literal alone decides). A line that matches on its own holds the literal, and also
// holds a match of the multi-line search (anchors and word boundaries mean the same at a
// line's ends there), so no matching line is skipped.
class sliceWalker {
 public:
  sliceWalker(int64_t first, int64_t last, const RE2* line, const RE2* scan,
              const LineFilter* filter, int64_t budget)
      : first_(first),
        last_(last),
        line_(line),
        scan_(scan),
        filter_(filter),
        decided_(filter != nullptr && filter->Decides()),
        budget_(budget) {}

  void Region(std::string_view r) {
    size_t pos = 0;
    for (;;) {
      if (n_ + 1 < first_) {  // before the range: count lines up to its start
        size_t nl = r.find('\n', pos);
        ++n_;
        if (nl == std::string_view::npos) return;
        pos = nl + 1;
        continue;
      }
      if (n_ + 1 > last_ || (line_ == nullptr && stopped_)) return countRest(r, pos);
      if (filter_ != nullptr) {
        const size_t at = filter_->Find(r, pos);
        if (at == std::string_view::npos) return countRest(r, pos);
        // The literal holds no line feed: it lies within the line that holds its start.
        size_t lineStart = pos;
        if (at > pos) {
          const size_t nl = r.rfind('\n', at - 1);
          if (nl != std::string_view::npos && nl >= pos) lineStart = nl + 1;
        }
        n_ += static_cast<int64_t>(countLineFeeds(r.substr(pos, lineStart - pos)));
        pos = lineStart;
        if (n_ + 1 > last_) return countRest(r, pos);
      } else if (scan_ != nullptr) {
        re2::StringPiece m;
        if (!scan_->Match(r, pos, r.size(), RE2::UNANCHORED, &m, 1)) return countRest(r, pos);
        const size_t at = static_cast<size_t>(m.data() - r.data());
        // Skip the lines before the one holding the candidate's start; a match starting at an
        // LF is taken as a candidate for the line that LF ends.
        size_t lineStart = pos;
        if (at > pos) {
          size_t nl = r.rfind('\n', at - 1);
          if (nl != std::string_view::npos && nl >= pos) lineStart = nl + 1;
        }
        n_ += static_cast<int64_t>(countLineFeeds(r.substr(pos, lineStart - pos)));
        pos = lineStart;
        if (n_ + 1 > last_) return countRest(r, pos);
      }
      size_t end = r.find('\n', pos);
      if (end == std::string_view::npos) end = r.size();
      take(++n_, r.substr(pos, end - pos));
      if (end == r.size()) return;
      pos = end + 1;
    }
  }

  int64_t lines() const { return n_; }
  int64_t matches() const { return matches_; }
  bool stopped() const { return stopped_; }
  const std::string& listing() const { return listing_; }

 private:
  void countRest(std::string_view r, size_t pos) {
    n_ += static_cast<int64_t>(countLineFeeds(r.substr(pos))) + 1;
  }

  void take(int64_t n, std::string_view text) {
    if (line_ != nullptr && !decided_ && !RE2::PartialMatch(text, *line_)) return;
    ++matches_;
    if (stopped_) return;
    if (static_cast<int64_t>(listing_.size()) >= budget_) {
      stopped_ = true;
      return;
    }
    std::string number = std::to_string(n);
    if (number.size() < 6) listing_.append(6 - number.size(), ' ');
    listing_ += number;
    listing_ += "  ";
    listing_ += text;
    listing_ += '\n';
  }

  const int64_t first_;
  const int64_t last_;
  const RE2* line_;
  const RE2* scan_;
  const LineFilter* filter_;  // when set, used instead of scan_
  const bool decided_;        // whether a line the filter finds surely matches
  const int64_t budget_;
  int64_t n_ = 0;
  int64_t matches_ = 0;
  bool stopped_ = false;
  std::string listing_;
};

// One slice request: the range and pattern checked, then the text walked region by region.
class slice {
 public:
  slice(std::string_view name, std::string_view rows, std::string_view pattern, int64_t budget)
      : name_(name), pattern_(pattern), budget_(budget), rows_(rowSpec{}) {
    if (!rows.empty()) rows_ = parseRowSpec(rows);
    if (!pattern.empty()) {
      RE2::Options opts;
      opts.set_log_errors(false);
      line_ = std::make_unique<RE2>("(?i)" + std::string(pattern), opts);
      if (line_->ok()) filter_ = LineFilter::For(pattern);
      if (line_->ok() && !filter_ && scansAcrossLines(pattern)) {
        scan_ = std::make_unique<RE2>("(?im)" + std::string(pattern), opts);
        if (!scan_->ok()) scan_.reset();
      }
    }
    const bool walk = rows_.has_value() && (line_ == nullptr || line_->ok());
    // Without a usable range or pattern only the lines are counted, for the error message.
    walker_.emplace(walk ? rows_->first : INT64_MAX, walk ? rows_->last.value_or(INT64_MAX) : 0,
                    walk ? line_.get() : nullptr, walk ? scan_.get() : nullptr,
                    walk && filter_ ? &*filter_ : nullptr, budget);
  }

  // The walker points into this slice.
  slice(const slice&) = delete;
  slice& operator=(const slice&) = delete;

  // Errors that are known before reading: a range that is not a range.
  std::optional<core::Error> early() const {
    if (!rows_) return rows_.error();
    return std::nullopt;
  }

  sliceWalker& walker() { return *walker_; }

  core::Result<std::string> finish(int64_t size) const {
    if (!rows_) return core::Fail(rows_.error());
    const int64_t lines = walker_->lines();
    core::Result<std::pair<int64_t, int64_t>> range = clampRows(*rows_, lines);
    if (!range) return core::Fail(range.error());
    if (line_ != nullptr && !line_->ok()) return core::Fail("grep: " + line_->error());

    std::string out = std::string(name_) + " — " + std::to_string(lines) + " line" +
                      reports::plural(lines) + ", " + std::to_string(size) + " bytes\n";
    const std::string span = std::to_string(range->first) + "–" + std::to_string(range->second);
    if (line_ != nullptr) {
      out += "Lines " + span + " matching " + core::Quote(pattern_) + ": " +
             std::to_string(walker_->matches()) + "\n\n";
    } else {
      out += "Lines " + span + " of " + std::to_string(lines) + "\n\n";
    }
    if (walker_->matches() == 0) return out + "(no matching lines)";
    out += walker_->listing();
    if (walker_->stopped()) {
      out += "\n…stopped at maxBytes (" + std::to_string(budget_) +
             "). Narrow with rows or grep, or raise maxBytes.";
    }
    return out;
  }

 private:
  std::string_view name_;
  std::string_view pattern_;
  int64_t budget_;
  core::Result<rowSpec> rows_;
  std::unique_ptr<RE2> line_;
  std::unique_ptr<RE2> scan_;
  std::optional<LineFilter> filter_;
  std::optional<sliceWalker> walker_;
};

// The number of bytes of the file before the line feeds at its very end.
core::Result<int64_t> bodyLength(int fd, const std::string& path, int64_t size) {
  char buf[4096];
  int64_t end = size;
  while (end > 0) {
    const int64_t from = std::max<int64_t>(0, end - static_cast<int64_t>(sizeof buf));
    ssize_t n = ::pread(fd, buf, static_cast<size_t>(end - from), from);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Fail(core::ErrnoError("read " + path, errno));
    }
    if (n == 0) return end;  // the file shrank; what is left is read as it comes
    for (ssize_t i = n; i > 0; --i) {
      if (buf[i - 1] != '\n') return from + i;
    }
    end = from;
  }
  return 0;
}

}  // namespace

core::Result<std::pair<int64_t, int64_t>> parseRowRange(std::string_view rows, int64_t lines) {
  core::Result<rowSpec> r = parseRowSpec(rows);
  if (!r) return std::unexpected(r.error());
  return clampRows(*r, lines);
}

core::Result<std::string> sliceExport(std::string_view name, std::string_view content,
                                      std::string_view rows, std::string_view pattern,
                                      int64_t budget) {
  slice s(name, rows, pattern, budget);
  if (std::optional<core::Error> err = s.early()) return core::Fail(std::move(*err));
  std::string_view body = content;
  while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  s.walker().Region(body);
  return s.finish(static_cast<int64_t>(content.size()));
}

core::Result<std::string> readExport(const std::string& filename, const std::string& rows,
                                     const std::string& pattern, int64_t budget) {
  if (!isBareName(filename)) return core::Fail(std::string(kNotAPath) + ".");
  std::string path;
  OpenedInfo st;
  core::Result<core::UniqueFd> fd = openExport(filename, &st, &path);
  if (!fd) return core::Fail(std::move(fd.error()));

  slice s(filename, rows, pattern, budget);
  if (std::optional<core::Error> err = s.early()) return core::Fail(std::move(*err));
  core::Result<int64_t> bodyLen = bodyLength(fd->get(), path, st.size);
  if (!bodyLen) return core::Fail(std::move(bodyLen.error()));

  // Whole lines go to the walker region by region; a line cut by the end of the buffer moves
  // to its front and waits for the rest (the buffer grows for a line longer than itself).
  std::vector<char> buf(1 << 20);
  size_t held = 0;
  int64_t left = *bodyLen;
  for (;;) {
    if (held == buf.size()) buf.resize(buf.size() * 2);
    const size_t want =
        static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size() - held)));
    ssize_t n = want == 0 ? 0 : ::read(fd->get(), buf.data() + held, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Fail(core::ErrnoError("read " + path, errno));
    }
    held += static_cast<size_t>(n);
    left -= n;
    std::string_view data(buf.data(), held);
    if (n == 0 || left == 0) {
      s.walker().Region(data);
      break;
    }
    size_t nl = data.rfind('\n');
    if (nl == std::string_view::npos) continue;
    s.walker().Region(data.substr(0, nl));
    held -= nl + 1;
    std::memmove(buf.data(), buf.data() + nl + 1, held);
  }
  return s.finish(st.size);
}

namespace {

// Opens the file name of the exports folder and hands its bytes to feed in pieces until feed
// returns false (it needs no more) or the file ends.
template <typename Feed>
core::Result<OpenedInfo> feedExport(const std::string& name, Feed feed) {
  if (!isBareName(name)) return core::Fail(kNotAPath);
  std::string path;
  OpenedInfo st;
  core::Result<core::UniqueFd> fd = openExport(name, &st, &path);
  if (!fd) return std::unexpected(fd.error());
  core::Status read = readPieces(fd->get(), path, feed);
  if (!read) return std::unexpected(read.error());
  return st;
}

// The checks of readExportXML before the file is read.
core::Status checkXMLName(const std::string& name) {
  if (name.empty()) return core::Fail("filename is required");
  if (!isBareName(name)) return core::Fail(kNotAPath);
  return {};
}

// "parsing <name>: <message>" around a reader's failure to find any element.
core::Error parsingError(const std::string& name, const core::Error& err) {
  return WrapAs(err, "parsing " + name + ": " + err.Message());
}

}  // namespace

core::Result<XMLFile> loadXML(const std::string& name) {
  xmltree::Parser parser;
  // Once the tokenizer stops, the rest of the file cannot change the tree.
  core::Result<OpenedInfo> st =
      feedExport(name, [&](std::string_view p) { return parser.Feed(p); });
  if (!st) return std::unexpected(st.error());
  return XMLFile{parser.Finish(), st->size, st->stamp};
}

core::Result<XMLInventoryFile> loadXMLInventory(const std::string& name) {
  xmltree::InventoryReader reader;
  core::Result<OpenedInfo> st =
      feedExport(name, [&](std::string_view p) { return reader.Feed(p); });
  if (!st) return std::unexpected(st.error());
  return XMLInventoryFile{reader.Finish(), st->size, st->stamp};
}

core::Result<xmltree::Tree> readExportXML(const std::string& name) {
  if (core::Status ok = checkXMLName(name); !ok) return core::Fail(std::move(ok.error()));
  core::Result<XMLFile> file = loadXML(name);
  if (!file) return std::unexpected(file.error());
  if (!file->tree) return core::Fail(parsingError(name, file->tree.error()));
  return std::move(*file->tree);
}

core::Result<xmltree::DocumentInventory> readExportInventory(const std::string& name) {
  if (core::Status ok = checkXMLName(name); !ok) return core::Fail(std::move(ok.error()));
  core::Result<XMLInventoryFile> file = loadXMLInventory(name);
  if (!file) return std::unexpected(file.error());
  if (!file->inventory) return core::Fail(parsingError(name, file->inventory.error()));
  return std::move(*file->inventory);
}

std::string xmlInventory(std::string_view name, const xmltree::DocumentInventory& inventory) {
  std::string out = std::string(name) + " contains (root: " + inventory.Root + "):\n";
  for (const xmltree::ElementCount& e : inventory.Counts) {
    out += "- " + e.Name;
    if (e.Count != 1) out += " ×" + std::to_string(e.Count);
    out += "\n";
  }
  out +=
      "\nTabulate a repeated element with ma3_report(kind=\"xml\", element=…), or drill into one "
      "with ma3_read_xml_file(path=…).";
  return out;
}

std::string xmlInventory(std::string_view name, const xmltree::Node& root) {
  return xmlInventory(
      name, xmltree::DocumentInventory{std::string(root.Name()), xmltree::Inventory(root)});
}

reports::XMLTableData flattenXML(std::string_view name, std::string_view element,
                                 const xmltree::Node& root) {
  std::vector<const xmltree::Node*> found = xmltree::FindAll(root, element);
  reports::XMLTableData d{std::string(element), std::string(name), xmltree::AttrNames(found), {}};
  d.Records.reserve(found.size());
  for (const xmltree::Node* n : found) {
    std::map<std::string, std::string> record;
    for (const xmltree::Attribute& a : n->Attrs()) record.emplace(a.Name(), a.Value());
    d.Records.push_back(std::move(record));
  }
  return d;
}

namespace {

void newline(std::string& out, size_t depth) {
  out += '\n';
  out.append(2 * depth, ' ');
}

// Writes what EncodeJSON(Map(node), indent 2, HTML escapes) writes, member by member, and
// returns as soon as out is longer than limit.
void encodeMap(std::string& out, const xmltree::Node& node, size_t depth, size_t limit) {
  struct Member {
    std::string_view key;
    const xmltree::Attribute* attr = nullptr;    // an attribute's value
    std::vector<const xmltree::Node*> children;  // or a child group
    bool text = false;                           // or the element's own text
  };
  std::vector<Member> members;
  for (const xmltree::Attribute& a : node.Attrs()) members.push_back({a.Name(), &a, {}, false});
  if (!node.Text().empty()) members.push_back({"#text", nullptr, {}, true});
  // Child groups by exact name, in order of first appearance; a group replaces an attribute
  // of the same name.
  std::unordered_map<std::string_view, size_t> group;
  for (const xmltree::Node& c : node.Children()) {
    auto [it, fresh] = group.try_emplace(c.Name(), members.size());
    if (fresh) members.push_back({c.Name(), nullptr, {}, false});
    members[it->second].children.push_back(&c);
  }
  std::erase_if(members,
                [&](const Member& m) { return m.attr != nullptr && group.contains(m.key); });
  std::sort(members.begin(), members.end(),
            [](const Member& a, const Member& b) { return a.key < b.key; });

  if (members.empty()) {
    out += "{}";
    return;
  }
  out += '{';
  for (size_t i = 0; i < members.size(); ++i) {
    if (out.size() > limit) return;
    const Member& m = members[i];
    if (i > 0) out += ',';
    newline(out, depth + 1);
    core::AppendJSONString(out, m.key, true);
    out += ": ";
    if (m.attr != nullptr) {
      core::AppendJSONString(out, m.attr->Value(), true);
    } else if (m.text) {
      core::AppendJSONString(out, node.Text(), true);
    } else if (m.children.size() == 1) {
      encodeMap(out, *m.children[0], depth + 1, limit);
    } else {
      out += '[';
      for (size_t k = 0; k < m.children.size(); ++k) {
        if (out.size() > limit) return;
        if (k > 0) out += ',';
        newline(out, depth + 2);
        encodeMap(out, *m.children[k], depth + 2, limit);
      }
      if (out.size() > limit) return;
      newline(out, depth + 1);
      out += ']';
    }
  }
  // A nested member may have stopped early: nothing may follow its cut text.
  if (out.size() > limit) return;
  newline(out, depth);
  out += '}';
}

}  // namespace

std::string mapJSON(const xmltree::Node& node, size_t limit) {
  std::string out;
  encodeMap(out, node, 0, limit);
  return out;
}

core::Result<std::string> readXMLFile(const std::string& filename, const std::string& path,
                                      int64_t budget) {
  if (path.empty()) {
    core::Result<xmltree::DocumentInventory> inv = readExportInventory(filename);
    if (!inv) return core::Fail(std::move(inv.error()));
    return xmlInventory(filename, *inv);
  }
  if (core::Status ok = checkXMLName(filename); !ok) return core::Fail(std::move(ok.error()));
  xmltree::PathReader reader(path);
  // Reading ends as soon as the subtree is whole or the path is known not to lead anywhere.
  core::Result<OpenedInfo> st =
      feedExport(filename, [&](std::string_view p) { return reader.Feed(p); });
  if (!st) return core::Fail(std::move(st.error()));
  core::Result<xmltree::Tree> subtree = reader.Finish();
  if (!subtree) {
    if (!reader.RootFound()) return core::Fail(parsingError(filename, subtree.error()));
    return core::Fail(std::move(subtree.error()));
  }
  const xmltree::Node* node = &subtree->Root();

  const size_t limit = budget < 0 ? 0 : static_cast<size_t>(budget);
  std::string json = mapJSON(*node, limit);
  std::string heading = core::JoinPath(exportsDir(), filename) + " → " + path;
  if (json.size() > limit) {
    json.resize(limit);
    json += "\n…[truncated]";
    heading +=
        " (truncated at " + std::to_string(limit) + " bytes — narrow the path, or raise maxBytes)";
  }
  return heading + ":\n\n" + json;
}

core::Result<Exported> exportObject(readback::Query& query, const std::string& address,
                                    const std::string& filename) {
  if (!filename.empty() && !isBareName(filename)) return core::Fail(kNotAPath);
  // The console writes the file: a name with a character it forbids in file names never reaches it.
  if (filename.find_first_of("\\\"$*?^|/:<>`") != std::string::npos) {
    return core::Fail(
        "filename must not contain any of \\ \" $ * ? ^ | / : < > `, which the console "
        "does not take in a file name (got " +
        core::Quote(filename) + ")");
  }
  const std::string name = filename.empty() ? slug(address) + ".xml" : filename;

  const std::string dir = exportsDir();
  if (core::Status st = core::MkdirAll(dir, 0755); !st) return core::Fail(std::move(st.error()));
  const std::string path = core::JoinPath(dir, name);
  core::Result<ExportEntry> before = statExport(name);
  if (!before) return core::Fail(std::move(before.error()));
  if (before->kind == ExportEntry::kLink) {
    return core::Fail(path +
                      " is a symbolic link: not exporting through it. Remove the link or give "
                      "another filename.");
  }
  if (before->kind == ExportEntry::kOther) {
    return core::Fail(path +
                      " exists and is not a plain file: not exporting to it. Remove it or give "
                      "another filename.");
  }

  core::Result<nlohmann::json> data = readback::AskData(query, "export_object", {address, name});
  if (!data) return core::Fail(std::move(data.error()));
  if (!data->is_object() || data->value("exported", nlohmann::json()) != nlohmann::json(true)) {
    return core::Fail("MA3 reported export failure for " + core::Quote(address) +
                      " (Export returned false).");
  }

  core::Result<XMLInventoryFile> file = loadXMLInventory(name);
  if (!file) return core::Fail(std::move(file.error()));
  if (before->kind == ExportEntry::kRegular && file->stamp == before->stamp) {
    return core::Fail("MA3 reported exporting " + core::Quote(address) + " to " + path +
                      ", but that file is unchanged since before this call: the export did not "
                      "write it. The older file there is left as it was.");
  }
  if (!file->inventory) {
    return core::Fail("Exported " + core::Quote(address) + " -> " + path +
                      ", but it did not parse as XML: " + file->inventory.error().Message());
  }
  return Exported{name, path, file->size, std::move(*file->inventory)};
}

core::Result<ExportEntry> statExport(const std::string& name) {
  if (!isBareName(name)) return core::Fail(kNotAPath);
  return statEntry(core::JoinPath(exportsDir(), name));
}

}  // namespace tessaly::exports
