// Show sources: a JSON show file (format in README.md), the built-in demo show and generated
// large shows for benchmarks.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "show.h"

namespace tessaly::ma3sim {

// Builds a show from the JSON document. Errors name the offending element by its path
// ("sequences[0].cues[2].no: expected a number").
std::expected<std::unique_ptr<Show>, std::string> LoadShow(const nlohmann::json& doc);
std::expected<std::unique_ptr<Show>, std::string> LoadShowText(std::string_view text);
std::expected<std::unique_ptr<Show>, std::string> LoadShowFile(const std::filesystem::path& p);

// The JSON text of the built-in demo show (demo_show.json, compiled in).
std::string_view DemoShowText();
std::unique_ptr<Show> DemoShow();

// A show with the given numbers of fixtures, sequences and cues per sequence, plus ten macros,
// five preset pools, groups per fixture type and executors 201.. on page 1.
nlohmann::json GenerateShowJSON(int fixtures, int sequences, int cues);
std::unique_ptr<Show> GeneratedShow(int fixtures, int sequences, int cues);

}  // namespace tessaly::ma3sim
