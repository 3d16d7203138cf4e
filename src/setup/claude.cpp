/*
 * Edits Claude Desktop's JSON configuration as raw text, so that only the bytes of one entry
 * change. Registration and removal each pass an edit callback to updateConfig, which reads the
 * file, calls the edit, writes a temporary file and renames it over the target; the edit can run
 * several times, so it must start from the text it is given each time. The edits work on byte
 * spans from the JSON parser, which fit only the text they were parsed from and go stale once that
 * text changes. After a registration a marker with the write time is stored, which
 * configWrittenTime later reads back. The remaining functions look up the registered command and
 * restart the application by quitting it, waiting and launching it again.
 */
#include "setup/claude.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <map>
#include <thread>

#include "core/files.h"
#include "core/folder_lock.h"
#include "core/json.h"
#include "core/sys.h"
#include "core/text.h"
#include "core/utf8.h"
#include "setup/claude_internal.h"
#include "setup/claude_json.h"
#include "setup/install.h"
#include "setup/process.h"
#include "setup/settings.h"

namespace tessaly::setup {
namespace {

// registeredConfigText also spells both names out inside the text it builds, so a change here must
// be made there too, or lookups will miss what was written.
constexpr char kServers[] = "mcpServers";
constexpr char kEntry[] = "Tessaly";

// "/a/b.json" gives "/a", "/b.json" gives "/", and a bare "b.json" gives "." so that the result
// can always be used as a folder.
std::string dirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file that a write to path must replace: the target of a symlink at path, else path.
std::string writeTarget(const std::string& path) {
  // lstat looks at the link itself, where stat would follow it. Resolving the link first matters
  // because a rename onto a symlink replaces the link and leaves the file it points to unchanged.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  // A link that cannot be resolved, such as one whose target does not exist, falls back to path
  // itself.
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

}  // namespace

// The empty running member makes waitForExit use processRunning with processName; a caller can
// fill it in to supply its own check.
RestartPlan darwinRestartPlan() {
  return RestartPlan{
      .quitProgram = "osascript",
      .quitArgs = {"-e", "quit app \"Claude\""},
      .processName = "Claude",
      .relaunchProgram = "open",
      .relaunchArgs = {"-a", "Claude"},
      .running = {},
  };
}

namespace {

// newEnv writes these values and overriddenValues compares against them. Both recognise
// MA3_SHARED_DIR by its key and put the shared directory in its place, so renaming that key means
// changing all three places.
constexpr std::string_view kFixedEnv[][2] = {
    {"MA3_OSC_HOST", "127.0.0.1"},
    {"MA3_OSC_PORT", "8000"},
    {"MA3_OSC_ADDRESS", "/cmd"},
    {"MA3_SHARED_DIR", ""},  // the shared directory given to registration
    {"MA3_PLUGIN_TRIGGER", "Plugin \"Tessaly\""},
};

// The result includes its quotation marks, so callers join it directly to ": " or use it as a
// complete value.
std::string jsonQuoted(std::string_view text) {
  std::string out;
  core::AppendJSONString(out, text, /*escapeHTML=*/true);
  return out;
}

// The white space that starts the line holding text[at], when nothing else precedes at on that
// line; otherwise (a compact document) no indentation.
std::string lineIndent(std::string_view text, size_t at) {
  size_t start = at;
  while (start > 0 && text[start - 1] != '\n') --start;
  // For a line reading four spaces and then "Tessaly", lead is the four spaces and is returned.
  // For the key in {"a": 1}, lead is the brace, so the result is empty.
  const std::string_view lead = text.substr(start, at - start);
  return lead.find_first_not_of(" \t") == std::string_view::npos ? std::string(lead) : "";
}

// The white space right before text[at].
std::string_view spaceBefore(std::string_view text, size_t at) {
  // Unlike lineIndent this also takes line breaks. insertMember copies the result between two
  // members, so a new member gets its own line in a spread-out file and stays on the same line in
  // a compact one. The view points into text and lives no longer than it.
  size_t start = at;
  while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t' ||
                       text[start - 1] == '\n' || text[start - 1] == '\r')) {
    --start;
  }
  return text.substr(start, at - start);
}

// The entry's text for a member whose line is indented by indent: args, command and env in
// that order, two more spaces per level. env holds its members' texts by decoded key.
std::string entryText(const std::string& command, const std::map<std::string, std::string>& env,
                      const std::string& indent) {
  // The opening brace gets no indentation because it follows the key on the same line; only the
  // closing brace is placed at indent.
  const std::string in1 = indent + "  ", in2 = indent + "    ";
  std::string out = "{\n" + in1 + "\"args\": [\n" + in2 + "\"--mcp\"\n" + in1 + "],\n";
  out += in1 + "\"command\": " + jsonQuoted(command) + ",\n" + in1 + "\"env\": {";
  bool first = true;
  // The map iterates in byte order of the decoded keys, so the output order does not depend on the
  // order in the old entry.
  for (const auto& [key, member] : env) {
    out += first ? "\n" : ",\n";
    out += in2 + member;
    first = false;
  }
  out += "\n" + in1 + "}\n" + indent + "}";
  return out;
}

// The env of the new entry as member texts by decoded key: the string members of the old
// entry's env exactly as written (later duplicates win), then the five fixed ones.
std::map<std::string, std::string> newEnv(std::string_view text, const JsonMember* old,
                                          const std::string& sharedDir) {
  std::map<std::string, std::string> env;
  // With no old entry, or one that is null or otherwise not an object, the result holds just the
  // fixed members.
  if (old != nullptr && old->value.kind == JsonKind::kObject) {
    const std::vector<JsonMember> fields = JsonMembers(text, old->value);
    if (const JsonMember* e = FindMember(fields, "env"); e && e->value.kind == JsonKind::kObject) {
      for (const JsonMember& m : JsonMembers(text, e->value)) {
        // overriddenValues reports the members skipped here. The two functions must agree on what
        // is kept, or the message to the user will be wrong.
        if (m.value.kind != JsonKind::kString) continue;
        // Key and value are copied from the source rather than decoded and quoted again, so
        // escapes and odd bytes keep their exact spelling. The map is indexed by the decoded key,
        // so two spellings of one key still count as duplicates.
        env[m.key] = std::string(text.substr(m.keyBegin, m.keyEnd - m.keyBegin)) + ": " +
                     std::string(text.substr(m.value.begin, m.value.end - m.value.begin));
      }
    }
  }
  // This has to come after the user's members: assigning to the same decoded key is what makes the
  // fixed values win.
  for (const auto& [key, value] : kFixedEnv) {
    env[std::string(key)] =
        jsonQuoted(key) + ": " +
        jsonQuoted(key == "MA3_SHARED_DIR" ? std::string_view(sharedDir) : value);
  }
  return env;
}

// The JSON text of a value of the user's, for a message: white space outside strings dropped,
// bytes that are not printable UTF-8 as \xNN, cut to 80 bytes with "…".
std::string shownValue(std::string_view json) {
  // The first pass removes white space while tracking whether it is inside a string; the second
  // escapes and shortens the result.
  std::string compact;
  bool inString = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      compact.push_back(c);
      // An escape is copied as a pair, so that the quote in \" is not taken for the end of the
      // string.
      if (c == '\\' && i + 1 < json.size()) {
        compact.push_back(json[++i]);
      } else if (c == '"') {
        inString = false;
      }
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      compact.push_back(c);
      inString = c == '"';
    }
  }
  constexpr size_t kMax = 80;
  std::string out;
  for (size_t i = 0; i < compact.size();) {
    // The limit is tested before a character is added, so the text can run slightly past it: at 79
    // bytes a three-byte character still goes in, giving 82, and the next one brings the ellipsis.
    // A value that ends at exactly 80 bytes gets no ellipsis, since the loop is over by then.
    if (out.size() >= kMax) {
      out += "\u2026";
      break;
    }
    char32_t r = 0;
    const size_t n = core::DecodeRune(compact, i, &r);
    // A decoding error of length 1 is an invalid byte. The length test separates it from a U+FFFD
    // really present in the text, which takes three bytes.
    if ((r == core::kRuneError && n == 1) || !core::IsPrint(r)) {
      for (size_t k = 0; k < n; ++k)
        out += "\\x" + core::Hex(std::string_view(compact).substr(i + k, 1));
    } else {
      out.append(compact, i, n);
    }
    i += n;
  }
  return out;
}

