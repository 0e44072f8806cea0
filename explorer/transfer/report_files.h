// The report files moved to explorer/common; this name stays until its last two users include that.
#pragma once

#include "explorer/common/report_files.h"
