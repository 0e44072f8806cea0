// The processors the setting "Zev_SMPAffinity" names (bit N: processor N), applied to the whole process.
#pragma once

#include <cstdint>

// Pins every thread of the process (threads made later inherit it) to the processors of the current
// edition's "Zev_SMPAffinity"; a missing or zero value changes nothing. Failures are ignored: the
// setting only tunes where the process runs.
void ApplyAffinitySetting();

// The same for `mask` (0 changes nothing).
void ApplyProcessAffinity(uint32_t mask);
