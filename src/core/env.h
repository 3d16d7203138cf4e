// Environment lookups. Every caller reads the environment at the moment it needs a value.
#pragma once

#include <cstdlib>
#include <string>

namespace tessaly::core {

// The variable's value, or the empty text when unset.
inline std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace tessaly::core