// A key of the user's, for a message: as it is when it is a plain name, else its JSON text.
std::string shownKey(std::string_view text, const JsonMember& m) {
  // An empty key counts as not plain, so the message shows its quotes instead of nothing. The cast
  // is needed because isalnum is undefined for negative char values.
  const bool plain = !m.key.empty() && std::all_of(m.key.begin(), m.key.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
  });
  return plain ? m.key : shownValue(text.substr(m.keyBegin, m.keyEnd - m.keyBegin));
}

std::string_view spanText(std::string_view text, const JsonSpan& v) {
  return text.substr(v.begin, v.end - v.begin);
}

// What registration does to the values of the previous entry old (in text): every value that is
// replaced by one of Tessaly's or dropped, as phrases such as "replaced MA3_OSC_PORT "8001" with
// "8000"" or "dropped disabled: true", in the entry's order.
std::vector<std::string> overriddenValues(std::string_view text, const JsonMember& old,
                                          const std::string& command,
                                          const std::string& sharedDir) {
  // This follows the choices made by newEnv and entryText without sharing code with them. A change
  // to what an entry keeps or writes must be made here as well.
  std::vector<std::string> out;
  // A null entry holds no values, so replacing it loses nothing worth reporting.
  if (old.value.kind == JsonKind::kNull) return out;
  if (old.value.kind != JsonKind::kObject) {
    out.push_back("replaced the entry " + shownValue(spanText(text, old.value)) +
                  ", which was not an object");
    return out;
  }
  for (const JsonMember& field : JsonMembers(text, old.value)) {
    const std::string was = shownValue(spanText(text, field.value));
    if (field.key == "command") {
      // The kind is tested first so that only strings are decoded. Comparing decoded text means a
      // command that is merely escaped differently is not reported as replaced.
      if (field.value.kind != JsonKind::kString ||
          DecodeJsonString(spanText(text, field.value)) != command) {
        out.push_back("replaced command " + was + " with " + shownValue(jsonQuoted(command)));
      }
    } else if (field.key == "args") {
      // Comparing the compact form ignores layout, so [ "--mcp" ] spread over several lines counts
      // as unchanged.
      if (shownValue(spanText(text, field.value)) != "[\"--mcp\"]") {
        out.push_back("replaced args " + was + " with [\"--mcp\"]");
      }
    } else if (field.key == "env" && field.value.kind == JsonKind::kObject) {
      const std::vector<JsonMember> env = JsonMembers(text, field.value);
      for (size_t i = 0; i < env.size(); ++i) {
        const JsonMember& m = env[i];
        const std::string key = shownKey(text, m);
        const std::string value = shownValue(spanText(text, m.value));
        // Only later string members count, because newEnv skips the others and they overwrite
        // nothing. For {"A": "1", "A": 2} the "1" is kept and unreported, while the 2 is reported
        // as dropped for its kind.
        const bool repeated =
            std::any_of(env.begin() + static_cast<std::ptrdiff_t>(i) + 1, env.end(),
                        [&](const JsonMember& later) {
                          return later.key == m.key && later.value.kind == JsonKind::kString;
                        });
        if (m.value.kind != JsonKind::kString) {
          out.push_back("dropped " + key + ": " + value + " from env (only text values are kept)");
          continue;
        }
        if (repeated) {
          out.push_back("dropped " + key + ": " + value + " from env (the key comes again later)");
          continue;
        }
        // A string member that matches no fixed key passes through without a phrase, since newEnv
        // carries it over.
        for (const auto& [fixedKey, fixedValue] : kFixedEnv) {
          if (m.key != fixedKey) continue;
          const std::string_view want = fixedKey == "MA3_SHARED_DIR" ? sharedDir : fixedValue;
          if (DecodeJsonString(spanText(text, m.value)) != want) {
            out.push_back("replaced " + key + " " + value + " with " +
                          shownValue(jsonQuoted(want)));
          }
        }
      }
    } else {
      // The new entry has just args, command and env, so other fields do not survive.
      out.push_back("dropped " + shownKey(text, field) + ": " + was);
    }
  }
  return out;
}

