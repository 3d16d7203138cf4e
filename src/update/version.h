// Release version numbers: "1.2.3", optionally with a leading "v", a pre-release after "-" and
// build metadata after "+" ("v0.8.0-rc.1+build.5").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::update {

struct Version {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
  // The dot-separated identifiers after "-" and before "+"; empty for a release.
  std::vector<std::string> preRelease;
};

// Reads text leniently: surrounding white space and one leading lowercase "v" are dropped, build
// metadata after the first "+" is ignored, the pre-release runs from the first "-" before that.
// The rest splits at "." into at most three parts (the third keeps further dots); a part that is
// not a whole decimal number, and a missing part, counts as 0. Never fails.
Version ParseVersion(std::string_view text);

// Reads text strictly, as a manifest's or a downloaded program's version must be: after optional
// surrounding white space and one lowercase "v", exactly three dot-separated whole decimal numbers
// that fit in 64 bits, then optionally "-" and a pre-release and "+" and build metadata, each one
// or more non-empty dot-separated identifiers of ASCII letters, digits and hyphens. Nothing for
// any other text ("abc", "1.2", "99999999999999999999.0.0", "1.2.3-", "1.2.3\x1b").
std::optional<Version> ParseVersionStrict(std::string_view text);

// -1, 0 or 1 as a is older than, the same as, or newer than b. Major, minor and patch compare as
// numbers; then a version with a pre-release ranks below the same version without one, and two
// pre-releases compare identifier by identifier as semantic versioning orders them (numeric
// identifiers as numbers and below alphanumeric ones, alphanumeric ones in ASCII order, a
// shorter list below a longer one that it begins). Build metadata never matters.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace tessaly::update
