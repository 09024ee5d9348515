#pragma once

#include <filesystem>

namespace anvilo::test {

// Where the committed test fixtures lie ("tests/fixtures" of the source tree).
// The build's own folders are known to one source file only, so that every
// other test file compiles to the same object in any checkout and the
// compiler cache serves them all.
std::filesystem::path fixturesDir();

}  // namespace anvilo::test
