// Text forms of read results for the assistant: a record set (a map with exactly one list of
// flat records) becomes one scalar line and a tab-separated table; anything else compact JSON.
// Pure functions, safe from any thread.
#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaly::server {

using Row = std::vector<std::pair<std::string, std::string>>;  // column name, cell text

std::string formatData(const nlohmann::json& v);
// No whitespace, sorted members, <>& and U+2028/9 escaped, invalid UTF-8 as \ufffd.
std::string compactJSON(const nlohmann::json& v);
// The table form, or none when v is not a record set.
std::optional<std::string> formatRecordSet(const nlohmann::json& v);
bool allObjects(const nlohmann::json& list);
std::string scalarLine(const nlohmann::json& obj, const std::string& listMember);
// Adds the map's members to row, nested maps with dotted names; false if a list occurs anywhere.
bool flatten(const nlohmann::json& obj, const std::string& prefix, Row& row);
std::vector<std::string> columns(const std::vector<Row>& rows);
std::string cell(const nlohmann::json& v);

}  // namespace tessaly::server
