// tagtool: prints what the tag readers find in audio files, one field per line ("Name: value"), a
// blank line after each file. Backslashes, tabs and line breaks inside texts are written as \\, \t, \n
// and \r. With --transfer the files are read as a transfer reads them (the watched read, trimmed, and
// filled from the path when artist or title is missing, under the edition's settings).
//
//   tagtool FILE...
//   tagtool --transfer FILE...
// Exit status: 0 when every file was read, 1 when some reader failed, 2 for a usage error.
#include <iostream>
#include <string>
#include <string_view>

#include "core/device/audio_type.h"
#include "core/util/edition.h"
#include "core/util/watched_tag_read.h"
#include "explorer/tags/tag_reader.h"
#include "tools/tool_text.h"

namespace {

void Print(const char* name, std::string_view value) { std::cout << name << ": " << EscapeToolText(value) << '\n'; }
void Print(const char* name, int64_t value) { std::cout << name << ": " << value << '\n'; }

void PrintRecord(const std::string& path, int result, const _AUDIODATA& r) {
  Print("File", path);
  Print("Result", result);
  Print("Type", std::to_string(r.FileType) + " " + AudioTypeToExtension(r.FileType));
  Print("Size", r.Size);
  Print("Length", r.Length);
  Print("Bitrate", r.Bitrate);
  Print("SampleRate", r.SampleRate);
  Print("Artist", r.Artist.View());
  Print("Album", r.Album.View());
  Print("Title", r.Title.View());
  Print("Genre", r.Genre.View());
  Print("Comment", r.Comment.View());
  Print("Composer", r.Composer.View());
  Print("Grouping", r.Grouping.View());
  Print("TrackNumber", r.TrackNumber);
  Print("TrackCount", r.TrackCount);
  Print("DiscNumber", r.DiscNumber);
  Print("DiscCount", r.DiscCount);
  Print("Year", r.Year);
  Print("Rating", r.Rating);
  Print("PlayCount", r.PlayCount);
  Print("VolumeAdjust", r.VolumeAdjust);
  Print("Bpm", r.Bpm);
  Print("Compilation", r.Compilation);
  std::cout << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  const bool transfer = argc > 1 && std::string_view(argv[1]) == "--transfer";
  if (transfer) ++first;
  if (first >= argc) {
    std::cerr << "usage: tagtool [--transfer] FILE...\n";
    return 2;
  }
  theEdition.Init(nullptr);
  InstallTagReaders();
  int status = 0;
  for (int i = first; i < argc; ++i) {
    const std::string path = argv[i];
    _AUDIODATA record;
    int result = 0;
    if (transfer) {
      // The watched read always answers 1 in time; what the reader said is not kept apart.
      result = ReadTagWithTimeout(path, record, 1, 0);
    } else {
      result = ReadTagForFile(path, record);
    }
    if (result == 0) status = 1;
    PrintRecord(path, result, record);
  }
  return status;
}
