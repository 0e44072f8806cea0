// tagtool: prints what the tag readers find in audio files, one field per line ("Name: value"), a
// blank line after each file. Backslashes, tabs and line breaks inside texts are written as \\, \t, \n
// and \r. With --transfer the files are read as a transfer reads them (the watched read, trimmed, and
// filled from the path when artist or title is missing, under the edition's settings).
//
// See kText for the command line.
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "core/device/audio_type.h"
#include "core/player/watched_tag_read.h"
#include "core/util/codec_libraries.h"
#include "core/util/edition.h"
#include "core/util/settings.h"
#include "core/util/tool_args.h"
#include "explorer/media/album_art.h"
#include "explorer/tags/tag_reader.h"
#include "tools/tool_text.h"

namespace {

// The parser and each refusal in main take this same object. Main's option list is separate, so a
// new option has to be added in both places. The doubled backslashes are C++ escapes: the help
// itself shows \\, \t, \n and \r.
const tool_args::ToolText kText = {
    "tagtool",
    "usage: tagtool [--transfer] FILE...\n"
    "       tagtool --art FILE\n"
    "       tagtool --embed-art MP3 IMAGE\n",
    "Prints what the tag readers find in audio files (MP3, MP4, WAV, WMA, FLAC, Ogg Vorbis, Audible), one\n"
    "field per line (\"Name: value\"), a blank line after each file. Backslashes, tabs and line breaks\n"
    "inside texts are written as \\\\, \\t, \\n and \\r. FLAC files are read through the FLAC library that\n"
    "ferrow-setup install configures.\n"
    "\n"
    "Options:\n"
    "  --transfer  read as a transfer reads: the watched read, trimmed, and filled from the path when\n"
    "              artist or title is missing\n"
    "  --art FILE  copy the file's cover art (MP4 or ID3v2 picture, else the JB_AlbumArtFilename file\n"
    "              beside it) to the art working folder and print \"Art: PATH\", or \"Art: none\"\n"
    "  --embed-art MP3 IMAGE\n"
    "              put the image (.png, .gif, .jpg, .jpeg) into the MP3's ID3v2 picture frame and print\n"
    "              \"Embedded: 1\", or \"Embedded: 0\" with the MP3 unchanged\n"
    "  -h, --help, --version\n"
    "\n"
    "Exit status: 0 when every file was read (the art found, the art embedded), 1 when some reader failed\n"
    "(no art, nothing embedded), 2 for a usage error.\n"};

// Text goes through EscapeToolText so that a tab or line break inside a tag cannot split the
// one-line field. Numbers take the overload below and are written as they are.
void Print(const char* name, std::string_view value) { std::cout << name << ": " << EscapeToolText(value) << '\n'; }
void Print(const char* name, int64_t value) { std::cout << name << ": " << value << '\n'; }

// Fields are printed even when empty or zero, and also after a failed read, so each record has the
// same lines in the same order and a script can rely on them.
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
  tool_args::Parsed args;
  // Only "art" is declared with a value. The two paths of --embed-art arrive as plain operands and
  // are counted further down. When Parse returns a value, it becomes the exit status and nothing
  // else runs.
  if (auto done = tool_args::Parse(kText, {{"transfer", false}, {"art", true}, {"embed-art", false}}, argc, argv, args)) {
    return *done;
  }
  // The file for --art is the option's own value, so an operand here is one too many: "--art a.mp3
  // b.mp3" leaves b.mp3 over and is refused.
  if (const std::optional<std::string> audio = args.Value("art")) {
    if (!args.operands.empty() || args.Has("embed-art")) return tool_args::Refuse(kText, "--art takes one file");
    theEdition.Init(nullptr);
    std::string art;
    // stem() drops the folder and the last extension only, so "music/song.one.mp3" passes
    // "song.one".
    const int32_t found = ExtractCoverArt(*audio, std::filesystem::path(*audio).stem().string(), art);
    Print("Art", found != 0 ? art : std::string("none"));
    return found != 0 ? 0 : 1;
  }
  if (args.Has("embed-art")) {
    // The order matters: the first operand is the MP3 to be changed, the second the image.
    if (args.operands.size() != 2) return tool_args::Refuse(kText, "--embed-art takes an MP3 and an image");
    const int32_t embedded = EmbedCoverArtInMp3(args.operands[0], args.operands[1]);
    Print("Embedded", embedded);
    return embedded != 0 ? 0 : 1;
  }
  if (args.operands.empty()) return tool_args::Refuse(kText, "no file given");
  const bool transfer = args.Has("transfer");
  theEdition.Init(nullptr);
  InstallTagReaders();
  // Once set to 1 this is not reset. With three files and the second missing, the first and third
  // are still read and printed, and the exit status is 1.
  int status = 0;
  for (const std::string& path : args.operands) {
    // The error_code overloads report a failed lookup as false instead of throwing, so one bad
    // path does not end the run.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
      std::cerr << "tagtool: " << path << ": "
                << (std::filesystem::exists(path, error) ? "not a file" : "no such file") << "\n";
      status = 1;
      continue;
    }
    const int type = AudioTypeFromPath(path);
    // The range test relies on AudioTypeWav and AudioTypeFlac being the lowest and highest
    // accepted values. A type numbered outside them is refused until these bounds change.
    if (type < AudioTypeWav || type > AudioTypeFlac) {
      std::cerr << "tagtool: " << path << ": not an audio file (MP3, MP4, WAV, WMA, FLAC, Ogg Vorbis, Audible)\n";
      status = 1;
      continue;
    }
    if (type == AudioTypeFlac) {
      std::string library;
      ReadSharedRegistryString(kFlacLibraryValue, library);
      // Only an empty setting is caught here; whether the named library loads is left to the read
      // itself.
      if (library.empty()) {
        std::cerr << "tagtool: " << path << ": the FLAC library is not configured (\"" << kFlacLibraryValue
                  << "\" in the shared settings); run ferrow-setup install\n";
        status = 1;
        continue;
      }
    }
    // Declared inside the loop so that no field of one file carries over into the next.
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
