/*
 * Turns a manifest body into an offer in two separate steps. DecodeManifest cuts out the first
 * JSON value, has it parsed and copies the known fields into a Manifest; SelectUpdate then weighs
 * that Manifest against the running version and platform. FirstValueEnd finds only where the value
 * stops, so trailing text never reaches the parser. Failures travel back as Results, and no state
 * is kept between calls.
 */
#include "update/manifest.h"

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/text.h"
#include "update/version.h"

namespace tessaly::update {
namespace {

using nlohmann::json;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The length of the first JSON value in text (after leading blanks), judged by its shape only:
// brackets, strings and escapes, or a scalar's run of characters up to a delimiter. Nothing when
// the value does not end inside text. The value's own validity is ReadJSON's to judge.
std::optional<size_t> FirstValueEnd(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i == text.size()) return std::nullopt;
  const char first = text[i];
  if (first != '{' && first != '[' && first != '"') {
    // A text that starts with a delimiter such as "]" stops here at once, which leaves the parser
    // nothing but the leading blanks.
    while (i < text.size() && !IsBlank(text[i]) &&
           std::string_view(",]}[{\"").find(text[i]) == std::string_view::npos) {
      ++i;
    }
    // A scalar cut off by the end of the text may be incomplete ("12" of "123").
    if (i == text.size()) return std::nullopt;
    return i;
  }
  // Both bracket kinds share one count and are not matched: "[}" ends after 2 characters, and the
  // parser has to refuse it.
  size_t depth = 0;
  bool inString = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Steps over the escaped character, so \" does not close the string. A backslash at the
        // very end runs i past the text and the result is nothing.
        ++i;
      } else if (c == '"') {
        inString = false;
        if (depth == 0) return i + 1;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0 || --depth == 0) return i + 1;
    }
  }
  return std::nullopt;
}

// An absent field and a null one both give an empty string, so callers cannot tell them apart.
core::Result<std::string> StringField(const json& obj, const char* key, std::string_view where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::string();
  if (!it->is_string()) {
    return core::Fail(std::string(where) + "." + key + " is not a string");
  }
  return it->get<std::string>();
}

// Stops at the first field of the wrong type, so one malformed asset fails the whole manifest,
// even when it belongs to another platform.
core::Result<Manifest> FromJSON(const json& v) {
  if (!v.is_object()) return core::Fail("manifest is not a JSON object");
  Manifest m;
  auto version = StringField(v, "version", "manifest");
  if (!version) return core::Fail(version.error());
  m.version = *version;
  auto assets = v.find("assets");
  if (assets == v.end() || assets->is_null()) return m;
  if (!assets->is_object()) return core::Fail("manifest.assets is not an object");
  for (const auto& [key, a] : assets->items()) {
    const std::string where = "manifest.assets." + key;
    if (!a.is_object()) return core::Fail(where + " is not an object");
    Asset asset;
    // The pointers lead into the local asset, which must be filled before it is moved into the map
    // below.
    for (auto [field, out] : {std::pair{"url", &asset.url}, std::pair{"sha256", &asset.sha256},
                              std::pair{"signature", &asset.signature}}) {
      auto text = StringField(a, field, where);
      if (!text) return core::Fail(text.error());
      *out = std::move(*text);
    }
    if (auto size = a.find("size"); size != a.end() && !size->is_null()) {
      // Signed values pass only from 0 up. Fractions are refused, and so is 1e3, which the JSON
      // library holds as floating point.
      if (!size->is_number_unsigned() && !(size->is_number_integer() && *size >= 0)) {
        return core::Fail(where + ".size is not a whole number of bytes");
      }
      asset.size = size->get<std::uint64_t>();
    }
    m.assets.emplace(key, std::move(asset));
  }
  return m;
}

}  // namespace

core::Result<Manifest> DecodeManifest(std::string_view body) {
  if (body.size() > kManifestMaxBytes) body = body.substr(0, kManifestMaxBytes);
  // Finding no end is not yet an error for a short body: "12" goes whole to ReadJSON, and FromJSON
  // then refuses it as no object.
  const std::optional<size_t> end = FirstValueEnd(body);
  if (!end && body.size() == kManifestMaxBytes) {
    return core::Fail("decode manifest: no complete JSON value within the first 1048576 bytes");
  }
  // Without a complete value, the parser's own message says what is wrong with the text.
  auto value = core::ReadJSON(end ? body.substr(0, *end) : body);
  if (!value) return core::Fail(Wrap(value.error(), "decode manifest"));
  auto manifest = FromJSON(*value);
  if (!manifest) return core::Fail(Wrap(manifest.error(), "decode manifest"));
  return manifest;
}

core::Result<std::optional<Update>> SelectUpdate(const Manifest& manifest,
                                                 std::string_view runningVersion,
                                                 std::string_view assetKey) {
  if (manifest.version.empty()) return core::Fail("manifest missing version");
  // Must come before CompareVersions, whose result here can only mean newer or not, so a malformed
  // version could pass for an old one.
  if (!ParseVersionStrict(manifest.version)) {
    return core::Fail("manifest version " + core::Quote(manifest.version) +
                      " is not a version number like 1.2.3");
  }
  if (CompareVersions(manifest.version, runningVersion) <= 0) return std::optional<Update>();
  auto it = manifest.assets.find(assetKey);
  // The empty key is tested by itself because a manifest may really hold an entry named "".
  if (assetKey.empty() || it == manifest.assets.end() || it->second.url.empty()) {
    return std::optional<Update>();
  }
  return std::optional<Update>(Update{manifest.version, it->second});
}

}  // namespace tessaly::update
