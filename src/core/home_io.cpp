/*
 * Falls through two environment variables to the temporary folder; the error_code overload turns a
 * failed lookup there into "/tmp" instead of an exception.
 */
#include "core/home_io.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace anvilo {

std::string defaultHomeDirectory() {
  if (const char* home = std::getenv("HOME")) return home;
  if (const char* profile = std::getenv("USERPROFILE")) return profile;
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : temp.string();
}

}  // namespace anvilo
