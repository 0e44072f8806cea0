/*
 * Checks how a playlist is turned into its body bytes and back again. Buffer fills a playlist from
 * number pairs and ReadBody drains it through a stream, while Parse writes bytes in chosen pieces
 * and EntriesOf makes the outcome comparable. The read position lives in the playlist buffer and
 * not in the stream, so streams on one buffer share it and creating a new one rewinds it. A parse
 * counts as complete only after FinishPlaylist has agreed, because the writes also succeed for a
 * body that stops too early.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orulib/device/divozova_playlist.h"

namespace oru {
namespace {

using Bytes = std::vector<uint8_t>;
using Entries = std::vector<std::pair<uint32_t, uint32_t>>;

// The first 12 bytes are the header: six letters, the version at offset 6 and the entry count from
// offset 9, which is 0 here and 2 in the body below.
const Bytes kEmptyBody = {'F', 'I', 'D', 'L', 'S', 'T', 1, 0, 0, 0, 0, 0};
// An entry takes 6 bytes, two 24-bit numbers with the low byte first: 0x10, 0x40, 0 is fid 0x4010
// and 5, 0, 0 is generation 5.
const Bytes kTwoEntries = {'F', 'I', 'D', 'L', 'S', 'T', 1, 0, 0, 2, 0, 0,  //
                           0x10, 0x40, 0, 5, 0, 0, 0x20, 0x80, 0, 0x56, 0, 0};

RefPtr<DivozovaPlaylistBuffer> Buffer(const Entries& entries) {
  auto buffer = MakeRef<DivozovaPlaylistBuffer>();
  for (const auto& [fid, generation] : entries) buffer->AddItem(fid, generation);
  return buffer;
}

Entries EntriesOf(const DivozovaPlaylistBuffer& buffer) {
  Entries out;
  for (const auto& e : buffer.Entries()) out.emplace_back(e.fid, e.generation);
  return out;
}

// The body read through a new stream in reads of `piece` bytes; checks the end-of-stream answer.
Bytes ReadBody(DivozovaPlaylistBuffer& buffer, uint32_t piece) {
  // A read that delivers data must answer ORU_S_OK with 1 to `piece` bytes, and the end is a
  // separate read with ORU_S_FALSE and no bytes. Only the first n bytes of the chunk are appended,
  // since the rest is left over from an earlier read.
  RefPtr<SeekableStream> stream;
  EXPECT_EQ(buffer.CreateStream(&stream), ORU_S_OK);
  Bytes body;
  std::vector<uint8_t> chunk(piece);
  for (;;) {
    uint32_t n = 0;
    const OruResult r = stream->Read(chunk.data(), piece, &n);
    if (r == ORU_S_FALSE) {
      EXPECT_EQ(n, 0u);
      return body;
    }
    EXPECT_EQ(r, ORU_S_OK);
    EXPECT_GT(n, 0u);
    EXPECT_LE(n, piece);
    body.insert(body.end(), chunk.begin(), chunk.begin() + n);
  }
}

// Parses `body` written in the given piece sizes (the last piece takes the rest).
RefPtr<DivozovaPlaylistBuffer> Parse(const Bytes& body, const std::vector<uint32_t>& pieces, OruResult* finish) {
  auto buffer = MakeRef<DivozovaPlaylistBuffer>();
  RefPtr<SeekableStream> stream;
  EXPECT_EQ(buffer->CreateStream(&stream), ORU_S_OK);
  size_t at = 0;
  // The bound i <= pieces.size() allows one extra round for the rest of the body. With {13, 7, 4}
  // the 24 bytes are used up after three rounds and the extra one doesn't run; with {a, b} it
  // writes the third piece.
  for (size_t i = 0; i <= pieces.size() && at < body.size(); ++i) {
    const uint32_t n = i < pieces.size() ? std::min<uint32_t>(pieces[i], body.size() - at) : body.size() - at;
    uint32_t taken = 0;
    EXPECT_EQ(stream->Write(body.data() + at, n, &taken), ORU_S_OK);
    EXPECT_EQ(taken, n);  // every byte taken, also those of an incomplete entry
    at += n;
  }
  *finish = buffer->FinishPlaylist();
  return buffer;
}

TEST(FidlstBody, EmptyAndTwoEntryBodiesAreByteExact) {
  EXPECT_EQ(ReadBody(*Buffer({}), 100), kEmptyBody);
  auto two = Buffer({{0x4010, 5}, {0x8020, 0x56}});
  // 12 header bytes and 2 entries of 6 bytes make 24.
  EXPECT_EQ(two->Length(), 24u);
  EXPECT_EQ(ReadBody(*two, 100), kTwoEntries);
  uint16_t storage = 0;
  uint32_t fid = 0, generation = 0;
  ASSERT_EQ(two->GetItem(1, &storage, &fid, &generation), ORU_S_OK);
  // The storage isn't passed to AddItem. The expected 2 equals 0x8020 >> 14.
  EXPECT_EQ(storage, 2);
  EXPECT_EQ(fid, 0x8020u);
  EXPECT_EQ(generation, 0x56u);
  // Indexes start at 0, so with two entries 2 is the first one out of range.
  EXPECT_EQ(two->GetItem(2, &storage, &fid, &generation), ORU_E_BAD_INDEX);
}

// The top byte is lost: 0x12345678 is written as 78 56 34, the low 24 bits in reverse byte order.
// The cut belongs to the written body, since the entries in memory keep all 32 bits, as the clone
// test below shows with 0xFFFFFFFF.
TEST(FidlstBody, NumbersKeepTheirLow24Bits) {
  const Bytes body = ReadBody(*Buffer({{0x12345678, 0xFFABCDEF}}), 100);
  EXPECT_EQ(Bytes(body.begin() + 12, body.end()), (Bytes{0x78, 0x56, 0x34, 0xEF, 0xCD, 0xAB}));
}

TEST(FidlstBody, ReadsOfEverySizeGiveTheSameBody) {
  auto buffer = Buffer({{0x4010, 5}, {0x8020, 0x56}, {0x30, 0x123456}});
  const Bytes whole = ReadBody(*buffer, 4096);
  ASSERT_EQ(whole.size(), 30u);
  // Sizes from 1 to 31 make reads end inside the header, inside a number and on entry borders, and
  // 31 asks for more than the 30 bytes there are.
  for (uint32_t piece = 1; piece <= 31; ++piece) EXPECT_EQ(ReadBody(*buffer, piece), whole) << piece;
}

TEST(FidlstBody, ParsesPiecesOfEverySize) {
  const Entries expected = {{0x4010, 5}, {0x8020, 0x56}};
  OruResult finish = ORU_E_FAIL;
  // The worked split: the first piece carries one byte of the first entry.
  EXPECT_EQ(EntriesOf(*Parse(kTwoEntries, {13, 7, 4}, &finish)), expected);
  EXPECT_EQ(finish, ORU_S_OK);
  for (uint32_t piece = 1; piece <= 25; ++piece) {
    // One size per body byte is enough even for pieces of 1; surplus sizes go unused because Parse
    // stops at the end of the body.
    std::vector<uint32_t> pieces(kTwoEntries.size(), piece);
    EXPECT_EQ(EntriesOf(*Parse(kTwoEntries, pieces, &finish)), expected) << piece;
    EXPECT_EQ(finish, ORU_S_OK) << piece;
  }
  // Every split into three pieces.
  for (uint32_t a = 1; a < kTwoEntries.size(); ++a) {
    // Keeping a + b below 24 leaves at least one byte for the third piece.
    for (uint32_t b = 1; a + b < kTwoEntries.size(); ++b) {
      EXPECT_EQ(EntriesOf(*Parse(kTwoEntries, {a, b}, &finish)), expected) << a << "+" << b;
      EXPECT_EQ(finish, ORU_S_OK);
    }
  }
}

// Truncation shows only in FinishPlaylist, while a wrong header already fails the write. Version 2
// is refused and 3 accepted because the check looks at the lowest bit and not for the exact value
// 1.
TEST(FidlstBody, TruncatedOrForeignBodiesNeverReadAsComplete) {
  struct Case {
    const char* what;
    Bytes body;
    OruResult write;
    OruResult finish;
  };
  Bytes wrong_magic = kTwoEntries;
  wrong_magic[5] = 'X';
  Bytes even_version = kTwoEntries;
  even_version[6] = 2;
  Bytes odd_version = kTwoEntries;
  odd_version[6] = 3;
  const Case cases[] = {
      {"nothing", {}, ORU_S_OK, ORU_E_FAIL},
      {"half a header", Bytes(kTwoEntries.begin(), kTwoEntries.begin() + 11), ORU_S_OK, ORU_E_FAIL},
      {"header only", kEmptyBody, ORU_S_OK, ORU_S_OK},
      {"a partial last entry", Bytes(kTwoEntries.begin(), kTwoEntries.end() - 1), ORU_S_OK, ORU_E_FAIL},
      {"wrong magic", wrong_magic, ORU_E_FAIL, ORU_E_FAIL},
      {"version without its lowest bit", even_version, ORU_E_FAIL, ORU_E_FAIL},
      {"version 3", odd_version, ORU_S_OK, ORU_S_OK},
  };
  for (const Case& c : cases) {
    for (uint32_t piece : {1u, 5u, 100u}) {
      auto buffer = MakeRef<DivozovaPlaylistBuffer>();
      OruResult write = ORU_S_OK;
      // The loop ends at the first failure, so a later piece can't overwrite the result. For the
      // empty body it never runs and `write` keeps its initial ORU_S_OK.
      for (size_t at = 0; at < c.body.size() && OruSucceeded(write); at += piece) {
        uint32_t taken = 0;
        const uint32_t n = std::min<uint32_t>(piece, c.body.size() - at);
        write = buffer->ParsePlaylist(c.body.data() + at, n, &taken);
      }
      EXPECT_EQ(write, c.write) << c.what << " in pieces of " << piece;
      EXPECT_EQ(buffer->FinishPlaylist(), c.finish) << c.what << " in pieces of " << piece;
    }
  }
}

TEST(FidlstBody, ARefusedBodyRefusesEveryLaterPiece) {
  auto buffer = MakeRef<DivozovaPlaylistBuffer>();
  const Bytes bad = {'X', 'I', 'D', 'L', 'S', 'T', 1, 0, 0, 0, 0, 0};
  uint32_t taken = 0;
  EXPECT_EQ(buffer->ParsePlaylist(bad.data(), bad.size(), &taken), ORU_E_FAIL);
  // These 12 bytes are two well-formed entries, so only the remembered refusal of the header can
  // make this call fail.
  EXPECT_EQ(buffer->ParsePlaylist(kTwoEntries.data() + 12, 12, &taken), ORU_E_FAIL);
  EXPECT_EQ(buffer->GetCount(), 0u);
}

TEST(FidlstStream, SeeksOnlyToTheStartAndRewindsForEachStream) {
  auto buffer = Buffer({{0x4010, 5}, {0x8020, 0x56}});
  RefPtr<SeekableStream> stream;
  ASSERT_EQ(buffer->CreateStream(&stream), ORU_S_OK);
  uint8_t part[10];
  uint32_t n = 0;
  ASSERT_EQ(stream->Read(part, sizeof part, &n), ORU_S_OK);
  // ReadBody creates its own stream, which rewinds the shared position and then leaves it at the
  // end, where the first stream finds it.
  EXPECT_EQ(ReadBody(*buffer, 7), kTwoEntries);  // a new stream starts over

  ASSERT_EQ(stream->Read(part, sizeof part, &n), ORU_S_FALSE);  // the buffer is at its end
  EXPECT_EQ(stream->Seek(0), ORU_S_OK);
  ASSERT_EQ(stream->Read(part, 6, &n), ORU_S_OK);
  EXPECT_EQ(std::string(part, part + 6), "FIDLST");

  uint32_t value = 0;
  EXPECT_EQ(stream->Seek(5), ORU_E_NOTIMPL);
  EXPECT_EQ(stream->GetPosition(&value), ORU_E_NOTIMPL);
  EXPECT_EQ(stream->SeekRelative(1), ORU_E_NOTIMPL);
  EXPECT_EQ(stream->SetLength(1), ORU_E_NOTIMPL);
  ASSERT_EQ(stream->Length(&value), ORU_S_OK);
  EXPECT_EQ(value, 24u);
}

TEST(FidlstStream, KeepsItsBufferAlive) {
  RefPtr<SeekableStream> stream;
  {
    auto buffer = Buffer({{0x10, 1}});
    ASSERT_EQ(buffer->CreateStream(&stream), ORU_S_OK);
  }
  // The local reference is gone here, so the stream's own reference must keep the buffer. One
  // entry gives 12 + 6 = 18 bytes.
  uint32_t length = 0;
  ASSERT_EQ(stream->Length(&length), ORU_S_OK);
  EXPECT_EQ(length, 18u);
}

TEST(FidlstBuilder, AddsFilesCopiesAndClones) {
  RefPtr<OruPlaylistBuilder> builder;
  ASSERT_EQ(CreateDivozovaPlaylistBuffer(&builder), ORU_S_OK);
  OruInfoFile file;
  file.SetInt("fid", 0x4010);
  file.SetInt64("fid_generation", 0xFFFFFE);
  ASSERT_EQ(builder->AddFile(file), ORU_S_OK);
  file.SetInt("fid_generation", -1);  // a generation stored as a signed 32-bit value
  // The same fid is added a second time and kept as its own entry; duplicates aren't merged.
  ASSERT_EQ(builder->AddFile(file), ORU_S_OK);
  EXPECT_EQ(builder->GetCount(), 2u);

  RefPtr<OruPlaylistBuilder> copy;
  ASSERT_EQ(builder->Clone(&copy), ORU_S_OK);
  auto* buffer = static_cast<DivozovaPlaylistBuffer*>(copy.get());
  EXPECT_EQ(EntriesOf(*buffer), (Entries{{0x4010, 0xFFFFFE}, {0x4010, 0xFFFFFFFF}}));
  // Changing the copy must leave the original alone: it stays at 2 entries while the copy grows to
  // 12 + 3 * 6 = 30 bytes.
  buffer->AddItem(1, 1);
  EXPECT_EQ(builder->GetCount(), 2u);
  EXPECT_EQ(copy->Length(), 30u);
}

TEST(FidlstBuilder, AClonedParseGoesOnFromItsPendingBytes) {
  auto buffer = MakeRef<DivozovaPlaylistBuffer>();
  uint32_t taken = 0;
  // 15 bytes are the header and the fid of the first entry, without its generation. The clone must
  // take over those 3 pending bytes, or the next 9 would be split at the wrong places.
  ASSERT_EQ(buffer->ParsePlaylist(kTwoEntries.data(), 15, &taken), ORU_S_OK);
  RefPtr<OruPlaylistBuilder> copy;
  ASSERT_EQ(buffer->Clone(&copy), ORU_S_OK);
  auto* clone = static_cast<DivozovaPlaylistBuffer*>(copy.get());
  ASSERT_EQ(clone->ParsePlaylist(kTwoEntries.data() + 15, 9, &taken), ORU_S_OK);
  EXPECT_EQ(clone->FinishPlaylist(), ORU_S_OK);
  EXPECT_EQ(EntriesOf(*clone), (Entries{{0x4010, 5}, {0x8020, 0x56}}));
  EXPECT_EQ(buffer->FinishPlaylist(), ORU_E_FAIL);  // the original still waits for the rest
}

// The id is the time divided by 100000, cut to 24 bits, with 0 replaced by 1. So 99999 gives 0 and
// then 1, and 0x3123456 tenths give 0x123456.
TEST(FidlstBuilder, NewPlaylistIdsAreTenthsOfSecondsAndNeverZero) {
  struct Case {
    int64_t microseconds;
    uint32_t id;
  };
  const Case cases[] = {
      {0, 1},
      {99999, 1},
      {100000, 1},
      {200000, 2},
      {int64_t{0x1000000} * 100000, 1},             // low 24 bits are 0
      {(int64_t{0x3123456}) * 100000 + 99999, 0x123456},
      {int64_t{17000000000} * 100000, 17000000000 & 0xFFFFFF},
  };
  for (const Case& c : cases) {
    // The constructor takes the clock as a callable, which makes the time fixed. The lambda refers
    // to c, so the buffer must not outlive this round.
    DivozovaPlaylistBuffer buffer([&] { return c.microseconds; });
    EXPECT_EQ(buffer.NewPlaylistId(), c.id) << c.microseconds;
  }
  // Without a callable the time isn't known to the test, so only the range 1 to 0xFFFFFF can be
  // checked.
  auto system = MakeRef<DivozovaPlaylistBuffer>();
  const uint32_t id = system->NewPlaylistId();
  EXPECT_NE(id, 0u);
  EXPECT_LE(id, 0xFFFFFFu);
}

}  // namespace
}  // namespace oru
