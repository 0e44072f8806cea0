#include "explorer/transcode/transcode_rules.h"

#include <gtest/gtest.h>

#include <set>

#include "core/device/audio_type.h"
#include "core/util/edition.h"
#include "core/util/settings.h"
#include "explorer/transcode/codec_probe.h"
#include "tests/explorer/explorer_world.h"
#include "tests/explorer/transcode/fake_codec_probe.h"

namespace {

using explorer_test::ScopedFakeCodecProbe;
using explorer_test::World;
using Rules = std::vector<uint32_t>;
constexpr uint32_t kSep = kTranscodeRuleSeparator;

class TranscodeRulesTest : public ::testing::Test {
 protected:
  void SetKind(int kind) { theEdition.Kind = kind; }
  // A machine with the Windows Media runtime and a BE encoder.
  void WindowsMediaAndBeEncoder() {
    probe_->decoders = {{AudioTypeMp3, "Windows Media Format"}, {AudioTypeWma, "Windows Media Format"}};
    probe_->encoders = {{AudioTypeMp3, "BE Compatible Library"}, {AudioTypeWma, "Windows Media Format"}};
  }
  Rules Choices(int type, int* index = nullptr) {
    Rules choices = {42};
    int at = -1;
    BuildTranscodeRuleChoices(type, choices, at);
    if (index != nullptr) *index = at;
    return choices;
  }

