#pragma once

#include <stdexcept>

namespace anvilo {

// Content from outside that does not have the expected form: a response body
// that is no UTF-8 or no JSON, a key file that is no PEM or no key. Callers
// treat it as an unusable answer or key; the text is for the diagnostic log
// and for messages that quote it.
class StoreFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace anvilo
