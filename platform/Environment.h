// Changing the process environment, for tools and tests that steer configuration through it.
// Reading is Platform::GetEnv (platform/FileSystem.h). Not safe while other threads read the
// environment.
#pragma once

#include <string>

namespace Platform {

// Sets |name| to |value| (both UTF-8). False when the system refuses.
bool SetEnv(const char* name, const std::string& value);
// Removes |name|; true when it is not set afterwards.
bool UnsetEnv(const char* name);

}  // namespace Platform
