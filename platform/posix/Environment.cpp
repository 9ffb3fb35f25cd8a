/*
 * Sets and removes process environment variables; a null name or failed call returns false.
 */
#include "platform/Environment.h"

#include <stdlib.h>

namespace Platform {

bool SetEnv(const char* name, const std::string& value) {
  return name != nullptr && setenv(name, value.c_str(), 1) == 0;
}

bool UnsetEnv(const char* name) { return name != nullptr && unsetenv(name) == 0; }

}  // namespace Platform
