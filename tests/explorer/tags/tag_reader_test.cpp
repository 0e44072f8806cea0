/*
 * Runs the tag reader on files, a folder and a pipe made under the root of a World. The tests
 * before the last call ReadTagForFile directly and check its result and the record it fills. The
 * last one installs the readers and goes through ReadTagWithTimeout. The watched read limit and
 * the installed readers outlive a fixture object, so the destructor resets both before the next
 * test.
 */
#include "explorer/tags/tag_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "core/player/watched_tag_read.h"
#include "tests/explorer/explorer_world.h"
#include "tests/explorer/tags/tag_fixtures.h"

namespace {

using namespace tag_fixtures;
using explorer_test::World;
namespace fs = std::filesystem;

class TagReaderTest : public ::testing::Test {
 protected:
  // A watched read is never cut off on a busy machine.
  TagReaderTest() { SetWatchedReadLimit(explorer_test::kFarTooLate); }
  ~TagReaderTest() override {
    SetTagReadFunctions({});
    SetWatchedReadLimit(std::chrono::milliseconds(0));
  }
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = (world_.Root() / name).string();
    WriteFile(path, bytes);
    return path;
  }
  World world_;
};

TEST_F(TagReaderTest, TheExtensionChoosesTheReader) {
  const Bytes mp3 = Concat({Id3v2(3).Frame("TIT2", Latin1Text("mp3")).Build(), CbrAudio(16000)});
  const Bytes mp4 = Mp4File(MovieHeader(10, 100), UserData(TextItem("\251nam", "mp4")), 100);
  const Bytes wav = RiffFile(Concat({Chunk("fmt ", FormatChunkContent(1, 8000, 8)), Chunk("data", Bytes(8000, 0))}));
  // The type follows the extension, whatever the bytes are: the same MP4 data gives M4a, M4p or
  // M4b, and .MP3 counts as .mp3. In l.mp3 the bytes are MP4, so the type is still mp3 but the
  // read returns 0.
  const std::tuple<const char*, const Bytes*, int, int> cases[] = {
      {"a.mp3", &mp3, AudioTypeMp3, 1},     {"b.MP3", &mp3, AudioTypeMp3, 1}, {"c.m4a", &mp4, AudioTypeM4a, 1},
      {"d.mp4", &mp4, AudioTypeM4a, 1},     {"e.m4p", &mp4, AudioTypeM4p, 1}, {"f.m4b", &mp4, AudioTypeM4b, 1},
      {"g.wav", &wav, AudioTypeWav, 1},     {"h.ogg", &mp3, AudioTypeOgg, 0}, {"i.wma", &mp3, AudioTypeWma, 0},
      {"j.txt", &mp3, AudioTypeUnknown, 0}, {"k", &mp3, AudioTypeUnknown, 0}, {"l.mp3", &mp4, AudioTypeMp3, 0},
  };
  for (const auto& [name, bytes, type, result] : cases) {
    _AUDIODATA record;
    const std::string path = Write(name, *bytes);
    EXPECT_EQ(ReadTagForFile(path, record), result) << name;
    EXPECT_EQ(record.FileType, type) << name;
    EXPECT_EQ(record.FileName.str(), path) << name;
    EXPECT_EQ(record.Size, static_cast<int32_t>(bytes->size())) << name;
  }
}

TEST_F(TagReaderTest, NumbersStartAfreshButCompilationAndVolumeAdjustStay) {
  _AUDIODATA record;
  record.Year = 1;
  record.TrackNumber = 2;
  record.TrackCount = 3;
  record.Length = 4;
  record.Bitrate = 5;
  record.PlayCount = 6;
  record.DiscNumber = 7;
  record.DiscCount = 8;
  record.Rating = 9;
  record.Bpm = 10;
  record.Compilation = 1;
  record.VolumeAdjust = -7;
  record.SampleRate = 8000;
  // With no reader to fill the record again, the checks below see exactly what the reset leaves:
  // zeros, 44100 as the sample rate, and the two fields it does not touch.
  EXPECT_EQ(ReadTagForFile(Write("x.flac", Bytes(100, 0)), record), 0);  // no reader here
  for (int32_t n : {record.Year, record.TrackNumber, record.TrackCount, record.Length, record.Bitrate, record.PlayCount,
                    record.DiscNumber, record.DiscCount}) {
    EXPECT_EQ(n, 0);
  }
  EXPECT_EQ(record.Rating, 0);
  EXPECT_EQ(record.Bpm, 0);
  EXPECT_EQ(record.SampleRate, 44100);
  EXPECT_EQ(record.Compilation, 1);
  EXPECT_EQ(record.VolumeAdjust, -7);
}

TEST_F(TagReaderTest, OnlyRegularFilesAreOpenedAndNothingBlocks) {
  const std::string fifo = (world_.Root() / "pipe.mp3").string();
  // A plain blocking open of a FIFO for reading waits for a writer, and none comes here, so such a
  // reader would hang the test rather than fail it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(world_.Root() / "folder.mp3");
  for (const std::string& path :
       {fifo, (world_.Root() / "folder.mp3").string(), (world_.Root() / "none.mp3").string()}) {
    _AUDIODATA record;
    EXPECT_EQ(ReadTagForFile(path, record), 0) << path;
    // The path is stored even though the read failed.
    EXPECT_EQ(record.FileName.str(), path);
  }
}

TEST_F(TagReaderTest, TheWatchedReadUsesTheInstalledReaders) {
  InstallTagReaders();
  const std::string tagged =
      Write("x.mp3", Concat({Id3v2(3).Frame("TPE1", Latin1Text("  Artist ")).Frame("TIT2", Latin1Text("Title")).Build(),
                             CbrAudio(16000)}));
  _AUDIODATA record;
  ASSERT_EQ(ReadTagWithTimeout(tagged, record, 1, 0), 1);
  EXPECT_EQ(record.Artist.str(), "Artist");  // trimmed
  EXPECT_EQ(record.Title.str(), "Title");
  // CbrAudio uses rate index 9 by default, which is 128 kbit/s in the MPEG-1 table.
  EXPECT_EQ(record.Bitrate, 128);

  // No tag at all: the texts come from the path.
  const std::string untagged = Write("Band - Record - 05 - Piece.mp3", CbrAudio(16000));
  _AUDIODATA fromPath;
  ASSERT_EQ(ReadTagWithTimeout(untagged, fromPath, 1, 0), 1);
  EXPECT_EQ(fromPath.Artist.str(), "Band");
  EXPECT_EQ(fromPath.Album.str(), "Record");
  EXPECT_EQ(fromPath.Title.str(), "Piece");
  EXPECT_EQ(fromPath.TrackNumber, 5);
}

}  // namespace
