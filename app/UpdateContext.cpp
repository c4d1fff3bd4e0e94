#include "app/UpdateContext.h"
