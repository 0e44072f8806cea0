/*
 * Checks the WAV header writer and the chunk walk that finds a file's format and data offset. The
 * fixtures build byte vectors, Write puts each one in a file because the reader takes a path, and
 * Format returns what the walk stored or left alone. Some cases go on to ReadTagForFile, to show
 * how the outcome of the walk ends up in the rates and the length of a tag record.
 */
#include "explorer/tags/wav_reader.h"

#include <gtest/gtest.h>

#include "explorer/tags/tag_reader.h"
#include "tests/explorer/explorer_world.h"
#include "tests/explorer/tags/tag_fixtures.h"

namespace {

using namespace tag_fixtures;
using explorer_test::World;

class WavReaderTest : public ::testing::Test {
 protected:
  // The counter gives each call its own name, so a test that writes several files does not
  // overwrite an earlier one.
  std::string Write(const Bytes& bytes) {
    const std::string path = (world_.Root() / ("t" + std::to_string(count_++) + ".wav")).string();
    WriteFile(path, bytes);
    return path;
  }
  // The format and data offset of the bytes, starting from sentinels.
  std::pair<WaveFormat, int64_t> Format(const Bytes& bytes) {
    WaveFormat format;
    // A result that still shows 99 channels or offset -1 proves that the reader did not touch that
    // output.
    format.Channels = 99;
    int64_t offset = -1;
    ReadWavFormat(Write(bytes), &format, &offset);
    return {format, offset};
  }

