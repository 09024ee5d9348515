#include "core/uuid.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace anvilo {

std::string newUuidV4() {
  // Seeded from the operating system's random source on every call; run ids
  // are made a few times a minute at most.
  boost::uuids::random_generator generator;
  return boost::uuids::to_string(generator());
}

}  // namespace anvilo
