// The namespace including the transfers: a folder on its own floor.
#include "explorer/transfer/beside.h"