// text with the member "key": value inserted into the object obj (its members given), before
// the first member whose name sorts after key, else last. ownerIndent is the indentation of
// the line holding the object's own key; value gives the value's text for a member indent.
std::string insertMember(std::string_view text, const JsonSpan& obj,
                         const std::vector<JsonMember>& members, std::string_view key,
                         const std::string& ownerIndent,
                         const std::function<std::string(const std::string&)>& value) {
  std::string out(text);
  // The whole span is rewritten, because an empty object has no member whose indentation or
  // spacing could be copied.
  if (members.empty()) {
    const std::string indent = ownerIndent + "  ";
    const std::string member = jsonQuoted(key) + ": " + value(indent);
    out.replace(obj.begin, obj.end - obj.begin, "{\n" + indent + member + "\n" + ownerIndent + "}");
    return out;
  }
  for (const JsonMember& m : members) {
    // The comparison is by bytes, so capitals sort before small letters: "Tessaly" goes before
    // "filesystem". In an unsorted object the first greater key decides, and existing members are
    // never reordered. Callers insert only keys that are absent.
    if (m.key > key) {
      const std::string member = jsonQuoted(key) + ": " + value(lineIndent(text, m.keyBegin));
      // The new member takes over the white space already in front of m, and a copy of it goes
      // after the comma, so m keeps its own layout.
      out.insert(m.keyBegin, member + "," + std::string(spaceBefore(text, m.keyBegin)));
      return out;
    }
  }
  const JsonMember& last = members.back();
  const std::string member = jsonQuoted(key) + ": " + value(lineIndent(text, last.keyBegin));
  // Inserting right at the end of the last value leaves the white space before the closing brace
  // where it was.
  out.insert(last.value.end, "," + std::string(spaceBefore(text, last.keyBegin)) + member);
  return out;
}

