// Random15 is header-only; this unit checks that the header stands alone.
#include "core/util/random15.h"
