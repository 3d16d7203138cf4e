// Who this executable is, for the updater: its version and the public key it trusts for update
// archives. Both are fixed when the executable is linked: identity.cpp gives the program's version
// and the TESSALY_UPDATE_PUBLIC_KEY build setting; a test executable links its own definition of
// these two functions instead (see tessaly_update_variant in CMakeLists.txt).
#pragma once

#include <string_view>

namespace tessaly::update {

// The running program's version ("0.7.0").
std::string_view RunningVersion();

// Base64 of the raw 32-byte Ed25519 public key that update archives must be signed with; empty
// when the build has none (checks work, installing refuses).
std::string_view TrustedPublicKey();

}  // namespace tessaly::update
