// Writes small well-formed MP3, MP4 and WAV files into <folder>/mp3, <folder>/mp4 and <folder>/wav as
// the seed corpora of the tag reader fuzz targets.
#include <filesystem>
#include <string>

#include "tests/explorer/tags/tag_fixtures.h"

// Builds each file in memory from fixture parts and saves it under the folder of its kind. The
// three folders are created first, along with missing parents. The seeds vary tag versions, text
// encodings, flags and chunk order.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  using namespace tag_fixtures;
  const std::filesystem::path root = argv[1];
  for (const char* kind : {"mp3", "mp4", "wav"}) std::filesystem::create_directories(root / kind);
  // One counter serves all kinds: mp3 gets seed0 to seed3, mp4 seed4 and seed5, wav seed6 and
  // seed7.
  int n = 0;
  auto seed = [&](const char* kind, const Bytes& bytes) {
    WriteFile((root / kind / ("seed" + std::to_string(n++))).string(), bytes);
  };

  seed("mp3", Concat({Id3v2(3)
                          .Frame("TPE1", Utf16Text(u"Artist \u00E9"))
                          .Frame("TALB", Latin1Text("Album"))
                          .Compressed("TIT2", Latin1Text("Title"))
                          .Frame("COMM", CommentPayload("c"))
                          .Frame("TRCK", Latin1Text("1/2"))
                          .Frame("TCON", Latin1Text("(17)"))
                          .Frame("POPM", PopularimeterPayload(128, 3))
                          .Frame("PCNT", {0, 0, 0, 9})
                          .Frame("RVA2", RelativeVolumePayload(-3))
                          .Build(),
                      CbrAudio(2000), Id3v1("t", "a", "b", "1999", "c", 3, 12)}));
  // ID3v2.4 brings UTF-8 text and TDRC in place of TYER.
  seed("mp3", Concat({Id3v2(4)
                          .Frame("TPE1", Utf8Text("A"))
                          .Compressed("TIT2", Utf16Text(u"T", false))
                          .Frame("TDRC", Latin1Text("2001"))
                          .Frame("RVA2", RelativeVolumePayload(5))
                          .Build(),
                      VbrAudio(3000, 10)}));
  // ID3v2.2 frame names have three characters, not four.
  seed("mp3", Concat({Id3v2(2).Frame("TT2", Latin1Text("x")).Frame("TP1", Latin1Text("y")).Build(),
                      VbrAudio(3000, 10, true)}));
  seed("mp3", Concat({Id3v2(3).Frame("TIT2", Latin1Text("\xFFy")).Unsynchronised().ExtendedHeader().Build(),
                      CbrAudio(1000, 2, 8, 1)}));

  // Octal 251 is byte 0xA9, which begins these item names; both MP4 seeds share the list.
  const Bytes items = Concat({TextItem("\251nam", "T"), TextItem("\251ART", "A"), TextItem("\251day", "1999"),
                              PairItem("trkn", 1, 2), PairItem("disk", 1, 1), NumberItem("gnre", 3, 2),
                              NumberItem("tmpo", 90, 2), NumberItem("cpil", 1, 1), Item("covr", 13, Bytes(40, 1))});
  seed("mp4", Mp4File(MovieHeader(600, 6000), UserData(items), 64));
  seed("mp4", Mp4File(MovieHeader(600, 6000, true), UserData(items, false), 64, true));

  // RIFF pads odd chunks, so a reader must step 6 bytes over this 5-byte content to reach the
  // format chunk.
  seed("wav", RiffFile(Concat({Chunk("LIST", Bytes(5, 'x')), Chunk("fmt ", FormatChunkContent(2, 44100, 16, 18)),
                               Chunk("data", Bytes(64, 0))})));
  // Here the data comes before the format, so a reader cannot stop at the data chunk.
  seed("wav", RiffFile(Concat({Chunk("data", Bytes(8, 0)), Chunk("fmt ", FormatChunkContent(1, 8000, 8))})));
  return 0;
}
