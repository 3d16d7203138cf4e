// Defines exactly the two functions of identity.h, from TESSALY_IDENTITY_VERSION and
// TESSALY_IDENTITY_PUBLIC_KEY: an executable that links its own copy of this file, compiled with
// other values, takes that copy and the library's is never linked.
#include "update/identity.h"

namespace tessaly::update {

std::string_view RunningVersion() { return TESSALY_IDENTITY_VERSION; }

std::string_view TrustedPublicKey() { return TESSALY_IDENTITY_PUBLIC_KEY; }

}  // namespace tessaly::update
