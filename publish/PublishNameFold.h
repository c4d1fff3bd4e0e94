// Names folded as Windows folds them, on the machine the publisher runs on.
#pragma once

#include "base/NameFold.h"

// On Windows the system's own fold, the one the updater uses. Elsewhere a
// table from the C library's Unicode case mappings, kept to the mappings
// that go both ways as the system's table is; the two may still part on a
// few letters whose mappings changed between Unicode versions.
const NameFold& PublishNameFold();
