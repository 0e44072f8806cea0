// Every reader over seeded mutations of well-formed files: flipped bytes, sizes set to 0 or to the
// largest values, cut files. Each read must end quickly and never read outside its buffers (the
// sanitizer build checks that); the fuzz targets in tests/fuzz search much further.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "explorer/tags/mp3_reader.h"
#include "explorer/tags/mp4_reader.h"
#include "explorer/tags/wav_reader.h"
#include "tests/explorer/explorer_world.h"
#include "tests/explorer/tags/tag_fixtures.h"

namespace {

using namespace tag_fixtures;
using explorer_test::World;

// Seven small files, so that a few random edits are likely to hit a size or a header and not just
// filler. They cover ID3v2 versions 2 to 4, both kinds of VBR header, both movie header versions
// and a RIFF file whose first chunk has an odd length.
std::vector<Bytes> Seeds() {
  return {
      Concat({Id3v2(3)
                  .Frame("TPE1", Utf16Text(u"Artist"))
                  .Compressed("TIT2", Latin1Text("Title"))
                  .Frame("POPM", PopularimeterPayload(1, 2))
                  .Frame("RVA2", RelativeVolumePayload(3))
                  .Build(),
              CbrAudio(3000), Id3v1("t", "a", "b", "1", "c", 1, 1)}),
      Concat({Id3v2(4).Frame("TPE1", Utf8Text("A")).Compressed("TIT2", Utf8Text("T")).Build(), VbrAudio(3000, 9)}),
      Concat({Id3v2(2).Frame("TT2", Latin1Text("x")).Build(), VbrAudio(3000, 9, true)}),
      Concat({Id3v2(3).Frame("TIT2", Latin1Text("\xFF")).Unsynchronised().ExtendedHeader().Build(), CbrAudio(900)}),
      Mp4File(MovieHeader(600, 6000),
              UserData(Concat({TextItem("\251nam", "T"), PairItem("trkn", 1, 2), NumberItem("gnre", 3, 2),
                               Item("covr", 13, Bytes(9, 1))})),
              64),
      Mp4File(MovieHeader(600, 6000, true), UserData(TextItem("\251ART", "A"), false), 64, true),
      RiffFile(Concat({Chunk("LIST", Bytes(5, 'x')), Chunk("fmt ", FormatChunkContent(2, 44100, 16, 18)),
                       Chunk("data", Bytes(64, 0))})),
  };
}

TEST(MutatedFiles, EveryReaderEndsQuicklyOnDamagedInput) {
  World world;
  const std::string path = (world.Root() / "mutant").string();
  // The fixed seed repeats the same mutants on each run. The standard defines the output of
  // mt19937 exactly, and plain remainders avoid the distributions, whose results differ between
  // libraries.
  std::mt19937 random(20060303);
  int reads = 0;
  for (const Bytes& seed : Seeds()) {
    for (int round = 0; round < 150; ++round) {
      Bytes bytes = seed;
      const int edits = 1 + static_cast<int>(random() % 4);
      // Stops once a cut has left no bytes, since the remainder by size zero below would be
      // undefined.
      for (int e = 0; e < edits && !bytes.empty(); ++e) {
        const size_t at = random() % bytes.size();
        switch (random() % 4) {
          case 0:
            bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
            break;
          case 1:
            // Four bytes are the width of a size field, so a hit on its start gives the largest
            // value, and the next case gives 0. The bound keeps an edit near the end inside the
            // buffer.
            for (size_t i = at; i < std::min(bytes.size(), at + 4); ++i) bytes[i] = 0xFF;
            break;
          case 2:
            for (size_t i = at; i < std::min(bytes.size(), at + 4); ++i) bytes[i] = 0;
            break;
          default:
            bytes.resize(at);
        }
      }
      WriteFile(path, bytes);
      AudioFile file;
      // Even a mutant cut down to zero bytes must open; coping with its content is the readers'
      // task.
      ASSERT_TRUE(file.Open(path));
      _AUDIODATA mp3, mp4, wav;
      // All three readers get each mutant, whatever format it came from. Their results are not
      // compared, because a damaged file may rightly give either answer.
      ReadMp3Info(file, mp3);
      ReadMp4Info(file, mp4);
      ReadWavInfo(file, wav);
      ++reads;
    }
  }
  // 150 rounds for each of the seven seeds; a change to the list in Seeds needs the same change
  // here.
  EXPECT_EQ(reads, 150 * 7);
}

}  // namespace
