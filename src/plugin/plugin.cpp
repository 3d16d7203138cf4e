#include "plugin/plugin.h"

#include <cstddef>

namespace tessaly::plugin {
namespace embedded {
// Defined in the source generated at build time from Tessaly.lua and Tessaly.xml.
extern const char kScript[];
extern const std::size_t kScriptSize;
extern const char kDescriptor[];
extern const std::size_t kDescriptorSize;
}  // namespace embedded

std::string_view Script() { return {embedded::kScript, embedded::kScriptSize}; }

std::string_view Descriptor() { return {embedded::kDescriptor, embedded::kDescriptorSize}; }

}  // namespace tessaly::plugin