// text with the member at index i of the object's members removed, with one of the commas
// around it; an object left without members becomes {}.
std::string removeMember(std::string_view text, const JsonSpan& obj,
                         const std::vector<JsonMember>& members, size_t i) {
  std::string out(text);
  if (members.size() == 1) {
    out.replace(obj.begin, obj.end - obj.begin, "{}");
  } else if (i > 0) {
    // Erases from the end of the previous value, which takes the comma before the member:
    // {"a":1,"b":2} without b becomes {"a":1}.
    out.erase(members[i - 1].value.end, members[i].value.end - members[i - 1].value.end);
  } else {
    // The first member has no comma before it, so the cut runs up to the next key and takes the
    // comma after: {"a":1,"b":2} without a becomes {"b":2}.
    out.erase(members[0].keyBegin, members[1].keyBegin - members[0].keyBegin);
  }
  return out;
}

// The document's top object with its members, or why the document cannot be edited: not JSON,
// or not an object. A null document gives nullopt.
core::Result<std::optional<JsonSpan>> topObject(std::string_view text) {
  auto top = ParseJsonSpan(text);
  if (!top) return core::Fail(Wrap(top.error(), "parse existing config"));
  // Null is kept apart from the errors because it holds nothing to preserve: registration replaces
  // it with a new document and removal finds nothing to do.
  if (top->kind == JsonKind::kNull) return std::optional<JsonSpan>();
  if (top->kind != JsonKind::kObject) {
    return core::Fail(Wrap(core::Error(std::string("the document is a JSON ") +
                                       JsonKindName(top->kind) + ", not an object"),
                           "parse existing config"));
  }
  return std::optional<JsonSpan>(*top);
}

