/*
 * Tests a cipher stream that works in 8-byte blocks with a key that changes from block to block,
 * and the lookup of its configured key. Bytes go through one PackageCipherStream to be enciphered
 * and through another with kPackageDecipher to be restored. The running key lives in the cipher
 * stream, so both sides must start from the same key at the first block and see the blocks in the
 * same order. ChunkedStream supplies inner streams that deliver short counts, end or fail, and
 * ReadAll drains a cipher stream laid over one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compat/settings/settings_store.h"
#include "orulib/msc/buffer_stream.h"
#include "orulib/msc/package_cipher.h"
#include "orulib/transport/hardware_source.h"
#include "tests/compat/isolation.h"

namespace oru {
namespace {

const PackageKey kZeroKey = {0, 0, 0, 0};
// The "test key" ciphertext and the sixteen configured bytes in the last test both depend on these
// words, so a change here must be carried into both.
const PackageKey kTestKey = {0x01234567, 0x89ABCDEF, 0xFEDCBA98, 0x76543210};

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  // Two digits make one byte, so "0a3a" gives 0x0A and 0x3A. The bound i + 1 < size drops an odd
  // last digit.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> out(n);
  // Values run from 1 to 255, then 0, and repeat every 256 bytes, so neighbouring blocks differ
  // and a block shifted by a few bytes shows in a comparison.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i + 1);
  return out;
}

// A stream over bytes that hands them out in the given chunk sizes (cycled), answers 1 when it has
// nothing left, and records what it was asked for.
class ChunkedStream : public Stream {
 public:
  ChunkedStream(std::vector<uint8_t> bytes, std::vector<uint32_t> chunks)
      : bytes_(std::move(bytes)), chunks_(std::move(chunks)) {}
  OruResult Read(void* buffer, uint32_t length, uint32_t* count) override {
    asked.push_back(length);
    if (fail) return ORU_E_DEVICE_GONE;
    // Without chunks a call may take the full length. Otherwise the sizes are used in turn: {5,
    // 13, 1} with length 8 gives 5, 8, 1 and then 5 again while bytes remain.
    uint32_t n = chunks_.empty() ? length : chunks_[calls_++ % chunks_.size()];
    n = std::min<uint32_t>({n, length, static_cast<uint32_t>(bytes_.size() - at_)});
    std::copy_n(bytes_.begin() + at_, n, static_cast<uint8_t*>(buffer));
    at_ += n;
    *count = n;
    // The end is reported along with the last bytes only when the call came up short. A read that
    // takes exactly what remains answers ORU_S_OK, and the next nonzero request gets 0 bytes and
    // ORU_S_FALSE.
    return at_ == bytes_.size() && n < length ? ORU_S_FALSE : ORU_S_OK;
  }
  OruResult Write(const void* buffer, uint32_t length, uint32_t* count) override {
    asked.push_back(length);
    if (fail) return ORU_E_DEVICE_GONE;
    // A chunk below the length is a short write that still answers ORU_S_OK, and a chunk of 0
    // accepts nothing without failing.
    uint32_t n = chunks_.empty() ? length : std::min(length, chunks_[calls_++ % chunks_.size()]);
    const auto* p = static_cast<const uint8_t*>(buffer);
    bytes_.insert(bytes_.end(), p, p + n);
    *count = n;
    return ORU_S_OK;
  }
  std::vector<uint8_t> bytes_;
  std::vector<uint32_t> asked;
  bool fail = false;

 private:
  std::vector<uint32_t> chunks_;
  size_t calls_ = 0;
  size_t at_ = 0;
};

// Everything read through a cipher stream over `inner`, asking `block` bytes at a time.
std::vector<uint8_t> ReadAll(Stream* inner, uint32_t flags, const PackageKey& key, uint32_t block) {
  PackageCipherStream cipher(inner, flags, key);
  std::vector<uint8_t> out;
  std::vector<uint8_t> buffer(block);
  // An empty read with ORU_S_OK does not mean the end, since an incomplete block may be waiting
  // for more bytes. Three in a row stop the loop, so a stream that never reports its end cannot
  // hang the test.
  for (int idle = 0; idle < 3;) {
    uint32_t n = 0;
    const OruResult rc = cipher.Read(buffer.data(), block, &n);
    EXPECT_GE(rc, 0);
    // Bytes are kept before rc is examined, because the read that reports the end can still
    // deliver data.
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    if (rc != ORU_S_OK) break;
    idle = n == 0 ? idle + 1 : 0;
  }
  return out;
}

TEST(PackageCipher, TeaBlockGivesThePublishedAnswerForTheZeroKeyAndDecipheringUndoesIt) {
  uint32_t words[2] = {0, 0};
  TeaEncipher(words, kZeroKey);
  EXPECT_EQ(words[0], 0x41EA3A0Au);
  EXPECT_EQ(words[1], 0x94BAA940u);
  TeaDecipher(words, kZeroKey);
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 0u);
}

// Chained vectors: a zero key and zero words leave the key at zero, so every block is the published
// answer; other words change the key after each block.
struct ChainCase {
  const char* name;
  PackageKey key;
  std::vector<uint8_t> plain;
  const char* cipher_hex;
};

TEST(PackageCipher, ChainedVectorsEncipherByWriteAndByReadAndDecipherBack) {
  // The hex is the byte stream with each word stored low byte first: 0x41EA3A0A and 0x94BAA940
  // appear as 0a3aea41 40a9ba94, here twice for two blocks of zeros.
  const ChainCase cases[] = {
      {"zero words", kZeroKey, std::vector<uint8_t>(16), "0a3aea4140a9ba940a3aea4140a9ba94"},
      {"zero key", kZeroKey, Counting(24), "c2d3cdf19a739a87f8d5f214603c666c44914884504e50e9"},
      {"test key", kTestKey, Counting(24), "8fb0edf9b53f671af377a3bb9be611168d79c10c5a3b9508"},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> expected = FromHex(c.cipher_hex);

    BufferStream sink;
    PackageCipherStream writer(&sink, 0, c.key);
    uint32_t n = 0;
    ASSERT_EQ(writer.Write(c.plain.data(), static_cast<uint32_t>(c.plain.size()), &n), ORU_S_OK);
    EXPECT_EQ(n, c.plain.size());
    ChunkedStream plain_source(c.plain, {});
    // The flags choose the direction, not the call: with flags 0 a read enciphers too.
    EXPECT_EQ(ReadAll(&plain_source, 0, c.key, 64), expected);

    sink.Seek(0);
    EXPECT_EQ(ReadAll(&sink, kPackageDecipher, c.key, 8), c.plain);
  }
}

TEST(PackageCipher, LengthsAreCutToWholeBlocks) {
  ChunkedStream inner(Counting(64), {});
  PackageCipherStream cipher(&inner, kPackageDecipher, kTestKey);
  uint8_t buffer[16];
  uint32_t n = 99;
  EXPECT_EQ(cipher.Read(buffer, 13, &n), ORU_S_OK);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(cipher.Read(buffer, 7, &n), ORU_S_OK);
  EXPECT_EQ(n, 0u);
  // The cut happens before the inner stream is asked: 13 becomes 8, and 7 becomes a request for 0
  // bytes that is still passed on.
  EXPECT_EQ(inner.asked, (std::vector<uint32_t>{8, 0}));

  ChunkedStream sink({}, {});
  const std::vector<uint8_t> plain = Counting(13);
  EXPECT_EQ(PackageCipherStream(&sink, 0, kTestKey).Write(plain.data(), 13, &n), ORU_S_OK);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(sink.bytes_.size(), 8u);
}

TEST(PackageCipher, RoundTripsWhateverTheBlockSizesOnEitherSide) {
  const std::vector<uint8_t> plain = Counting(8 * 300);
  for (uint32_t write_block : {8u, 24u, 512u, 2400u}) {
    BufferStream sink;
    PackageCipherStream writer(&sink, 0, kTestKey);
    for (size_t at = 0; at < plain.size(); at += write_block) {
      uint32_t n = 0;
      // With 512-byte writes the 2400 bytes go out as four full pieces and one of 352. Each length
      // must be a multiple of 8, or the cut would drop bytes in the middle.
      const uint32_t length = static_cast<uint32_t>(std::min<size_t>(write_block, plain.size() - at));
      ASSERT_EQ(writer.Write(plain.data() + at, length, &n), ORU_S_OK);
    }
    for (uint32_t read_block : {8u, 40u, 4096u}) {
      SCOPED_TRACE(std::to_string(write_block) + " " + std::to_string(read_block));
      sink.Seek(0);
      EXPECT_EQ(ReadAll(&sink, kPackageDecipher, kTestKey, read_block), plain);
    }
  }
}

TEST(PackageCipher, OneChangedByteChangesItsBlockAndEveryLaterOne) {
  std::vector<uint8_t> plain = Counting(64);
  ChunkedStream a(plain, {});
  const std::vector<uint8_t> before = ReadAll(&a, 0, kTestKey, 64);
  // Index 20 lies in bytes 16 to 23, so blocks 0 and 1 must stay equal while 2 to 7 differ.
  plain[20] ^= 1;  // block 2
  ChunkedStream b(plain, {});
  const std::vector<uint8_t> after = ReadAll(&b, 0, kTestKey, 64);
  for (size_t block = 0; block < 8; ++block) {
    const bool same = std::equal(before.begin() + 8 * block, before.begin() + 8 * block + 8, after.begin() + 8 * block);
    EXPECT_EQ(same, block < 2) << "block " << block;
  }
}

// An inner stream that delivers partial blocks before its end must neither shift the blocks nor let
// stray buffer bytes into the key; a final partial block comes out as it went in.
TEST(PackageCipher, PartialBlocksAreHeldUntilCompleteAndAFinalPartialBlockIsLeftAsItIs) {
  std::vector<uint8_t> plain = Counting(8 * 40 + 5);
  BufferStream enciphered;
  {
    PackageCipherStream writer(&enciphered, 0, kTestKey);
    uint32_t n = 0;
    ASSERT_EQ(writer.Write(plain.data(), 8 * 40, &n), ORU_S_OK);
  }
  enciphered.Seek(8 * 40);
  uint32_t n = 0;
  // The cipher's Write would cut these 5 bytes off, so they go straight to the buffer in the clear
  // behind the 320 enciphered ones.
  ASSERT_EQ(enciphered.Write(plain.data() + 8 * 40, 5, &n), ORU_S_OK);
  enciphered.Seek(0);
  std::vector<uint8_t> stored(plain.size());
  ASSERT_EQ(enciphered.Read(stored.data(), static_cast<uint32_t>(stored.size()), &n), ORU_S_OK);

  for (const std::vector<uint32_t>& chunks :
       {std::vector<uint32_t>{3}, std::vector<uint32_t>{5, 13, 1}, std::vector<uint32_t>{7, 8, 9}}) {
    for (uint32_t block : {8u, 64u}) {
      SCOPED_TRACE(std::to_string(chunks[0]) + " " + std::to_string(block));
      ChunkedStream inner(stored, chunks);
      EXPECT_EQ(ReadAll(&inner, kPackageDecipher, kTestKey, block), plain);
    }
  }
}

TEST(PackageCipher, InnerFailuresComeBackUnchangedAndAStalledSinkEndsTheWrite) {
  ChunkedStream inner(Counting(32), {});
  inner.fail = true;
  PackageCipherStream cipher(&inner, kPackageDecipher, kTestKey);
  uint8_t buffer[16];
  uint32_t n = 77;
  EXPECT_EQ(cipher.Read(buffer, 16, &n), ORU_E_DEVICE_GONE);
  EXPECT_EQ(cipher.Write(buffer, 16, &n), ORU_E_DEVICE_GONE);
  // Neither failed call may touch the caller's count.
  EXPECT_EQ(n, 77u);

  // The sink takes 3 bytes, then none, while answering ORU_S_OK both times. A writer that simply
  // retried the rest would not notice the stall.
  ChunkedStream stalled({}, {3, 0});
  PackageCipherStream writer(&stalled, 0, kTestKey);
  EXPECT_EQ(writer.Write(buffer, 16, &n), ORU_E_FAIL);
}

class PackageKeySetting : public ::testing::Test {
 protected:
  PackageKeySetting()
      : root_(std::filesystem::path(::testing::TempDir()) / compat_test::UniquePrefix("package-key-")),
        store_(std::make_shared<compat::FileSettingsStore>(root_)),
        scoped_(store_) {
    store_->CreateKey(kKey);
    SetOruSettingsKey(kKey);
  }
  ~PackageKeySetting() override {
    SetOruSettingsKey("");
    std::filesystem::remove_all(root_);
  }
  static constexpr const char* kKey = "Software\\Ferrow\\Test";
  // Members are built in declaration order: the store needs the path, and the scoped override
  // needs the store.
  std::filesystem::path root_;
  std::shared_ptr<compat::FileSettingsStore> store_;
  compat::ScopedSettingsStore scoped_;
};

TEST_F(PackageKeySetting, IsSixteenBinaryBytesOfLittleEndianWordsAndHasNoDefault) {
  PackageKey key = kZeroKey;
  EXPECT_FALSE(ConfiguredPackageKey(&key));
  store_->Write(kKey, kPackageKeyValue, compat::SettingValue::MakeBinary(FromHex("0011223344556677")));
  EXPECT_FALSE(ConfiguredPackageKey(&key));
  // The digits would make sixteen bytes, but the value is text, and only a binary value is
  // accepted.
  store_->Write(kKey, kPackageKeyValue, compat::SettingValue::MakeText("00112233445566778899aabbccddeeff"));
  EXPECT_FALSE(ConfiguredPackageKey(&key));
  store_->Write(kKey, kPackageKeyValue,
                compat::SettingValue::MakeBinary(FromHex("67452301efcdab8998badcfe10325476")));
  ASSERT_TRUE(ConfiguredPackageKey(&key));
  EXPECT_EQ(key, kTestKey);
  // The binary value is still in the store, so this shows that the lookup follows the settings key
  // in force at the time of the call.
  SetOruSettingsKey("");
  EXPECT_FALSE(ConfiguredPackageKey(&key));
}

}  // namespace
}  // namespace oru
