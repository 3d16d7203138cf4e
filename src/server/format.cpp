#include "server/format.h"

#include <algorithm>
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
    column.resize(base);
    column += name;
    if (value.is_object()) {
      column.push_back('.');
      if (!walk(value, column, leaf)) return false;
    } else if (value.is_array()) {
      return false;
    } else {
      leaf(column, value);
    }
  }
  column.resize(base);
  return true;
}

// Appends cell(v) to out without building the cell text separately.
void appendCell(std::string& out, const json& v) {
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s.find_first_of("\t\n") == std::string::npos) {
      out += s;
    } else {
      out += sanitize(s);
    }
  } else if (!v.is_null()) {
    out += cell(v);
  }
}

}  // namespace

bool flatten(const json& obj, const std::string& prefix, Row& row) {
  std::string column = prefix;
  return walk(obj, column, [&row](const std::string& name, const json& value) {
    row.emplace_back(name, cell(value));
  });
}

std::pair<std::string, bool> formatRecordSet(const json& v) {
  if (!v.is_object() || v.empty()) return {{}, false};
  const std::string* listName = nullptr;
  const json* list = nullptr;
  for (const auto& [name, value] : v.items()) {
    if (value.is_array() && allObjects(value)) {
      if (list != nullptr) return {{}, false};
      listName = &name;
      list = &value;
    }
  }
  if (list == nullptr) return {{}, false};

  // One pass over the records: every leaf gets a column number (in order of first sight) and the
  // records are checked for lists before anything is written. Records of one shape, the usual
  // case, reuse the previous record's numbering without a lookup.
  std::vector<std::string> names;
  std::unordered_map<std::string, uint32_t> numberOf;
  std::vector<std::pair<std::string, uint32_t>> previous, current;
  std::vector<std::vector<std::pair<uint32_t, const json*>>> rows(list->size());
  std::string column;
  for (size_t r = 0; r < list->size(); ++r) {
    current.clear();
    auto& cells = rows[r];
    bool flat = walk((*list)[r], column, [&](const std::string& name, const json& value) {
      size_t k = current.size();
      uint32_t number;
      if (k < previous.size() && previous[k].first == name) {
        number = previous[k].second;
      } else {
        auto [it, added] = numberOf.try_emplace(name, static_cast<uint32_t>(names.size()));
        if (added) names.push_back(name);
        number = it->second;
      }
      current.emplace_back(name, number);
      cells.emplace_back(number, &value);
    });
    if (!flat) return {{}, false};
    std::swap(previous, current);
  }

  std::string out = scalarLine(v, *listName);
  if (!out.empty()) out.push_back('\n');
  out += *listName;
  out += ":\n";
  if (rows.empty()) {
    out += "(none)";
    return {out, true};
  }
  // Columns in byte order of their names; position[number] is a column's place in the header.
  std::vector<uint32_t> order(names.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return names[a] < names[b]; });
  std::vector<uint32_t> position(names.size());
  for (uint32_t i = 0; i < order.size(); ++i) {
    position[order[i]] = i;
    if (i > 0) out.push_back('\t');
    out += names[order[i]];
  }
  out.reserve(out.size() + rows.size() * (names.size() * 8 + 1));
  std::vector<const json*> line(names.size());
  for (const auto& cells : rows) {
    std::fill(line.begin(), line.end(), nullptr);
    for (const auto& [number, value] : cells) line[position[number]] = value;
    out.push_back('\n');
    for (size_t i = 0; i < line.size(); ++i) {
      if (i > 0) out.push_back('\t');
      if (line[i]) appendCell(out, *line[i]);
    }
  }
  return {out, true};
}

std::string formatData(const json& v) {
  auto [text, ok] = formatRecordSet(v);
  return ok ? text : compactJSON(v);
}

}  // namespace tessaly::server
