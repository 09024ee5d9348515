/*
 * Answers the fixtures folder from a macro the build must define.
 */
#include "support/test_locations.h"

namespace anvilo::test {

std::filesystem::path fixturesDir() { return ANVILO_TEST_FIXTURES; }

}  // namespace anvilo::test
