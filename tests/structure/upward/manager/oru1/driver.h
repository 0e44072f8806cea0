// The Manager including the Explorer: a folder on its own floor of the tree.
#include "explorer/frame/top.h"
