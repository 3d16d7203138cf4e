// The console plugin that the program carries inside itself: its Lua component and its XML
// descriptor, byte for byte as shipped. Installation writes both into the console's plugin
// folder; the Lua text's BASE and FINGERPRINT lines are rewritten there, not here.
#pragma once

#include <string_view>

namespace tessaly::plugin {

// Tessaly.lua exactly as shipped, with the placeholder lines
// `local BASE = "@MA3_SHARED_DIR@"` and `local FINGERPRINT = "dev"`. Valid for the whole run.
std::string_view Script();

// Tessaly.xml exactly as shipped (221 bytes). Valid for the whole run.
std::string_view Descriptor();

}  // namespace tessaly::plugin