// The one mcpServers member of the top object, nullptr when there is none; an error when it
// appears more than once (which one Claude Desktop uses is not ours to guess).
core::Result<const JsonMember*> serversMember(const std::vector<JsonMember>& top) {
  // The pointer returned refers to an element of top, so the caller must keep that vector alive
  // and unchanged while using it.
  size_t count = 0;
  const JsonMember* servers = FindMember(top, kServers, &count);
  if (count > 1) {
    return core::Fail("\"mcpServers\" appears " + std::to_string(count) +
                      " times in the file; not guessing which one Claude Desktop uses, so nothing "
                      "was written");
  }
  return servers;
}

// The file's bytes; nullopt when it does not exist; any other read error unchanged.
core::Result<std::optional<std::string>> readConfigText(const std::string& path) {
  auto text = core::ReadFile(path);
  if (text) return std::optional<std::string>(std::move(*text));
  // A missing file must stay distinct from an empty one: registration creates a document for the
  // first, whereas the second goes to the parser.
  if (core::IsNotExist(text.error())) return std::optional<std::string>();
  return core::Fail(text.error());
}

}  // namespace

// Works on text alone and touches no file. Depending on what exists, it builds a whole document,
// adds mcpServers, fills in a null mcpServers, adds the entry to the object, or replaces the value
// of an existing entry.
core::Result<std::string> registeredConfigText(std::optional<std::string_view> original,
                                               const std::string& command,
                                               const std::string& sharedDir,
                                               std::vector<std::string>* overridden) {
  // updateConfig may call this again after a conflict, so phrases from an earlier attempt must not
  // remain.
  if (overridden != nullptr) overridden->clear();
  std::optional<JsonSpan> top;
  if (original) {
    auto parsed = topObject(*original);
    if (!parsed) return core::Fail(parsed.error());
    top = *parsed;
  }
  if (!top) {
    return "{\n  \"mcpServers\": {\n    \"Tessaly\": " +
           entryText(command, newEnv("", nullptr, sharedDir), "    ") + "\n  }\n}";
  }
  const std::string_view text = *original;
  const std::vector<JsonMember> members = JsonMembers(text, *top);
  auto servers = serversMember(members);
  if (!servers) return core::Fail(servers.error());
  // The inner lambda copies old because that parameter is gone once entryFor returns. The other
  // captures refer to this function's own variables, which outlive the calls.
  auto entryFor = [&](const JsonMember* old) {
    return [&, old](const std::string& indent) {
      return entryText(command, newEnv(text, old, sharedDir), indent);
    };
  };
  const JsonMember* s = *servers;
  if (s == nullptr) {
    return insertMember(text, *top, members, kServers, lineIndent(text, top->begin),
                        [&](const std::string& indent) {
                          return "{\n" + indent +
                                 "  \"Tessaly\": " + entryFor(nullptr)(indent + "  ") + "\n" +
                                 indent + "}";
                        });
  }
  const std::string indent = lineIndent(text, s->keyBegin);
  // A null value holds no servers, so it can be overwritten in place; the key and everything
  // around it stay.
  if (s->value.kind == JsonKind::kNull) {
    std::string out(text);
    out.replace(s->value.begin, s->value.end - s->value.begin,
                "{\n" + indent + "  \"Tessaly\": " + entryFor(nullptr)(indent + "  ") + "\n" +
                    indent + "}");
    return out;
  }
  if (s->value.kind != JsonKind::kObject) {
    return core::Fail(std::string("\"mcpServers\" is a JSON ") + JsonKindName(s->value.kind) +
                      ", not an object; it holds what Claude Desktop's other servers need and "
                      "cannot be kept beside the Tessaly entry, so nothing was written (make it "
                      "an object, {}, to register)");
  }
  const std::vector<JsonMember> entries = JsonMembers(text, s->value);
  // With repeated entries it is unclear which to replace, so registration refuses. Removal handles
  // the same case by deleting each of them.
  size_t count = 0;
  const JsonMember* old = FindMember(entries, kEntry, &count);
  if (count > 1) {
    return core::Fail("\"Tessaly\" appears " + std::to_string(count) +
                      " times in \"mcpServers\"; remove the extra ones, nothing was written");
  }
  if (old == nullptr)
    return insertMember(text, s->value, entries, kEntry, indent, entryFor(nullptr));
  // The phrases are taken from the old entry in text; the replacement below is made in a separate
  // copy.
  if (overridden != nullptr) *overridden = overriddenValues(text, *old, command, sharedDir);
  std::string out(text);
  // Only the value's span is replaced, so the entry keeps its key and its position among the other
  // servers.
  out.replace(old->value.begin, old->value.end - old->value.begin,
              entryFor(old)(lineIndent(text, old->keyBegin)));
  return out;
}

