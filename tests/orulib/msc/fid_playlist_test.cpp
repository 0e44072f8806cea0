/*
 * Checks the bytes that a playlist builder streams out, what its clones hold and how it makes ids.
 * Files described by two number properties are added to a builder, and the body is read back
 * through the stream the builder creates, in pieces of a chosen size. The expected bytes show the
 * layout: a four-byte header, then eight bytes for each file, lowest byte first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "orulib/msc/fid_playlist.h"

namespace oru {
namespace {

using Bytes = std::vector<uint8_t>;

OruInfoFile File(int32_t fid, int64_t generation) {
  OruInfoFile f;
  f.SetInt("fid", fid);
  f.SetInt64("fid_generation", generation);
  return f;
}

// Reads the whole body, the last piece being shorter: 20 bytes by 8 gives 8, 8 and 4. One more
// read must then report the end. `piece` must not be 0, or the loop would not advance.
Bytes Body(OruPlaylistBuilder& builder, uint32_t piece) {
  RefPtr<SeekableStream> stream;
  EXPECT_EQ(builder.CreateStream(&stream), ORU_S_OK);
  uint32_t length = 0;
  EXPECT_EQ(stream->Length(&length), ORU_S_OK);
  EXPECT_EQ(length, builder.Length());
  Bytes body(length);
  for (uint32_t at = 0; at < length; at += piece) {
    EXPECT_EQ(stream->EnsureRead(body.data() + at, std::min(piece, length - at)), ORU_S_OK);
  }
  uint8_t extra = 0;
  uint32_t n = 0;
  EXPECT_EQ(stream->Read(&extra, 1, &n), ORU_S_FALSE);
  return body;
}

TEST(FidPlaylistBody, HeaderWordThenFidAndGenerationPairs) {
  FidPlaylistStream builder;
  EXPECT_EQ(Body(builder, 100), (Bytes{0xFF, 0x02, 0, 0}));
  builder.AddFile(File(0x4010, 5));
  builder.AddFile(File(0x8020, 0x56));
  const Bytes expected = {0xFF, 0x02, 0, 0, 0x10, 0x40, 0, 0, 5, 0, 0, 0, 0x20, 0x80, 0, 0, 0x56, 0, 0, 0};
  EXPECT_EQ(builder.Length(), 20u);
  for (uint32_t piece = 1; piece <= 21; ++piece) EXPECT_EQ(Body(builder, piece), expected) << piece;
}

TEST(FidPlaylistBody, KeepsAll32BitsOfEveryNumber) {
  FidPlaylistStream builder;
  // Both numbers have bit 31 set, so a narrowing or a clamp to the signed range would show.
  builder.AddFile(File(static_cast<int32_t>(0x89ABCDEFu), 0xFEDCBA98));
  EXPECT_EQ(Body(builder, 100), (Bytes{0xFF, 0x02, 0, 0, 0xEF, 0xCD, 0xAB, 0x89, 0x98, 0xBA, 0xDC, 0xFE}));
}

TEST(FidPlaylistBuilder, ClonesAreEmpty) {
  RefPtr<OruPlaylistBuilder> builder;
  ASSERT_EQ(CreateFidPlaylistStream(&builder), ORU_S_OK);
  builder->AddFile(File(0x120, 1));
  RefPtr<OruPlaylistBuilder> copy;
  ASSERT_EQ(builder->Clone(&copy), ORU_S_OK);
  EXPECT_EQ(copy->GetCount(), 0u);
  EXPECT_EQ(builder->GetCount(), 1u);
}

TEST(FidPlaylistBuilder, NewPlaylistIdsAre32BitTenthsAndNeverZero) {
  struct Case {
    int64_t microseconds;
    uint32_t id;
  };
  // The time is divided by 100000 and cut to 32 bits, and a 0 becomes 1. For the last case,
  // 17000000000 - 3 * 4294967296 leaves 4115098112.
  const Case cases[] = {
      {0, 1},
      {99999, 1},
      {123456789, 1234},
      {int64_t{0x100000000} * 100000, 1},  // low 32 bits are 0
      {int64_t{17000000000} * 100000, static_cast<uint32_t>(17000000000)},
  };
  for (const Case& c : cases) {
    FidPlaylistStream builder([&] { return c.microseconds; });
    EXPECT_EQ(builder.NewPlaylistId(), c.id) << c.microseconds;
  }
  EXPECT_NE(FidPlaylistStream().NewPlaylistId(), 0u);
}

}  // namespace
}  // namespace oru
