// The frame, on the top floor of the Explorer: includes what it likes below it.
#include "explorer/shell/beside.h"
