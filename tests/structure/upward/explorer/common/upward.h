// A common header that includes the frame: a higher floor.
#include "explorer/frame/top.h"
