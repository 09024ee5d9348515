/*
 * Asks Qt whether changed() has a connection, keeping no count itself.
 */
#include "client/family_entry.h"

#include <QMetaMethod>

namespace anvilo::client {

bool FamilyEntry::watched() const {
  return isSignalConnected(QMetaMethod::fromSignal(&FamilyEntry::changed));
}

}  // namespace anvilo::client
