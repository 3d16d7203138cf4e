// Console-style XML exports of show objects: a GMA3 root element carrying the data version,
// the object as an element named after its class, its properties as attributes and its
// children nested in order.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "show.h"

namespace tessaly::ma3sim {

// The whole document for obj (UTF-8, four blanks per level, ends in a line feed). Text that
// XML cannot carry (control characters other than tab, line feed and carriage return, and
// invalid UTF-8) is written as U+FFFD.
std::string ExportXML(const Show& show, const Object& obj);

// Writes ExportXML(obj) to folder/fileName, replacing any earlier file. False when the
// folder is missing, the name is empty or holds a path separator, or writing fails.
bool WriteExport(const Show& show, const Object& obj, const std::filesystem::path& folder,
                 std::string_view fileName);

}  // namespace tessaly::ma3sim
