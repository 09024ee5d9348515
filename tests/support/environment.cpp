#include "support/environment.h"

#include <cstdlib>
#include <ctime>

namespace anvilo::test {

ScopedEnv::~ScopedEnv() {
  // Restored in reverse, so a variable set twice ends with its first saved value.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

void ScopedEnv::set(const char* name, const char* value) {
  const char* current = std::getenv(name);
  saved_.emplace_back(name, current ? std::optional<std::string>(current) : std::nullopt);
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedTimeZone::ScopedTimeZone(const char* rule) {
  env_.set("TZ", rule);
  ::tzset();
}

ScopedTimeZone::Reload::~Reload() { ::tzset(); }

}  // namespace anvilo::test