// Returns nullopt when there is no entry, which updateConfig takes as nothing to write. An
// mcpServers left without entries stays in the file as {}.
core::Result<std::optional<std::string>> unregisteredConfigText(std::string_view original) {
  std::string text(original);
  bool removed = false;
  // Each round removes one entry and parses again, since the removal shifts the offsets of the
  // spans. The loop ends when no entry is left, so repeated ones all go.
  for (;;) {
    auto top = topObject(text);
    if (!top) return core::Fail(top.error());
    if (!*top) break;
    const std::vector<JsonMember> members = JsonMembers(text, **top);
    auto servers = serversMember(members);
    if (!servers) return core::Fail(servers.error());
    if (*servers == nullptr || (*servers)->value.kind != JsonKind::kObject) break;
    const std::vector<JsonMember> entries = JsonMembers(text, (*servers)->value);
    size_t i = 0;
    while (i < entries.size() && entries[i].key != kEntry) ++i;
    if (i == entries.size()) break;
    text = removeMember(text, (*servers)->value, entries, i);
    removed = true;
  }
  if (!removed) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text));
}

// The single route by which the configuration file is changed. The edit callback gets the current
// text, or nullopt for a missing file, and answers with the new text, or nullopt for no change;
// its errors are passed on before anything is written.
core::Status updateConfig(const std::string& path, bool createFolder,
                          const std::function<core::Result<std::optional<std::string>>(
                              const std::optional<std::string>&)>& edit,
                          const std::function<void()>& beforeCommit) {
  // The folder, lock, temporary file and rename all use the resolved target, so a symlinked
  // configuration remains a link.
  const std::string target = writeTarget(path);
  if (createFolder) {
    if (auto st = core::MkdirAll(dirOf(target), 0755); !st) return st;
  }
  // Best effort: without the lock the edit still goes through, and the re-read before the rename
  // still catches a change made meanwhile.
  const core::Result<core::FolderLock> lock =
      core::FolderLock::Take(dirOf(target), {.kind = "config"});
  // A new round starts only when the file changed during the edit; any other failure returns at
  // once. The limit keeps a constantly rewritten file from holding the caller forever.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto original = readConfigText(target);
    if (!original) return core::Fail(original.error());
    auto next = edit(*original);
    if (!next) return core::Fail(next.error());
    // Identical text also counts as no change, so registering again with the same values leaves
    // the file and its modification time alone.
    if (!*next || (*original && **next == **original)) return {};  // nothing to change

    // Used for a file that does not exist yet; an existing regular file passes its own permission
    // bits on to the replacement below.
    mode_t mode = 0644;
    if (struct stat st; ::stat(target.c_str(), &st) == 0) {
      // A rename needs write permission on the folder, not on the file, so it would replace a
      // read-only file without complaint. The mode bits are tested as well as access because
      // access can succeed for root on a file that has no write bit.
      if ((st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0) {
        return core::Fail(target +
                          " is read-only; it was left as it is (make it writable to change it)");
      }
      if (S_ISREG(st.st_mode)) mode = st.st_mode & 0777;
    }
    // The temporary name starts with the target's own file name: "/a/b.json" gives the prefix
    // "b.json.tmp-".
    const size_t slash = target.rfind('/');
    auto tmp = core::WriteTempBeside(
        target, **next,
        {.mode = mode,
         .tempPrefix = (slash == std::string::npos ? target : target.substr(slash + 1)) + ".tmp-"});
    if (!tmp) return core::Fail(tmp.error());
    // Runs once per attempt, after the temporary file is written and before the file is read
    // again, so a change made inside it is noticed and causes another round.
    if (beforeCommit) beforeCommit();
    // Another program may have rewritten the file since it was read: then start again from its
    // new content rather than drop what it wrote.
    auto now = readConfigText(target);
    // The comparison covers existence as well as content, so a file created or deleted meanwhile
    // counts as changed. The temporary file was built from outdated text and is removed before
    // retrying.
    if (!now || *now != *original) {
      ::unlink(tmp->c_str());
      if (!now) return core::Fail(now.error());
      continue;
    }
    return core::RenameOver(*tmp, target);
  }
  return core::Fail("the file kept changing while Tessaly updated it; nothing was written");
}

