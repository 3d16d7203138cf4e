/*
 * Serialises an object tree depth first into one string. ExportXML writes the declaration and the
 * root element, and Write then appends an element per object, its properties as attributes, before
 * descending to the children. On the way, names go through XmlName and values through AttrValue
 * and then AppendEscaped, so raw property text never reaches the output directly. WriteExport
 * builds the whole text in memory before it opens the target.
 */
#include "xml_export.h"

#include <fstream>
#include <set>

#include "syntax.h"

namespace tessaly::ma3sim {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid.
size_t Utf8Len(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte fixes the length; a continuation byte or 0xF8 and above gives 0, and a sequence
  // cut off by the end of the text is rejected before its bytes are read.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  // Keeps the payload bits of the lead byte, then adds six per continuation byte: C3 A9 gives 3,
  // then 3 << 6 | 0x29 = 0xE9.
  unsigned cp = n == 1 ? b : b & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  // Smallest code point for each length, indexed by n. It rejects overlong forms: C0 80 decodes to
  // 0, below 0x80.
  static const unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (cp == 0xFFFE || cp == 0xFFFF) return 0;
  return n;
}

void AppendEscaped(std::string& out, std::string_view s) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    switch (c) {
      case '&':
        out += "&amp;";
        ++i;
        continue;
      case '<':
        out += "&lt;";
        ++i;
        continue;
      case '>':
        out += "&gt;";
        ++i;
        continue;
      case '"':
        out += "&quot;";
        ++i;
        continue;
      // Tab, line feed and carriage return go out as character references, because a parser turns
      // the raw characters into blanks inside an attribute value.
      case '\t':
        out += "&#9;";
        ++i;
        continue;
      case '\n':
        out += "&#10;";
        ++i;
        continue;
      case '\r':
        out += "&#13;";
        ++i;
        continue;
      default:
        break;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t n = Utf8Len(s, i);
    // Only one byte is skipped, so valid text right after a bad byte survives.
    if (n == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
}

bool NameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// An XML name made from a property name: other characters become '_'.
std::string XmlName(std::string_view s) {
  std::string out;
  for (char c : s) out += NameChar(c) ? c : '_';
  // A name may not start with a digit, '-' or '.', so "1st" becomes "_1st" and an empty name "_".
  if (out.empty() || !NameStart(out[0])) out.insert(out.begin(), '_');
  return out;
}

std::string AttrValue(const Show& show, const Object& obj, const std::string& name,
                      const Value& v) {
  if (obj.Class() == "Cue" && name == "No" && std::holds_alternative<double>(v)) {
    return CueText(std::get<double>(v));
  }
  // A reference to a single fixture type is written as that type's name; other references keep
  // their ValueText form.
  if (const Ref* r = std::get_if<Ref>(&v)) {
    auto objs = ResolveText(show, r->addr);
    if (objs && objs->size() == 1 && (*objs)[0]->Class() == "FixtureType") {
      return (*objs)[0]->Name();
    }
  }
  return ValueText(v);
}

void Write(std::string& out, const Show& show, const Object& obj, int depth) {
  out.append(static_cast<size_t>(depth) * 4, ' ');
  std::string tag = XmlName(obj.Class());
  out += '<';
  out += tag;
  // Two properties can map to the same XML name, and a repeated attribute is not well-formed: "A
  // B" and "A_B" become "A_B" and "A_B_".
  std::set<std::string> used;
  for (const auto& [name, value] : obj.Props()) {
    std::string attr = XmlName(name);
    while (!used.insert(attr).second) attr += '_';
    out += ' ';
    out += attr;
    out += "=\"";
    AppendEscaped(out, AttrValue(show, obj, name, value));
    out += '"';
  }
  if (obj.Children().empty()) {
    out += "/>\n";
    return;
  }
  out += ">\n";
  for (const auto& c : obj.Children()) Write(out, show, *c, depth + 1);
  out.append(static_cast<size_t>(depth) * 4, ' ');
  out += "</" + tag + ">\n";
}

}  // namespace

std::string ExportXML(const Show& show, const Object& obj) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<GMA3 DataVersion=\"";
  out += kDataVersion;
  out += "\">\n";
  Write(out, show, obj, 1);
  out += "</GMA3>\n";
  return out;
}

bool WriteExport(const Show& show, const Object& obj, const std::filesystem::path& folder,
                 std::string_view fileName) {
  if (fileName.empty() || fileName.find('/') != std::string_view::npos ||
      fileName.find('\\') != std::string_view::npos) {
    return false;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return false;
  std::string doc = ExportXML(show, obj);
  std::ofstream f(folder / std::filesystem::path(std::string(fileName)),
                  std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f.write(doc.data(), static_cast<std::streamsize>(doc.size()));
  // Closing flushes the buffer, so a late write error still shows in the returned state.
  f.close();
  return static_cast<bool>(f);
}

}  // namespace tessaly::ma3sim
