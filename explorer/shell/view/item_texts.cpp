/*
 * Turns item records into the texts of list columns, and numbers into summary and playback lines.
 * ItemColumnText chooses by the item's kind and passes tracks and data files to helpers of their
 * own; a column number therefore has a meaning only together with the kind, and for those two also
 * with the device's memory segments. Most values come from the row, the rest from the current
 * namespace device. A column that a kind does not have gives an empty text.
 */
#include "explorer/shell/view/item_texts.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "compat/shell/file_types.h"
#include "compat/shell/shell_types.h"
#include "core/device/audio_type.h"
#include "core/util/locale_format.h"
#include "core/util/printf.h"
#include "explorer/session/namespace_device.h"

namespace {

std::string Decimal(int64_t value) { return std::to_string(value); }

// Takes bytes and rounds down: 1535 bytes show as 1 KB and 1023 as 0 KB.
std::string Kilobytes(int32_t bytes) { return FormatLocaleInteger(bytes / 1024) + " KB"; }


// Hours are not wrapped into days: 3725 seconds give 01:02:05 and 360000 give 100:00:00.
std::string Clock(int32_t seconds) {
  char text[40];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds % 3600 / 60, seconds % 60);
  return text;
}

// "R", "H", "A", "C" and "E" for the attribute bits that are set.
std::string AttributeLetters(int32_t bits) {
  // Letters come in this fixed order, so 0x21 gives "RA"; bits not tested here add nothing.
  std::string text;
  if ((bits & 0x1) != 0) text += "R";
  if ((bits & 0x2) != 0) text += "H";
  if ((bits & 0x20) != 0) text += "A";
  if ((bits & 0x800) != 0) text += "C";
  if ((bits & 0x4000) != 0) text += "E";
  return text;
}

// On a device with memory segments the same ids stand for a shorter set of five columns, unless
// `trackColumns` asks for the full set. Column 5 of the short set is a file name put together from
// the title and the extension of the file type, both asked from the device.
std::string TrackText(const CPidlLast& row, int id, bool trackColumns) {
  KernelDevice& device = NamespaceDevice();
  const _AUDIODATA track = row.Track();
  if (!trackColumns && device.HasMemorySegments() != 0) {
    switch (id) {
      case 1: return Decimal(row.Ordinal());
      case 2: return Kilobytes(row.Number(3));
      case 3: return LengthText(track.Length);
      case 4: return BitrateText(track.Bitrate);
      case 5: {
        const KernelId kernelId = row.Id();
        const std::string title = device.GetTrackTitle(kernelId);
        return title + "." + AudioTypeToExtension(device.GetTrackFileType(kernelId));
      }
      default: return {};
    }
  }
  switch (id) {
    case 1: return track.Artist.str();
    case 2: return track.Album.str();
    case 3: return Decimal(track.TrackNumber);
    case 4: return track.Title.str();
    case 5: return AudioTypeToExtension(track.FileType);
    case 6: return Kilobytes(row.Number(3));
    case 7: return LengthText(track.Length);
    case 8: return BitrateText(track.Bitrate);
    case 9: return SampleRateText(track.SampleRate);
    case 10: return Decimal(track.Year);
    case 11: return track.Genre.str();
    case 12: return track.Composer.str();
    case 13: return Decimal(track.Bpm);
    // Whole division turns a rating of 100 into 5 and one of 50 into 2.
    case 14: return Decimal(track.Rating / 20);
    case 15: return Decimal(track.PlayCount);
    case 16: return TrackDateText(track.LastPlayed);
    case 17: return track.Comment.str();
    case 18: return TrackDateText(track.DateAdded);
    case 19: return TrackDateText(track.DateModified);
    // Goes through uint32_t so that an id with its top bit set shows as a large positive number:
    // 0xFFFFFFFF gives 4294967295, not -1.
    case 20: return Decimal(device.GetTrackPlaylistCount(row.Id()));
    case 21: return Decimal(static_cast<uint32_t>(row.Id().Id[0]));
    case 22: return track.FileName.str();
    default: return {};
  }
}