  World world_;
  ScopedFakeCodecProbe probe_;
};

TEST_F(TranscodeRulesTest, NativeTypesFollowTheEditionKind) {
  const std::set<int> basic = {1, 2, 3};
  const struct {
    int kind;
    std::set<int> native;
  } cases[] = {
      {0, basic},
      {1, basic},
      {2, {2, 3}},
      {3, basic},
      {4, {1, 2, 5, 6, 7, 8, 9}},
      {5, basic},
      {6, basic},
      {7, {1, 2, 3, 10}},
      {8, {1, 2, 3, 10}},
      {9, {1, 2, 3, 5, 6, 7, 8, 9, 10, 11}},
  };
  for (const auto& c : cases) {
    for (int type = -1; type <= 13; ++type) {
      EXPECT_EQ(IsNativeAudioType(type, c.kind), c.native.count(type) ? 1 : 0) << "kind " << c.kind << " type " << type;
    }
    SetKind(c.kind);
    EXPECT_EQ(IsNativeAudioType(AudioTypeFlac), c.native.count(AudioTypeFlac) ? 1 : 0);
  }
}

TEST_F(TranscodeRulesTest, WavIsAlwaysThereAndOtherCodecsComeFromTheProbe) {
  std::string name = "stale";
  EXPECT_EQ(FindDecoder(AudioTypeWav, name), 1);
  EXPECT_EQ(name, "Internal WAV Support");
  EXPECT_EQ(FindEncoder(AudioTypeWav, name), 1);
  EXPECT_EQ(name, "Internal WAV Support");
  EXPECT_EQ(FindDecoder(AudioTypeFlac, name), 0);
  EXPECT_EQ(name, "");
  probe_->decoders[AudioTypeFlac] = "FLAC Dynamic Library";
  EXPECT_EQ(FindDecoder(AudioTypeFlac, name), 1);
  EXPECT_EQ(name, "FLAC Dynamic Library");
  EXPECT_EQ(FindEncoder(AudioTypeFlac, name), 0);
  EXPECT_EQ(FindDecoder(0, name), 0);
  EXPECT_EQ(FindDecoder(12, name), 0);

  SetCodecProbe(nullptr);  // what runs before the conversion jobs install theirs
  EXPECT_EQ(FindDecoder(AudioTypeFlac, name), 0);
  EXPECT_EQ(FindEncoder(AudioTypeWav, name), 1);
}

TEST_F(TranscodeRulesTest, ChoicesOfTheOptionPage) {
  WindowsMediaAndBeEncoder();
  SetKind(7);
  // An mp3 source with the BE library and the Windows Media runtime: transfer, reduce, convert.
  EXPECT_EQ(Choices(AudioTypeMp3), (Rules{0x2, kSep, 0x20002, kSep, 0x10001, 0x10003}));
  // WAV is never reduced; its conversions are the other native types with an encoder.
  EXPECT_EQ(Choices(AudioTypeWav), (Rules{0x1, kSep, 0x10002, 0x10003}));
  // Native but without a decoder: only as it is.
  EXPECT_EQ(Choices(AudioTypeOgg), (Rules{0xA}));

  // The Pemmet players take neither WAV nor FLAC: both are offered converted, to MP3 first.
  probe_->decoders[AudioTypeFlac] = "FLAC Dynamic Library";
  SetKind(2);
  EXPECT_EQ(Choices(AudioTypeFlac), (Rules{0x10002, 0x10003}));
  EXPECT_EQ(Choices(AudioTypeWav), (Rules{0x10002, 0x10003}));
  // Not native and no decoder: nothing offered, so no rule.
  EXPECT_EQ(Choices(AudioTypeM4a), Rules{});
  EXPECT_EQ(GetTranscodeRule(AudioTypeM4a), 0u);
  EXPECT_EQ(Choices(0), Rules{});

  // Not native but decodable: every native type with an encoder, no separator in front.
  SetKind(4);
  EXPECT_EQ(Choices(AudioTypeWma), (Rules{0x10001, 0x10002}));
  // WAV alone on a machine without other codecs: no separator left hanging at the end.
  SetCodecProbe(nullptr);
  EXPECT_EQ(Choices(AudioTypeWav), (Rules{0x1}));
}

TEST_F(TranscodeRulesTest, StoredRuleHoldsOnlyWhileItIsOffered) {
  WindowsMediaAndBeEncoder();
  probe_->decoders[AudioTypeFlac] = "FLAC Dynamic Library";
  SetKind(9);
  int index = -1;
  EXPECT_EQ(GetTranscodeRule(AudioTypeMp3), 0x2u);  // nothing stored: the first choice
  SetTranscodeRule(AudioTypeMp3, 0x10003);
  Choices(AudioTypeMp3, &index);
  EXPECT_EQ(index, 5);
  EXPECT_EQ(GetTranscodeRule(AudioTypeMp3), 0x10003u);
  uint32_t stored = 0;
  ReadRegistryDword("Xc2_S02", stored);
  EXPECT_EQ(stored, 0x10003u);

  // flac -> m4a on an edition that does not play m4a: ignored, the first choice applies.
  SetKind(7);
  world_.SetNumber("Xc2_S11", 0x10005);
  EXPECT_EQ(GetTranscodeRule(AudioTypeFlac), 0x10001u);
  SetKind(9);
  // A separator is never stored, nor counted when it is found stored.
  SetTranscodeRule(AudioTypeMp3, kSep);
  EXPECT_EQ(GetTranscodeRule(AudioTypeMp3), 0x10003u);
  world_.SetNumber("Xc2_S02", kSep);
  Choices(AudioTypeMp3, &index);
  EXPECT_EQ(index, 0);
  // Only types 1 to 11 have a value.
  SetTranscodeRule(12, 0x10001);
  SetTranscodeRule(0, 0x10001);
  stored = 7;
  EXPECT_EQ(ReadRegistryDword("Xc2_S12", stored), 1);
  EXPECT_EQ(stored, 7u);

  SetTranscodeRule(AudioTypeMp3, 0x10001);
  ClearTranscodeRules();
  for (const char* name : {"Xc2_S01", "Xc2_S02", "Xc2_S11"}) {
    stored = 7;
    ReadRegistryDword(name, stored);
    EXPECT_EQ(stored, 7u) << name;
  }
  EXPECT_EQ(GetTranscodeRule(AudioTypeMp3), 0x2u);
}

TEST_F(TranscodeRulesTest, RuleTexts) {
  EXPECT_EQ(FormatTranscodeRule(0x2), "Transfer without Vorning");
  EXPECT_EQ(FormatTranscodeRule(0x10002), "Convert to MP3, then Transfer");
  EXPECT_EQ(FormatTranscodeRule(0x1000B), "Convert to FLAC, then Transfer");
  EXPECT_EQ(FormatTranscodeRule(0x20003), "Reduce Bitrate, then Transfer");
  EXPECT_EQ(FormatTranscodeRule(0x30002), "Invalid Rule");
  EXPECT_EQ(FormatTranscodeRule(kSep), "Invalid Rule");
}

TEST_F(TranscodeRulesTest, TransferableFiles) {
  probe_->decoders = {{AudioTypeWma, "Windows Media Format"}};
  SetKind(4);
  EXPECT_EQ(IsTransferableFile("/m/a.mp3"), 1);
  EXPECT_EQ(IsTransferableFile("/m/A.M4B"), 1);
  EXPECT_EQ(IsTransferableFile("/m/b.wma"), 0);  // conversion off
  EXPECT_EQ(IsTransferableFile("/m/notes.txt"), 0);
  EXPECT_EQ(IsTransferableFile("/m/mp3"), 0);
  world_.SetNumber("Xc2_On", 1);
  EXPECT_EQ(GetTranscodeRule(AudioTypeWma), 0x10001u);  // to WAV, which always has an encoder
  EXPECT_EQ(IsTransferableFile("/m/b.wma"), 1);
  EXPECT_EQ(IsTransferableFile("/m/c.flac"), 0);  // no decoder: nothing to convert with
  EXPECT_EQ(IsTransferableFile("/m/notes.txt"), 0);
  // A stored "unchanged" rule is not offered for a type the player does not play: the conversion holds.
  world_.SetNumber("Xc2_S03", 0x3);
  EXPECT_EQ(IsTransferableFile("/m/b.wma"), 1);
}

TEST_F(TranscodeRulesTest, EncoderSettings) {
  const auto read = [](int type) {
    const EncoderSettings s = ReadEncoderSettings(type);
    return std::make_pair(s.Vbr, s.Value);
  };
  EXPECT_EQ(read(AudioTypeMp3), std::make_pair(false, 128));
  world_.SetNumber("Xc_MP3_CBRBitrate", 192);
  EXPECT_EQ(read(AudioTypeMp3), std::make_pair(false, 192));
  world_.SetNumber("Xc_MP3_RateMode_VBR", 1);
  EXPECT_EQ(read(AudioTypeMp3), std::make_pair(true, 4));  // absent quality: the page's default
  const struct {
    uint32_t stored;
    int32_t mp3;
    int32_t wma;
  } qualities[] = {{0, 0, 0}, {9, 9, 9}, {10, 9, 10}, {98, 9, 98}, {128, 9, 100}, {0xFFFFFFFFu, 0, 0}};
  world_.SetNumber("Xc_WMA_RateMode_VBR", 1);
  EXPECT_EQ(read(AudioTypeWma), std::make_pair(true, 50));
  for (const auto& q : qualities) {
    world_.SetNumber("Xc_MP3_VBRQuality", q.stored);
    world_.SetNumber("Xc_WMA_VBRQuality", q.stored);
    EXPECT_EQ(read(AudioTypeMp3).second, q.mp3) << q.stored;
    EXPECT_EQ(read(AudioTypeWma).second, q.wma) << q.stored;
  }
  EXPECT_EQ(read(AudioTypeWav), std::make_pair(false, 128));
}

}  // namespace
