/*
 * Reads version texts in a strict and a lenient way and orders them. Both parsers cut the text in
 * the same sequence: blanks, a leading "v", build metadata, pre-release, then the numbers.
 * ParseVersionStrict gives nothing at the first fault, whereas ParseVersion puts 0 in place of
 * what it cannot read. CompareVersions uses the lenient one, so it gives an answer for any two
 * texts; a caller that must reject malformed versions has to parse strictly first.
 */
#include "update/version.h"

#include <algorithm>
#include <charconv>

namespace tessaly::update {
namespace {

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The number must fill the whole part: "3.4" stops at the dot and gives 0, as do "x", an empty
// part and a value too large for 64 bits.
int64_t NumberOrZero(std::string_view part) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
  if (ec != std::errc() || end != part.data() + part.size()) return 0;
  return v;
}

// Empty pieces are kept, so "rc..1" gives "rc", "" and "1", and empty text gives one empty piece.
// ValidIdentifiers relies on this to notice missing identifiers.
std::vector<std::string> SplitDots(std::string_view s) {
  std::vector<std::string> out;
  while (true) {
    const size_t dot = s.find('.');
    out.emplace_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int Sign(auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Numeric identifiers of any length compare as numbers: fewer significant digits is smaller.
int CompareNumeric(std::string_view a, std::string_view b) {
  // Leading zeros go first, or the length comparison below would be wrong. A number of zeros alone
  // becomes empty, so "0" and "000" are equal.
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  // Without leading zeros the longer number is the larger, so 2 ranks below 11 by length alone. At
  // equal length, text order is numeric order. Nothing is converted, so no length can overflow.
  if (a.size() != b.size()) return Sign(a.size(), b.size());
  return Sign(a.compare(b), 0);
}

int CompareIdentifier(std::string_view a, std::string_view b) {
  const bool numA = AllDigits(a), numB = AllDigits(b);
  if (numA && numB) return CompareNumeric(a, b);
  if (numA != numB) return numA ? -1 : 1;
  return Sign(a.compare(b), 0);
}

// One or more non-empty dot-separated identifiers of [0-9A-Za-z-].
bool ValidIdentifiers(std::string_view s) {
  for (const std::string& id : SplitDots(s)) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 c == '-';
        })) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<Version> ParseVersionStrict(std::string_view text) {
  std::string_view s = Trim(text);
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  // Metadata must be cut before the search for "-", because it may contain hyphens itself: in
  // "0.8.0+build-7" the hyphen starts no pre-release.
  if (size_t plus = s.find('+'); plus != std::string_view::npos) {
    if (!ValidIdentifiers(s.substr(plus + 1))) return std::nullopt;
    s = s.substr(0, plus);
  }
  Version v;
  if (size_t dash = s.find('-'); dash != std::string_view::npos) {
    if (!ValidIdentifiers(s.substr(dash + 1))) return std::nullopt;
    v.preRelease = SplitDots(s.substr(dash + 1));
    s = s.substr(0, dash);
  }
  const std::vector<std::string> parts = SplitDots(s);
  if (parts.size() != 3) return std::nullopt;
  int64_t* const out[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < 3; ++i) {
    const std::string& p = parts[i];
    if (!AllDigits(p)) return std::nullopt;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), *out[i]);
    // Since the part is known to be digits, this catches overflow: 9223372036854775807 is
    // accepted, and one more is not.
    if (ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
  }
  return v;
}

Version ParseVersion(std::string_view text) {
  std::string_view s = Trim(text);
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  if (size_t plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
  Version v;
  if (size_t dash = s.find('-'); dash != std::string_view::npos) {
    v.preRelease = SplitDots(s.substr(dash + 1));
    s = s.substr(0, dash);
  }
  int64_t* const parts[] = {&v.major, &v.minor, &v.patch};
  // The loop ends early when the text runs out, leaving later fields at 0, so "1.2" reads as
  // 1.2.0.
  for (int i = 0; i < 3 && !s.empty(); ++i) {
    const size_t dot = i < 2 ? s.find('.') : std::string_view::npos;
    *parts[i] = NumberOrZero(s.substr(0, dot));
    s = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  }
  return v;
}

int CompareVersions(std::string_view a, std::string_view b) {
  const Version va = ParseVersion(a), vb = ParseVersion(b);
  if (int c = Sign(va.major, vb.major)) return c;
  if (int c = Sign(va.minor, vb.minor)) return c;
  if (int c = Sign(va.patch, vb.patch)) return c;
  const auto &pa = va.preRelease, &pb = vb.preRelease;
  // A release scores 0 and a pre-release 1, and b's score is compared with a's. For 0.8.0 against
  // 0.8.0-rc1 that is Sign(1, 0), so the release is newer; two releases give 0.
  if (pa.empty() || pb.empty()) return Sign(pb.empty() ? 0 : 1, pa.empty() ? 0 : 1);
  for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    if (int c = CompareIdentifier(pa[i], pb[i])) return c;
  }
  // Reached when all shared identifiers are equal, so the longer list wins: alpha.1 is newer than
  // alpha.
  return Sign(pa.size(), pb.size());
}

}  // namespace tessaly::update