std::string DataFileText(const CPidlLast& row, int id) {
  // Shows at least 1 KB, unlike the track sizes: a file of 500 bytes gives 1 KB and not 0 KB.
  const std::string size = FormatLocaleInteger(std::max(1, row.Number(3) / 1024)) + " KB";
  if (NamespaceDevice().HasMemorySegments() != 0) {
    if (id == 1) return Decimal(row.Ordinal());
    return id == 2 ? size : std::string();
  }
  switch (id) {
    case 1: return size;
    case 2: {
      compat::ShellFileInfo info;
      // With kShgfiUseFileAttributes the shell derives the type from the name and the attribute
      // passed in, without opening the file, which need not exist under that name on the computer.
      compat::ShellGetFileInfo(row.GetName(), compat::kFileAttributeNormal, &info,
                               compat::kShgfiTypeName | compat::kShgfiUseFileAttributes);
      return info.typeName;
    }
    // A time of 0 stands for no date and leaves the cell blank instead of showing 1970.
    case 3: return row.Number(4) != 0 ? FormatLocaleDateTime(row.Number(4)) : std::string();
    case 4: return AttributeLetters(row.Number(2));
    default: return {};
  }
}

}  // namespace

// Formats the time as UTC with no shift to the local zone. A time of 0 is not left blank here: it
// gives 01/01/1970 12:00 AM.
std::string TrackDateText(int32_t time) {
  const std::time_t when = time;
  std::tm parts{};
  if (::gmtime_r(&when, &parts) == nullptr) return {};
  char text[128];
  const std::size_t length = std::strftime(text, sizeof text, "%m/%d/%Y %I:%M %p", &parts);
  return std::string(text, length);
}

// Minutes are not carried into hours, so 3725 seconds give 62:05.
std::string LengthText(int32_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
  return text;
}

// A bitrate of 1 is a marker for a variable rate and not a speed; other values are printed as they
// are.
std::string BitrateText(int32_t bitrate) { return bitrate == 1 ? "VBR" : Decimal(bitrate) + " Kbps"; }

// 44100 splits into 44 and 100, which becomes "1" without its end zeros: 44.1 kHz. A whole 48000
// gets no decimal point.
std::string SampleRateText(int32_t samplesPerSecond) {
  if (samplesPerSecond <= 0) return {};
  std::string text = Decimal(samplesPerSecond / 1000);
  const int32_t fraction = samplesPerSecond % 1000;
  if (fraction != 0) {
    char digits[8];
    // The padding to three digits keeps the place value: 11025 has the fraction "025" and gives
    // 11.025, where a bare 25 would read as 11.25.
    std::snprintf(digits, sizeof digits, "%03d", fraction);
    std::string decimals = digits;
    // The fraction is not 0 here, so a digit other than '0' is always found and the text cannot
    // become empty.
    decimals.erase(decimals.find_last_not_of('0') + 1);
    text += "." + decimals;
  }
  return text + " kHz";
}

// Rounds down to whole megabytes, so 1023 KB give 0; MegabytesDecimalText keeps the fraction,
// passing on 1.5 for 1536 KB.
std::string MegabytesText(int32_t kilobytes) { return FormatLocaleInteger(kilobytes / 1024); }

std::string MegabytesDecimalText(int32_t kilobytes) { return FormatLocaleNumber(static_cast<float>(kilobytes) / 1024.0f); }