// configWrittenTime reads this marker back by the same file name and the same "writtenAt" key, so
// both must change together.
core::Status writeConfigWrittenMarker(const std::string& sharedDir,
                                      std::chrono::system_clock::time_point now) {
  auto dir = paths::OwnFilesDir(sharedDir);
  if (!dir) return core::Fail(dir.error());
  if (auto st = paths::MakeDir(*dir); !st) return st;
  return writeFileDirect(core::JoinPath(*dir, kConfigWrittenMarker),
                         timeObjectJSON("writtenAt", now));
}

core::Result<std::vector<std::string>> writeMCPConfig(const std::string& path,
                                                      const std::string& command,
                                                      const std::string& sharedDir,
                                                      const std::function<void()>& beforeCommit) {
  std::vector<std::string> overridden;
  // The callback fills overridden on every attempt, so the list that remains describes the attempt
  // that was committed.
  auto st = updateConfig(
      path, /*createFolder=*/true,
      [&](const std::optional<std::string>& original) -> core::Result<std::optional<std::string>> {
        auto text = registeredConfigText(original, command, sharedDir, &overridden);
        if (!text) return core::Fail(text.error());
        return std::optional<std::string>(std::move(*text));
      },
      beforeCommit);
  if (!st) return core::Fail(st.error());
  // The marker comes after the update so that it never records a write that failed. It is also
  // refreshed when the configuration already had the right text. An error here is returned
  // although the entry is by then in place.
  if (auto st = writeConfigWrittenMarker(sharedDir, std::chrono::system_clock::now()); !st) {
    return core::Fail(Wrap(st.error(), "record config write time"));
  }
  return overridden;
}

core::Result<bool> removeMCPConfig(const std::string& path) {
  bool removed = false;
  auto st = updateConfig(
      path, /*createFolder=*/false,
      [&](const std::optional<std::string>& original) -> core::Result<std::optional<std::string>> {
        // The callback may run again on newer text, where the entry may already be gone, so an
        // earlier true must be cleared.
        removed = false;
        // A missing file has no entry to remove, and answering nullopt keeps updateConfig from
        // creating one.
        if (!original) return std::optional<std::string>();
        auto text = unregisteredConfigText(*original);
        if (text && *text) removed = true;
        return text;
      });
  if (!st) return core::Fail(st.error());
  return removed;
}

core::Result<std::vector<std::string>> RegisterClaude(const std::string& command,
                                                      const std::string& sharedDir) {
  auto overridden = writeMCPConfig(ClaudeDesktopConfigPath(), command, sharedDir);
  if (!overridden) return core::Fail(Wrap(overridden.error(), "update Claude Desktop config"));
  return overridden;
}

std::string RegisteredMessage(const std::vector<std::string>& overridden) {
  std::string out = "Registered Tessaly in " + ClaudeDesktopConfigPath() + ".";
  if (!overridden.empty()) {
    out += " Its entry there takes Tessaly's own values over yours:";
    // The first phrase follows the colon after a space and later ones are joined with "; ".
    for (size_t i = 0; i < overridden.size(); ++i) out += (i == 0 ? " " : "; ") + overridden[i];
    out += ".";
  }
  return out + " Restart Claude Desktop to load it.";
}

