#include "server/format.h"

#include <algorithm>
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

bool flatten(const json& obj, const std::string& prefix, Row& row) {
  for (const auto& [name, value] : obj.items()) {
    std::string column = prefix + name;
    if (value.is_object()) {
      if (!flatten(value, column + ".", row)) return false;
    } else if (value.is_array()) {
      return false;
    } else {
      row.emplace_back(std::move(column), cell(value));
    }
  }
  return true;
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
  std::vector<Row> rows;
  rows.reserve(list->size());
  for (const json& element : *list) {
    Row row;
    if (!flatten(element, "", row)) return {{}, false};
    rows.push_back(std::move(row));
  }
  std::string out = scalarLine(v, *listName);
  if (!out.empty()) out.push_back('\n');
  out += *listName;
  out += ":\n";
  if (rows.empty()) {
    out += "(none)";
    return {out, true};
  }
  std::vector<std::string> cols = columns(rows);
  std::unordered_map<std::string_view, size_t> index;
  for (size_t i = 0; i < cols.size(); ++i) {
    index[cols[i]] = i;
    if (i > 0) out.push_back('\t');
    out += cols[i];
  }
  std::vector<const std::string*> cells(cols.size());
  for (const Row& row : rows) {
    std::fill(cells.begin(), cells.end(), nullptr);
    for (const auto& [name, text] : row) cells[index[name]] = &text;
    out.push_back('\n');
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) out.push_back('\t');
      if (cells[i]) out += *cells[i];
    }
  }
  return {out, true};
}

std::string formatData(const json& v) {
  auto [text, ok] = formatRecordSet(v);
  return ok ? text : compactJSON(v);
}

}  // namespace tessaly::server
