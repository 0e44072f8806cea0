// The conversion of a file for its upload: whether the rules convert it, and the conversion by its
// type's rule into the working folder's "xcode" folder, told step by step in the file's log line while
// the transfer dialog shows it. Runs on the thread that owns the dialog's window.
#pragma once

#include <string>

#include "core/device/audio_data.h"
#include "explorer/transfer/conversions_ahead.h"
#include "explorer/transfer/transfer_dialog.h"

// 1 when the file is to be converted before its upload ("Xc2_On" and the type's rule; a bitrate
// reduction only above "Xc2_RThr" kbit/s).
int NeedsTranscode(const std::string& path);
// The file the conversion of `source` by its type's rule makes: the source's name with the target type's
// extension, in the working folder's "xcode" folder.
std::string ConvertedPath(const std::string& source);
// Converts `source` by its type's rule into the working folder's "xcode" folder, adding the steps to
// `line`: the converted file's path, or the empty text on failure. The temporary WAV is gone
// afterwards either way. When `ahead` holds a conversion of `source`, its result is taken (waited
// for) in place of converting now, with the same steps and texts.
std::string TranscodeForTransfer(CTransferDialog& dialog, std::string& line, const std::string& source,
                                 const _AUDIODATA& record, ConversionsAhead* ahead = nullptr);
