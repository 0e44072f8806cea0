// Writing an edited track record back into its file: the writer is chosen by the lower-cased
// extension of the record's FileName. Any thread may call; nothing is shown to the user.
#pragma once

#include "core/device/audio_data.h"

// ".mp3": ID3v1 and/or ID3v2 as the settings ATM_TWB_UseV1 and ATM_TWB_UseV2 say (`writeBoth` forces
// both; neither set means ID3v1 alone; an existing ID3v2 tag is always updated). ".wma": the ASF
// attributes. Returns 1 when written or for a type without write-back, 0 when writing failed.
int WriteTagForFile(const _AUDIODATA& record, int writeBoth);