core::Result<bool> UnregisterClaude() {
  auto removed = removeMCPConfig(ClaudeDesktopConfigPath());
  if (!removed) return core::Fail(Wrap(removed.error(), "update Claude Desktop config"));
  return *removed;
}

// Read errors, invalid JSON and unexpected shapes all give nullopt, so callers cannot tell them
// from a missing entry.
std::optional<std::string> registeredCommand() {
  auto read = core::ReadFile(ClaudeDesktopConfigPath());
  if (!read) return std::nullopt;
  const std::string_view text = *read;
  auto top = ParseJsonSpan(text);
  if (!top || top->kind != JsonKind::kObject) return std::nullopt;
  const std::vector<JsonMember> members = JsonMembers(text, *top);
  const JsonMember* servers = FindMember(members, kServers);
  if (servers == nullptr || servers->value.kind != JsonKind::kObject) return std::nullopt;
  // The view is mcpServers -> name -> {command: string}: an entry of another shape anywhere
  // makes the whole file undecodable.
  const std::vector<JsonMember> entries = JsonMembers(text, servers->value);
  std::optional<std::string> found;
  // The loop does not stop at the match, because a badly shaped entry further on must still make
  // the result nullopt. If the name is repeated, the last one decides.
  for (const JsonMember& entry : entries) {
    std::optional<std::string> command;  // nullopt: none, or null
    if (entry.value.kind == JsonKind::kObject) {
      const std::vector<JsonMember> fields = JsonMembers(text, entry.value);
      const JsonMember* cmd = FindMember(fields, "command");
      if (cmd != nullptr && cmd->value.kind == JsonKind::kString) {
        command =
            DecodeJsonString(text.substr(cmd->value.begin, cmd->value.end - cmd->value.begin));
      } else if (cmd != nullptr && cmd->value.kind != JsonKind::kNull) {
        return std::nullopt;
      }
    } else if (entry.value.kind != JsonKind::kNull) {
      return std::nullopt;
    }
    // An entry that is null or has no command still counts as registered, with "" as its command.
    if (entry.key == kEntry) found = command.value_or("");
  }
  return found;
}

bool IsInstalled() { return registeredCommand().has_value(); }

bool ClaudeCommandStale(const std::string& selfPath) {
  if (selfPath.empty()) return false;
  auto cmd = registeredCommand();
  // Without a registered entry the answer is false: nothing registered is not the same as stale.
  return cmd && *cmd != selfPath;
}

std::chrono::system_clock::time_point configWrittenTime() {
  Time newest{};
  for (const std::string& dir : paths::MarkerReadDirs()) {
    // An unreadable marker counts as the epoch, so it cannot win over a marker with a later time.
    newest = std::max(
        newest,
        readTimeObject(core::JoinPath(dir, kConfigWrittenMarker), "writtenAt").value_or(Time{}));
  }
  return newest;
}

core::Result<std::string> UserConfigDir() { return paths::UserConfigDir(); }

// Checks every 200 ms and returns as soon as the process is gone. Reaching the limit is not
// reported, so a caller cannot tell from this whether the process ended. The steady clock keeps
// the wait independent of changes to the system time.
void waitForExit(const std::string& name, std::chrono::milliseconds limit,
                 const std::function<bool(const std::string&)>& running) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // A check supplied by the caller takes precedence; an empty function falls back to
    // processRunning.
    if (!(running ? running(name) : processRunning(name))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

core::Status restartClaudeDesktop(const RestartPlan& plan, std::chrono::milliseconds limit) {
  // A failed quit stops here, before any waiting or relaunching.
  if (auto st = RunCommand(plan.quitProgram, plan.quitArgs); !st) {
    return core::Fail(Wrap(st.error(), "quit Claude Desktop"));
  }
  // The relaunch waits for the old process to end, but goes ahead once the limit has passed even
  // if it is still running.
  waitForExit(plan.processName, limit, plan.running);
  if (auto st = RunCommand(plan.relaunchProgram, plan.relaunchArgs); !st) {
    return core::Fail(Wrap(st.error(), "relaunch Claude Desktop"));
  }
  return {};
}

}  // namespace tessaly::setup
