#include "server/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "core/json.h"
#include "core/text.h"

namespace tessaly::server {

using nlohmann::json;

namespace {

// Tabs become blanks and line feeds the two characters \n, so a cell never breaks its row.
std::string sanitize(std::string s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\t') {
      out.push_back(' ');
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string compactJSON(const json& v) {
  return core::EncodeJSON(v, {.indent = 0, .escapeHTML = true});
}

std::string cell(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return {};
    case json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return core::FormatPlainNumber(v.get<double>());
    case json::value_t::string: {
      const std::string& s = v.get_ref<const std::string&>();
      if (s.find_first_of("\t\n") == std::string::npos) return s;
      return sanitize(s);
    }
    default:
      return sanitize(compactJSON(v));
  }
}

bool allObjects(const json& list) {
  return std::all_of(list.begin(), list.end(), [](const json& e) { return e.is_object(); });
}

std::string scalarLine(const json& obj, const std::string& listMember) {
  std::string out;
  for (const auto& [name, value] : obj.items()) {  // members come in byte order
    if (name == listMember) continue;
    if (!out.empty()) out.push_back(' ');
    out += name;
    out.push_back('=');
    out += cell(value);
  }
  return out;
}

std::vector<std::string> columns(const std::vector<Row>& rows) {
  std::vector<std::string> names;
  std::unordered_map<std::string_view, bool> seen;
  for (const Row& row : rows) {
    for (const auto& [name, _] : row) {
      if (seen.emplace(name, true).second) names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Calls leaf(column, value) for every non-map member of obj in member order, nested maps with
// dotted names; false as soon as a list occurs anywhere. column is valid only during the call.
template <typename Leaf>
bool walk(const json& obj, std::string& column, Leaf&& leaf) {
  const size_t base = column.size();
  for (const auto& [name, value] : obj.items()) {
    if (value.is_array()) return false;
    if (base == 0 && !value.is_object()) {  // a top-level leaf is named by its member alone
      leaf(name, value);
      continue;
    }
    column.resize(base);
    column += name;
    if (value.is_object()) {
      column.push_back('.');
      if (!walk(value, column, leaf)) return false;
    } else {
      leaf(column, value);
    }
  }
  column.resize(base);
  return true;
}

// Appends s with tabs as blanks and line feeds as the two characters \n (see sanitize).
void appendSanitized(std::string& out, const std::string& s) {
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\t' && s[i] != '\n') continue;
    out.append(s, run, i - run);
    out.append(s[i] == '\t' ? " " : "\\n");
    run = i + 1;
  }
  out.append(s, run);
}

// Appends the plain form of v (as core::FormatPlainNumber gives it). Whole numbers and numbers
// from 1e-6 up to 2^53 are written here, directly; the rest (zero, the very small and large,
// and non-finite values) go through core.
void appendNumber(std::string& out, double v) {
  const double a = std::fabs(v);
  char buf[48];
  if (a >= 1 && a < 9007199254740992.0 && v == std::trunc(v)) {
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(v));
    out.append(buf, res.ptr);
  } else if (a >= 1e-6 && a < 9007199254740992.0) {
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.append(buf, res.ptr);
  } else {
    out += core::FormatPlainNumber(v);
  }
}

// Appends cell(v) to out without building the cell text separately.
void appendCell(std::string& out, const json& v) {
  switch (v.type()) {
    case json::value_t::string:
      appendSanitized(out, v.get_ref<const std::string&>());
      return;
    case json::value_t::number_float:
      appendNumber(out, v.get<double>());
      return;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      appendNumber(out, v.get<double>());
      return;
    case json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case json::value_t::null:
    case json::value_t::discarded:
      return;
    default:
      out += cell(v);
  }
}

// A guess at the bytes appendCell writes for v, to reserve the output once.
size_t cellSize(const json& v) {
  if (v.is_string()) return v.get_ref<const std::string&>().size();
  return v.is_number() ? 12 : 5;
}

}  // namespace

bool flatten(const json& obj, const std::string& prefix, Row& row) {
  std::string column = prefix;
  return walk(obj, column, [&row](const std::string& name, const json& value) {
    row.emplace_back(name, cell(value));
  });
}

std::optional<std::string> formatRecordSet(const json& v) {
  if (!v.is_object() || v.empty()) return std::nullopt;
  const std::string* listName = nullptr;
  const json* list = nullptr;
  for (const auto& [name, value] : v.items()) {
    if (value.is_array() && allObjects(value)) {
      if (list != nullptr) return std::nullopt;
      listName = &name;
      list = &value;
    }
  }
  if (list == nullptr) return std::nullopt;

  // One pass over the records: every leaf gets a column number (in order of first sight) and the
  // records are checked for lists before anything is written. Records of one shape, the usual
  // case, reuse the previous record's numbering without a lookup. The cells of all records go
  // into one list, record r's from rowEnd[r-1] (or 0) up to rowEnd[r].
  struct Cell {
    uint32_t number;
    const json* value;
  };
  std::vector<std::string> names;
  std::unordered_map<std::string, uint32_t> numberOf;
  std::vector<uint32_t> previous, current;  // the column numbers of the last record's leaves
  std::vector<Cell> cells;
  std::vector<size_t> rowEnd(list->size());
  if (!list->empty() && (*list)[0].is_object()) cells.reserve(list->size() * (*list)[0].size());
  size_t bytes = 0;
  std::string column;
  for (size_t r = 0; r < list->size(); ++r) {
    current.clear();
    bool flat = walk((*list)[r], column, [&](const std::string& name, const json& value) {
      const size_t k = current.size();
      uint32_t number;
      if (k < previous.size() && names[previous[k]] == name) {
        number = previous[k];
      } else {
        auto [it, added] = numberOf.try_emplace(name, static_cast<uint32_t>(names.size()));
        if (added) names.push_back(name);
        number = it->second;
      }
      current.push_back(number);
      cells.push_back({number, &value});
      bytes += cellSize(value);
    });
    if (!flat) return std::nullopt;
    rowEnd[r] = cells.size();
    std::swap(previous, current);
  }

  std::string out = scalarLine(v, *listName);
  if (!out.empty()) out.push_back('\n');
  out += *listName;
  out += ":\n";
  if (list->empty()) {
    out += "(none)";
    return out;
  }
  // Columns in byte order of their names; position[number] is a column's place in the header.
  std::vector<uint32_t> order(names.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return names[a] < names[b]; });
  std::vector<uint32_t> position(names.size());
  size_t header = 0;
  for (uint32_t i = 0; i < order.size(); ++i) {
    position[order[i]] = i;
    header += names[i].size() + 1;
  }
  const size_t tabs = names.empty() ? 0 : names.size() - 1;
  out.reserve(out.size() + header + bytes + list->size() * (tabs + 1));
  for (uint32_t i = 0; i < order.size(); ++i) {
    if (i > 0) out.push_back('\t');
    out += names[order[i]];
  }
  // A record whose leaves come in column order is written as it is read: a cell in column p has
  // p tabs before it on its line. Any other record is first laid out by column.
  std::vector<const json*> line(names.size());
  size_t from = 0;
  for (size_t r = 0; r < rowEnd.size(); ++r) {
    const size_t to = rowEnd[r];
    bool ordered = true;
    for (size_t k = from + 1; k < to && ordered; ++k) {
      ordered = position[cells[k - 1].number] < position[cells[k].number];
    }
    out.push_back('\n');
    if (ordered) {
      size_t written = 0;  // tabs on this line so far
      for (size_t k = from; k < to; ++k) {
        const size_t p = position[cells[k].number];
        out.append(p - written, '\t');
        written = p;
        appendCell(out, *cells[k].value);
      }
      out.append(tabs - written, '\t');
    } else {
      std::fill(line.begin(), line.end(), nullptr);
      for (size_t k = from; k < to; ++k) line[position[cells[k].number]] = cells[k].value;
      for (size_t i = 0; i < line.size(); ++i) {
        if (i > 0) out.push_back('\t');
        if (line[i]) appendCell(out, *line[i]);
      }
    }
    from = to;
  }
  return out;
}

std::string formatData(const json& v) {
  if (std::optional<std::string> table = formatRecordSet(v)) return std::move(*table);
  return compactJSON(v);
}

}  // namespace tessaly::server
