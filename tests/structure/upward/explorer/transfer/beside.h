// The transfers including common: a lower floor, allowed.
#include "explorer/common/upward.h"
