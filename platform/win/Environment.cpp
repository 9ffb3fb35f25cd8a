#include "platform/Environment.h"

#include <stdlib.h>

namespace Platform {

// The C runtime's copy is what getenv reads; _putenv_s updates it and the process block.
bool SetEnv(const char* name, const std::string& value) {
  return name != nullptr && _putenv_s(name, value.c_str()) == 0;
}

bool UnsetEnv(const char* name) { return name != nullptr && _putenv_s(name, "") == 0; }

}  // namespace Platform
