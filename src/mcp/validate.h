// Checks a tool call's arguments against the tool's declared input schema before its handler
// runs, so that a handler only ever sees the types it declared.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace tessaly::mcp {

// Checks args (an object; null counts as no arguments) against schema, an object schema as
// InputSchema makes it. Understood keywords: "type" (one name or a list), "enum", "minimum",
// "exclusiveMinimum", "items", "minItems", and for objects "properties" and "required". A property
// given as null counts as absent. Undeclared properties are allowed.
//
// Lenient only where the reading cannot change what a handler does with the value: an "integer"
// or "number" may come as decimal text ("5", "2.5"); a "boolean" as the texts 1 t T TRUE true
// True / 0 f F FALSE false False or as a number (non-zero is true). An "integer" must be whole and
// within +-2^53; a number must be finite.
//
// Returns the first problem as "<path> must be <what> (<what came>)", such as
// "items[1].value must be a number (got \"abc\")" or "macro must be a whole number of at least 1
// (missing)"; nothing when the arguments fit. Never descends into a value deeper than the schema.
std::optional<std::string> CheckArguments(const nlohmann::json& schema, const nlohmann::json& args);

// A short description of a value for messages: a text in quotes (cut after 40 characters), a
// number in its default text form, true/false/null, "a list of N items", "an object". Does not
// descend into lists or objects.
std::string Describe(const nlohmann::json& value);

}  // namespace tessaly::mcp
