// The conversion steps on libav and what the codec probe asks of it. Programs link them; the extension
// library loads them on first use from kLibavModule beside itself (libav and what it needs take long to
// load, and a transfer that converts nothing never uses them).
#pragma once

#include <cstdint>
#include <string>

#include "explorer/tags/wav_reader.h"

class JobProgress;

// The module's file, in the folder of the library that loads it.
inline constexpr const char* kLibavModule = "ferrow_libav.so";
// The module's one export: its table.
inline constexpr const char* kLibavModuleEntry = "FerrowLibavSteps";

// Whether libav decodes the audio type (MP3, WMA); whether it encodes WMA.
bool LibavDecodes(int type);
bool LibavEncodesWma();
// Silences libav's own log: the jobs report by their codes and the host's console stays clean.
void QuietLibav();

// The module's table: the steps of codec_steps.h and the questions above.
struct LibavSteps {
  int (*decode)(const std::string& source, const std::string& target, JobProgress& progress);
  int (*encodeWma)(const std::string& wav, const std::string& target, bool vbr, int32_t value, JobProgress& progress);
  int (*convert)(const std::string& source, const std::string& target, const WaveFormat& format,
                 JobProgress& progress);
  int (*encodeMp3)(const std::string& wav, const std::string& target, bool vbr, int32_t value, JobProgress& progress);
  bool (*decodes)(int type);
  bool (*encodesWma)();
};
