// The system's own case-insensitive name comparison as a fold: the one NTFS
// uses (CompareStringOrdinal ignoring case), beyond ASCII.
#pragma once

#include "base/NameFold.h"

// Built once per process, the first time it is asked for (a few milliseconds).
const NameFold& WindowsNameFold();
