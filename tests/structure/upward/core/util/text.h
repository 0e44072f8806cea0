// A core utility that needs the device: a higher floor inside core.
#include "core/device/device.h"
