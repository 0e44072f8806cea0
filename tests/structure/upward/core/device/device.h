// The device using a utility and test code.
#include "core/util/text.h"
#include "tests/helper.h"
