// The field operations on a track record that the namespace's tag commands and the Transfer Manager
// share: copying one field into another and exchanging two.
#pragma once

#include "core/device/audio_data.h"

// Field codes: 0 Artist, 1 Album, 2 TrackNumber (a number: read as decimal text, never written),
// 3 Title, 4 Year (a number as 2), 5 Genre, 6 Comment.
// Copies field `from` into field `to` of the record; a code outside 0..6 shows "Unknown field.".
void CopyTagField(int from, int to, _AUDIODATA& record);
// Exchanges two fields; a number field keeps its value while the text field receives its decimal form.
void SwapTagFields(int first, int second, _AUDIODATA& record);