  World world_;
  int count_ = 0;
};

TEST_F(WavReaderTest, HeaderIsTheCanonical44Bytes) {
  WaveFormat format;
  format.FormatTag = 1;
  format.Channels = 2;
  format.SamplesPerSec = 44100;
  format.AvgBytesPerSec = 176400;
  format.BlockAlign = 4;
  format.BitsPerSample = 16;
  const std::array<uint8_t, 44> golden = {'R',  'I',  'F',  'F',  0x2C, 0x00, 0x01, 0x00, 'W',  'A',  'V',
                                          'E',  'f',  'm',  't',  ' ',  0x10, 0x00, 0x00, 0x00, 0x01, 0x00,
                                          0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x10, 0xB1, 0x02, 0x00, 0x04,
                                          0x00, 0x10, 0x00, 'd',  'a',  't',  'a',  0x08, 0x00, 0x01, 0x00};
  // The RIFF size at offset 4 is the data size plus the 36 header bytes after that field: 0x10008
  // + 0x24 = 0x1002C, stored low byte first as 2C 00 01 00.
  EXPECT_EQ(WriteWavHeader(format, 0x10008), golden);
  // Adding 36 to 0xFFFFFFF0 in 32 bits would wrap to 0x14, a tiny size for a huge file.
  const std::array<uint8_t, 44> full = WriteWavHeader(format, 0xFFFFFFF0);
  EXPECT_EQ(LittleEndian32(full.data() + 4), 0xFFFFFFFFu);  // saturates instead of wrapping
  EXPECT_EQ(LittleEndian32(full.data() + 40), 0xFFFFFFF0u);

  // What the header says reads back.
  Bytes file(golden.begin(), golden.end());
  file.resize(44 + 0x10008, 0);
  const auto [read, offset] = Format(file);
  EXPECT_EQ(offset, 44);
  EXPECT_EQ(read.SamplesPerSec, 44100u);
  EXPECT_EQ(read.AvgBytesPerSec, 176400u);
  EXPECT_EQ(read.BlockAlign, 4);
  EXPECT_EQ(read.BitsPerSample, 16);
}

TEST_F(WavReaderTest, ChunksBeforeAndBetweenAreSkippedWithTheirPadByte) {
  const Bytes list = Chunk("LIST", Bytes(13, 'i'));  // odd size: a pad byte follows
  const auto [format, offset] = Format(RiffFile(Concat({list, Chunk("fmt ", FormatChunkContent(1, 22050, 8, 18)),
                                                        Chunk("fact", Bytes(4, 0)), Chunk("data", Bytes(100, 0x80))})));
  EXPECT_EQ(format.Channels, 1);
  EXPECT_EQ(format.SamplesPerSec, 22050u);
  EXPECT_EQ(format.ExtraSize, 0);
  // RIFF header 12, LIST 8 + 13 + 1 pad = 22, fmt 8 + 18 = 26, fact 8 + 4 = 12, then the 8-byte
  // data header: the samples start at 80.
  EXPECT_EQ(offset, 12 + 22 + 26 + 12 + 8);
}

TEST_F(WavReaderTest, DataBeforeTheFormatKeepsTheFormat) {
  const auto [format, offset] =
      Format(RiffFile(Concat({Chunk("data", Bytes(10, 0)), Chunk("fmt ", FormatChunkContent(2, 48000, 16))})));
  // The walk stops at the data chunk, at 12 + 8 = 20, so the fmt chunk behind it is not reached.
  EXPECT_EQ(format.Channels, 99);
  EXPECT_EQ(offset, 20);

  _AUDIODATA record;
  const std::string path =
      Write(RiffFile(Concat({Chunk("data", Bytes(10, 0)), Chunk("fmt ", FormatChunkContent(2, 48000, 16))})));
  EXPECT_EQ(ReadTagForFile(path, record), 1);
  EXPECT_EQ(record.Bitrate, 0);
  EXPECT_EQ(record.SampleRate, 0);
  EXPECT_EQ(record.Length, 1);
}

TEST_F(WavReaderTest, LengthBitRateAndSampleRate) {
  // Three seconds at 176400 bytes each plus a remainder, which the length drops. The bit rate is
  // cut down as well: 176400 * 8 / 1000 = 1411.2 gives 1411.
  const Bytes pcm(176400 * 3 + 1000, 0);
  const std::string path =
      Write(RiffFile(Concat({Chunk("fmt ", FormatChunkContent(2, 44100, 16)), Chunk("data", pcm)})));
  _AUDIODATA record;
  ASSERT_EQ(ReadTagForFile(path, record), 1);
  EXPECT_EQ(record.FileType, AudioTypeWav);
  EXPECT_EQ(record.SampleRate, 44100);
  EXPECT_EQ(record.Bitrate, 1411);
  EXPECT_EQ(record.Length, 3);
}

TEST_F(WavReaderTest, DamagedChunksEndTheWalkWithoutReadingPastTheFile) {
  const Bytes fmt = Chunk("fmt ", FormatChunkContent(2, 44100, 16));
  // The size field reads 0xFFFFFFF0. Sixteen good format bytes do follow, but a chunk that claims
  // more than the file holds must not be used.
  Bytes hugeFmt = {'f', 'm', 't', ' ', 0xF0, 0xFF, 0xFF, 0xFF};
  Append(hugeFmt, FormatChunkContent(2, 44100, 16));
  // Expected data offset (-1: unchanged, -2: the file's size) and channel count (99: unchanged).
  const std::tuple<Bytes, int64_t, int> cases[] = {
      {RiffFile(hugeFmt), -2, 99},  // fmt past the file
      {RiffFile(Concat({Chunk("fmt ", FormatChunkContent(2, 44100, 16, 14)), Chunk("data", {})})), 12 + 22 + 8, 99},
      {RiffFile(fmt), -2, 2},                                                               // no data chunk
      {RiffFile(Concat({fmt, Chunk("LIST", Bytes(4, 0)), Chunk("data", {})}), 4), -2, 99},  // outside RIFF
      {RiffFile(Concat({Chunk("junk", Bytes(0, 0)), Chunk("data", Bytes(2, 0))})), 12 + 8 + 8, 99},
      {Bytes{'R', 'I', 'F', 'F'}, -1, 99},  // short: nothing read
      {{}, -1, 99},
  };
  // In the second case the 14-byte fmt is stepped over rather than ending the walk: 12 + (8 + 14)
  // + 8 = 42 is still found as the data offset, with the channels unchanged.
  for (const auto& [bytes, offset, channels] : cases) {
    const auto [format, read] = Format(bytes);
    const int64_t expected = offset == -2 ? static_cast<int64_t>(bytes.size()) : offset;
    EXPECT_EQ(read, expected) << bytes.size();
    EXPECT_EQ(format.Channels, channels) << bytes.size();  // only a whole 16-byte format counts
  }
  ReadWavFormat(Write(RiffFile(fmt)), nullptr, nullptr);  // no outputs: nothing happens
}

}  // namespace
