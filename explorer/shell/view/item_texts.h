// The texts of a shell view's rows and status bar: what each column shows for each item kind, in which
// format, and the summaries the status bar shows for a folder, a selection and the playing track.
//
// Column texts may ask the device (NamespaceDevice); its failures reach the caller as exceptions.
#pragma once

#include <cstdint>
#include <string>

#include "explorer/common/item_record.h"

// The text of column `columnId` of a row (0 is the name column, which the view takes from the folder's
// display name); `atRoot` when the view shows the namespace root (data folders then show the device's
// data totals); `trackColumns` when the view's columns are a track set ("Tracks A" ...): a track then
// shows its track columns, also on a device with memory segments, whose segment folders number their
// columns otherwise. Ids without a text, and texts whose condition fails, give the empty text.
std::string ItemColumnText(const CPidlLast& row, int columnId, bool atRoot, bool trackColumns = false);

// Formats shared by the texts.
// A track time stamp (seconds since 1970) in UTC as "%m/%d/%Y %I:%M %p"; empty when it cannot be converted.
std::string TrackDateText(int32_t time);
// "%d:%02d" of minutes and seconds.
std::string LengthText(int32_t seconds);
// "VBR" for 1, else "%d Kbps".
std::string BitrateText(int32_t bitrate);
// Samples per second in kHz with up to three decimals, trailing zeros dropped ("44.1 kHz", "48 kHz");
// empty for 0 or less.
std::string SampleRateText(int32_t samplesPerSecond);
// KB as a grouped integer of MB (truncated) and as MB with the locale's decimals.
std::string MegabytesText(int32_t kilobytes);
std::string MegabytesDecimalText(int32_t kilobytes);

// The summary texts of the status bar (n rows, KB, seconds).
// "%s file%s (%s MB). %s MB free."
std::string FilesSummaryText(int32_t count, int32_t usedKB, int32_t freeKB);
// "%s file%s (%s MB, %02d:%02d:%02d). %s MB free."
std::string FilesLengthSummaryText(int32_t count, int32_t usedKB, int32_t seconds, int32_t freeKB);
// "%s file%s selected (%s MB)." and the same with the length.
std::string SelectionSummaryText(int32_t count, int32_t sizeKB);
std::string SelectionLengthSummaryText(int32_t count, int32_t sizeKB, int32_t seconds);
// "Playing (%d:%02d/%d:%02d)  %s".
std::string NowPlayingText(int32_t position, int32_t length, const std::string& title);
