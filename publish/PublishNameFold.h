// Names folded as Windows folds them, on the machine the publisher runs on.
#pragma once

#include "base/NameFold.h"

// On Windows the system's own fold, the one the updater uses. Elsewhere a
// table from the C library's Unicode upper case (each unit's one-unit upper
// case form, compared as the system compares units), which is what Windows'
// table is made from; they may part on a few letters whose case mappings
// changed between Unicode versions.
const NameFold& PublishNameFold();