std::string ItemColumnText(const CPidlLast& row, int id, bool atRoot, bool trackColumns) {
  ItemKind kind = row.Kind();
  // On devices of this family a playlist entry is shown with the columns of a track, so this has
  // to come before the switch.
  if (kind == ItemKind::PlaylistEntry && NamespaceDevice().FamilyCode == 8) kind = ItemKind::Track;
  switch (kind) {
    case ItemKind::SegmentFolder:
      if (id == 1) return Decimal(row.Number(4));
      // Columns 2 to 4 read the row's numbers 1 to 3, hence id - 1.
      if (id >= 2 && id <= 4) return MegabytesDecimalText(row.Number(id - 1)) + " MB";
      return {};
    case ItemKind::TrackListFolder:
      if (id == 1) return Decimal(row.Number(4));
      if (id == 2 && row.SubKind() <= 2) return MegabytesDecimalText(row.Number(1)) + " MB";
      if ((id == 3 || id == 4) && row.SubKind() == 1) return MegabytesDecimalText(row.Number(id - 1)) + " MB";
      return {};
    case ItemKind::DataFolder:
      // At the root the count and size are totals asked from the device; further down the count
      // comes from the row and the size column holds a fixed word.
      if (id == 1) return Decimal(atRoot ? NamespaceDevice().GetDataFileCount() : row.Number(4));
      if (id == 2) return atRoot ? MegabytesDecimalText(NamespaceDevice().GetDataFilesSize()) + " MB" : "File Folder";
      if (id == 3 && row.Number(2) != 0) return FormatLocaleDateTime(row.Number(2));
      return {};
    case ItemKind::FmTunerFolder:
    case ItemKind::CategoryFolder:
    case ItemKind::PlaylistFolder:
    case ItemKind::DeviceInfoFolder:
    case ItemKind::NotesFolder:
    case ItemKind::ContactsFolder:
    case ItemKind::UtilitiesFolder:
      return id == 1 ? Decimal(row.Number(4)) : std::string();
    case ItemKind::FmPreset:
      return id == 1 ? Decimal(row.Ordinal()) : std::string();
    case ItemKind::Track:
      return TrackText(row, id, trackColumns);
    case ItemKind::DataFile:
      return DataFileText(row, id);
    case ItemKind::PlaylistEntry: {
      const _AUDIODATA track = row.Track();
      switch (id) {
        case 1: return Decimal(row.Ordinal());
        case 2: return AudioTypeToExtension(track.FileType);
        case 3: return Kilobytes(row.Number(3));
        case 4: return LengthText(track.Length);
        case 5: return BitrateText(track.Bitrate);
        case 6: return track.Genre.str();
        case 7: return Decimal(track.Year);
        case 8: return track.Comment.str();
        default: return {};
      }
    }
    case ItemKind::QueueEntry:
      // Queue ordinals start at 0 and are shown from 1. Widening before the addition keeps the
      // largest 32-bit ordinal from overflowing.
      if (id == 1) return Decimal(static_cast<int64_t>(row.Ordinal()) + 1);
      if (id == 2) {
        switch (row.Number(4)) {
          case -1: return "Already played.";
          case 0: return "Current track.";
          case 1: return "Not yet played.";
          default: return {};
        }
      }
      if (id == 3) return LengthText(row.Track().Length);
      return {};
    case ItemKind::InfoRow:
    case ItemKind::UtilityItem:
      return id == 1 ? row.GetDetail() : std::string();
    case ItemKind::IndexEntry:
      if (id == 1) return Decimal(row.Number(4));
      return id == 2 ? row.GetDetail() : std::string();
    default:
      return {};
  }
}

// Sizes arrive in kilobytes and show as whole megabytes, so 2048 used and 10240 free read as 2 MB
// and 10 MB.
std::string FilesSummaryText(int32_t count, int32_t usedKB, int32_t freeKB) {
  return FormatLocaleInteger(count) + " file" + Plural(count) + " (" + MegabytesText(usedKB) + " MB). " +
         MegabytesText(freeKB) + " MB free.";
}

std::string FilesLengthSummaryText(int32_t count, int32_t usedKB, int32_t seconds, int32_t freeKB) {
  return FormatLocaleInteger(count) + " file" + Plural(count) + " (" + MegabytesText(usedKB) + " MB, " + Clock(seconds) +
         "). " + MegabytesText(freeKB) + " MB free.";
}

std::string SelectionSummaryText(int32_t count, int32_t sizeKB) {
  return FormatLocaleInteger(count) + " file" + (count > 1 ? "s" : "") + " selected (" + MegabytesText(sizeKB) + " MB).";
}

// Two files of 3072 KB in total that last 3725 seconds give "2 files selected (3 MB, 01:02:05)."
std::string SelectionLengthSummaryText(int32_t count, int32_t sizeKB, int32_t seconds) {
  return FormatLocaleInteger(count) + " file" + (count > 1 ? "s" : "") + " selected (" + MegabytesText(sizeKB) +
         " MB, " + Clock(seconds) + ").";
}

// Position 65 of length 240 gives "Playing (1:05/4:00)" before the title. The title is joined on
// outside the fixed buffer, so a long one is not cut.
std::string NowPlayingText(int32_t position, int32_t length, const std::string& title) {
  char text[64];
  std::snprintf(text, sizeof text, "Playing (%d:%02d/%d:%02d)  ", position / 60, position % 60, length / 60, length % 60);
  return text + title;
}
