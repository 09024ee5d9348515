/*
 * Writes both keys of a command step, even when empty.
 */
#include "models/command_step.h"

namespace anvilo {

Json CommandStep::toJson() const { return Json{{"label", label}, {"command", command}}; }

}  // namespace anvilo
