/*
 * Runs the decode and encode jobs on files made at test time and checks their result codes, the
 * events they send and the bytes they write. A job gets Events::Record with a pointer to an Events
 * object, which collects the events for ExpectEventsInOrder. The fixture's Decode and Encode run a
 * job to its end before they return, so the events can be read without the lock; the last test
 * starts jobs on worker threads and has to wait for the end event first. The codec libraries are
 * found through settings that the fixture writes and some tests change.
 */
#include "explorer/transcode/codec_jobs.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <tuple>
#include <vector>

#include "core/device/audio_type.h"
#include "core/util/edition.h"
#include "explorer/transcode/codec_steps.h"
#include "tests/explorer/explorer_world.h"
#include "tests/explorer/transcode/audio_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace transcode_test;

// The events of one job, as the job's worker reported them.
struct Events {
  // Record may run on a worker thread while the test waits, so both hold this lock when they use
  // list.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::tuple<int, int32_t, int32_t>> list;
  std::string tmpAtStart;  // the encoder's ".tmp" file when event 0 came ("" when none)
  std::string target;

  static int Record(void* owner, int event, int32_t wParam, int32_t lParam) {
    auto& self = *static_cast<Events*>(owner);
    std::lock_guard guard(self.lock);
    // The job deletes its ".tmp" file before it ends, so the contents have to be copied while the
    // start event is handled.
    if (event == kTranscodeStarted && !self.target.empty() && fs::exists(self.target + ".tmp"))
      self.tmpAtStart = ReadFile(self.target + ".tmp");
    self.list.emplace_back(event, wParam, lParam);
    self.changed.notify_all();
    return 1;
  }
  bool WaitForEnd() {
    std::unique_lock guard(lock);
    // The condition is checked under the lock before the first wait, so an end event that has
    // already come isn't missed. It relies on the start and progress codes being lower than
    // kTranscodeDone and the failed code not being lower. A job that doesn't end makes this return
    // false after the time limit.
    return changed.wait_for(guard, explorer_test::kFarTooLate, [&] {
      return !list.empty() && std::get<0>(list.back()) >= kTranscodeDone;
    });
  }
};

// Checks the event protocol: start, rising progress in steps of 5, then done or failed with `result`.
void ExpectEventsInOrder(const Events& events, int result) {
  ASSERT_GE(events.list.size(), 2u);
  EXPECT_EQ(events.list.front(), std::make_tuple(kTranscodeStarted, 0, 100));
  // Starting from 0 and asking for more than the last value rules out a report of 0 and a repeated
  // one; the loop leaves out the first and last events, which have their own checks.
  int last = 0;
  for (size_t i = 1; i + 1 < events.list.size(); ++i) {
    const auto [event, percent, range] = events.list[i];
    EXPECT_EQ(event, kTranscodeProgress);
    EXPECT_EQ(range, 100);
    EXPECT_GT(percent, last);
    EXPECT_LE(percent, 100);
    EXPECT_EQ(percent % 5, 0);
    last = percent;
  }
  // Done carries 100 of 100, while failed carries the result code in both parameters, for example
  // -300 and -300.
  if (result >= 0)
    EXPECT_EQ(events.list.back(), std::make_tuple(kTranscodeDone, 100, 100));
  else
    EXPECT_EQ(events.list.back(), std::make_tuple(kTranscodeFailed, result, result));
}

// The header and the sample frames of a WAV file the jobs wrote.
struct WavFile {
  std::string header;
  int64_t frames = 0;
  std::vector<int16_t> samples;
};

WavFile ReadStandardWav(const std::string& path) {
  const std::string bytes = ReadFile(path);
  WavFile wav;
  // A missing or short file gives an empty header and no frames, which fails the comparison with
  // StandardHeader.
  if (bytes.size() < 44) return wav;
  wav.header = bytes.substr(0, 44);
  wav.frames = static_cast<int64_t>(bytes.size() - 44) / 4;
  wav.samples.resize((bytes.size() - 44) / 2);
  std::memcpy(wav.samples.data(), bytes.data() + 44, wav.samples.size() * 2);
  return wav;
}

// Comparing a whole header with this one also checks the sizes written in it against the number of
// frames in the file.
std::string StandardHeader(int64_t frames) {
  const auto header = WriteWavHeader(StandardPcmFormat(), static_cast<uint32_t>(frames * 4));
  return std::string(header.begin(), header.end());
}

// The MPEG-1 layer III frames of a file: each frame's bit rate in kbit/s.
std::vector<int> Mp3FrameBitrates(const std::string& bytes, size_t* firstFrame = nullptr) {
  // Indexed by the top four bits of the third header byte: 9 is 128. Entries 0 and 15 give no
  // fixed rate and stand as 0.
  static constexpr int kRates[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  std::vector<int> rates;
  size_t at = 0;
  // Passes over whatever stands before the first frame, such as a tag. A frame starts with 0xFF
  // and then 0xFA or 0xFB; the mask ignores the last bit, which tells whether a checksum follows.
  while (at + 4 <= bytes.size() && !(static_cast<uint8_t>(bytes[at]) == 0xFF && (bytes[at + 1] & 0xFE) == 0xFA))
    ++at;
  if (firstFrame != nullptr) *firstFrame = at;
  while (at + 4 <= bytes.size() && static_cast<uint8_t>(bytes[at]) == 0xFF && (bytes[at + 1] & 0xFE) == 0xFA) {
    const int rate = kRates[static_cast<uint8_t>(bytes[at + 2]) >> 4];
    const int padding = (bytes[at + 2] >> 1) & 1;
    // A rate of 0 gives no frame length to step by, so the walk has to stop.
    if (rate == 0 || (static_cast<uint8_t>(bytes[at + 2]) >> 2 & 3) != 0) break;  // 44100 Hz only
    rates.push_back(rate);
    // At 128 kbit/s this is 144 * 128000 / 44100 = 417, or 418 with padding. The next frame must
    // start exactly there or the loop ends, so the result covers an unbroken run of frames.
    at += static_cast<size_t>(144 * rate * 1000 / 44100 + padding);
  }
  return rates;
}

class CodecJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.Store().CreateKey(theEdition.SharedRegistryRoot);
    // The environment has to provide this; a failed ASSERT in SetUp keeps the test body from
    // running.
    const char* bin = std::getenv("FERROW_TEST_BIN");
    ASSERT_NE(bin, nullptr);
    SetShared("", std::string(bin) + "/tools");
    // The settings keep their .dll names and hold the names of the shared libraries to load, so a
    // test can take a codec away by changing one.
    SetShared("libFLAC.dll", "libFLAC.so.12");
    SetShared("ogg.dll", "libogg.so.0");
    SetShared("vorbis.dll", "libvorbis.so.0");
  }
  void SetShared(const std::string& name, const std::string& value) {
    world_.Store().Write(theEdition.SharedRegistryRoot, name, compat::SettingValue::MakeText(value));
  }
  std::string Path(const std::string& name) const { return (world_.Root() / name).string(); }
  // Each call writes the same out.wav, so a test has to read it before it decodes the next file.
  int Decode(const std::string& source, Events& events) {
    return RunDecodeJob(DecodeJob{source, Path("out.wav"), &Events::Record, &events});
  }
  int Encode(const std::string& wav, const std::string& target, int type, bool vbr, int32_t value, Events& events) {
    events.target = target;
    return RunEncodeJob(EncodeJob{wav, target, type, vbr, value, &Events::Record, &events});
  }

  explorer_test::World world_;
};

TEST_F(CodecJobsTest, FlacAndOggDecodeToTheStandardWav) {
  // The extra 123 frames keep the length off whole seconds and whole 1024-frame chunks, so a lost
  // or padded last block shows.
  constexpr uint32_t kFrames = 3 * 44100 + 123;
  ASSERT_TRUE(WriteFlac(Path("a.flac"), kFrames, 2, 44100, 16));
  ASSERT_TRUE(WriteOgg(Path("a.ogg"), kFrames, 2, 44100));
  for (const char* name : {"a.flac", "a.ogg"}) {
    SCOPED_TRACE(name);
    Events events;
    EXPECT_EQ(Decode(Path(name), events), 0);
    ExpectEventsInOrder(events, 0);
    EXPECT_GE(events.list.size(), 5u);  // progress on the way
    const WavFile wav = ReadStandardWav(Path("out.wav"));
    EXPECT_EQ(wav.frames, kFrames);
    EXPECT_EQ(wav.header, StandardHeader(kFrames));
  }
  // FLAC is lossless: the samples come back as they were.
  const std::vector<int32_t> tone = Tone(kFrames, 2, 44100, 16);
  ASSERT_TRUE(WriteFlac(Path("a.flac"), kFrames, 2, 44100, 16));
  Events events;
  ASSERT_EQ(Decode(Path("a.flac"), events), 0);
  const WavFile wav = ReadStandardWav(Path("out.wav"));
  ASSERT_EQ(wav.samples.size(), tone.size());
  EXPECT_TRUE(std::equal(tone.begin(), tone.end(), wav.samples.begin()));
}

TEST_F(CodecJobsTest, OtherRatesChannelsAndSizesAreConvertedToTheStandardFormat) {
  const struct {
    const char* name;
    int channels;
    uint32_t rate;
    int bits;
  } cases[] = {
      {"mono48k.flac", 1, 48000, 16}, {"stereo24bit.flac", 2, 44100, 24}, {"mono8bit22k.flac", 1, 22050, 8},
      {"mono48k.ogg", 1, 48000, 16},  {"six32k.ogg", 6, 32000, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two seconds at any rate must come out as about 88200 frames at 44100 Hz; the tolerance of 64
    // frames below leaves room for the resampling.
    const uint32_t frames = c.rate * 2;  // two seconds
    const bool flac = fs::path(c.name).extension() == ".flac";
    ASSERT_TRUE(flac ? WriteFlac(Path(c.name), frames, c.channels, c.rate, c.bits)
                     : WriteOgg(Path(c.name), frames, c.channels, c.rate));
    Events events;
    EXPECT_EQ(Decode(Path(c.name), events), 0);
    ExpectEventsInOrder(events, 0);
    const WavFile wav = ReadStandardWav(Path("out.wav"));
    EXPECT_EQ(wav.header, StandardHeader(wav.frames));
    EXPECT_NEAR(wav.frames, 2 * 44100, 64);
    EXPECT_FALSE(fs::exists(Path("out.wav.tmp")));
    // The tone's level survives: 0.5 of full scale (mono on both sides; six channels mixed down).
    const auto peak = *std::max_element(wav.samples.begin(), wav.samples.end());
    // Mixing six channels with different tones changes the peak, so for them only its lower bound
    // is checked.
    if (c.channels <= 2) {
      EXPECT_NEAR(peak, 16384, 1500);
    }
    EXPECT_GT(peak, 8000);
  }
}

TEST_F(CodecJobsTest, MissingLibrariesDamagedStreamsAndUnknownTypesFail) {
  ASSERT_TRUE(WriteFlac(Path("a.flac"), 44100 * 2, 2, 44100, 16));
  ASSERT_TRUE(WriteOgg(Path("a.ogg"), 44100 * 2, 2, 44100));
  const std::string flac = ReadFile(Path("a.flac"));
  const std::string ogg = ReadFile(Path("a.ogg"));
  explorer_test::World::Write(Path("cut.flac"), flac.substr(0, flac.size() / 2));
  explorer_test::World::Write(Path("cut.ogg"), ogg.substr(0, ogg.size() / 2));
  explorer_test::World::Write(Path("noise.flac"), std::string(10000, 'x'));
  explorer_test::World::Write(Path("noise.ogg"), std::string(10000, 'x'));
  // 58 bytes are the first Ogg page, a 28-byte page header and the 30-byte identification header;
  // the comment and codebook headers don't follow.
  explorer_test::World::Write(Path("headeronly.ogg"), ogg.substr(0, 58));
  explorer_test::World::Write(Path("a.txt"), "text");
  explorer_test::World::Write(Path("noise.mp3"), std::string(100, '\0'));
  const struct {
    const char* name;
    int result;
  } cases[] = {
      {"cut.flac", kJobStreamError}, {"cut.ogg", kJobTruncatedOgg}, {"noise.flac", -300},
      {"noise.ogg", -100},           {"headeronly.ogg", -600},      {"a.txt", kJobUnknownType},
      {"missing.wav", kJobWavCopyFailed}, {"noise.mp3", -300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Events events;
    EXPECT_EQ(Decode(Path(c.name), events), c.result);
    ExpectEventsInOrder(events, c.result);
  }

  // Libraries that are not configured, or do not load: -50 and no decoder offered.
  LibraryCodecProbe probe;
  std::string name;
  EXPECT_TRUE(probe.HasDecoder(AudioTypeFlac, name));
  EXPECT_EQ(name, "FLAC Dynamic Library");
  EXPECT_TRUE(probe.HasDecoder(AudioTypeOgg, name));
  EXPECT_EQ(name, "Ogg Vorbis Dynamic Library");
  world_.Store().Delete(theEdition.SharedRegistryRoot, "libFLAC.dll");
  // One library now has no setting and the other a path with no file behind it; both end in the
  // same -50.
  SetShared("vorbis.dll", Path("missing.so"));
  for (const char* source : {"a.flac", "a.ogg"}) {
    Events events;
    EXPECT_EQ(Decode(Path(source), events), -50);
    ExpectEventsInOrder(events, -50);
  }
  // The same probe object said yes before the settings changed, so it looks the libraries up again
  // and doesn't keep its first answer.
  EXPECT_FALSE(probe.HasDecoder(AudioTypeFlac, name));
  EXPECT_FALSE(probe.HasDecoder(AudioTypeOgg, name));
}

TEST_F(CodecJobsTest, DamagedFilesOfEveryTypeEndWithAResultAndAStandardWav) {
  ASSERT_TRUE(WriteFlac(Path("a.flac"), 44100, 2, 44100, 16));
  ASSERT_TRUE(WriteOgg(Path("a.ogg"), 44100, 2, 44100));
  WriteStandardWav(Path("in.wav"), 1.0);
  Events mp3, wma;
  ASSERT_EQ(Encode(Path("in.wav"), Path("a.mp3"), AudioTypeMp3, false, 128, mp3), 0);
  ASSERT_EQ(Encode(Path("in.wav"), Path("a.wma"), AudioTypeWma, false, 128, wma), 0);
  uint32_t seed = 7;
  for (const char* name : {"a.flac", "a.ogg", "a.mp3", "a.wma"}) {
    const std::string good = ReadFile(Path(name));
    for (int round = 0; round < 12; ++round) {
      std::string bad = good;
      for (int flips = 0; flips < 1 + round % 4; ++flips) {
        seed = seed * 214013 + 2531011;
        // Early rounds hit the headers, later ones anywhere.
        const size_t at = (seed >> 8) % (round < 6 ? std::min<size_t>(bad.size(), 200) : bad.size());
        // The value lies between 1 and 255, so the XOR changes the byte; 0 would leave it as it
        // was.
        bad[at] = static_cast<char>(bad[at] ^ (1 + (seed >> 24) % 255));
      }
      const std::string damaged = Path(std::string("bad-") + name);
      explorer_test::World::Write(damaged, round == 11 ? bad.substr(0, bad.size() * 2 / 3) : bad);
      SCOPED_TRACE(std::string(name) + " round " + std::to_string(round));
      Events events;
      // Damage may or may not be noticed, so any result is accepted. What counts is that the job
      // ends, that its events agree with the result and that a success leaves a proper header.
      const int result = Decode(damaged, events);
      ExpectEventsInOrder(events, result);
      if (result == 0) {
        const WavFile wav = ReadStandardWav(Path("out.wav"));
        EXPECT_EQ(wav.header, StandardHeader(wav.frames));
      }
    }
  }
}

TEST_F(CodecJobsTest, Mp3CbrReadsBackAt128AndVbrCarriesItsFrameCount) {
  WriteStandardWav(Path("in.wav"), 3.0);
  Events cbr;
  ASSERT_EQ(Encode(Path("in.wav"), Path("cbr.mp3"), AudioTypeMp3, false, 128, cbr), 0);
  ExpectEventsInOrder(cbr, 0);
  const std::vector<int> rates = Mp3FrameBitrates(ReadFile(Path("cbr.mp3")));
  // Three seconds are 132300 samples per channel, about 115 frames of 1152.
  ASSERT_GT(rates.size(), 100u);
  EXPECT_EQ(std::count(rates.begin(), rates.end(), 128), static_cast<long>(rates.size()));
  // Decoded again (the MP3 decoder): three seconds, the encoder's delay and padding aside.
  Events decoded;
  ASSERT_EQ(Decode(Path("cbr.mp3"), decoded), 0);
  const WavFile wav = ReadStandardWav(Path("out.wav"));
  EXPECT_EQ(wav.header, StandardHeader(wav.frames));
  EXPECT_NEAR(wav.frames, 3 * 44100, 3000);

  Events vbr;
  ASSERT_EQ(Encode(Path("in.wav"), Path("vbr.mp3"), AudioTypeMp3, true, 4, vbr), 0);
  const std::string bytes = ReadFile(Path("vbr.mp3"));
  size_t first = 0;
  const std::vector<int> frames = Mp3FrameBitrates(bytes, &first);
  ASSERT_GT(frames.size(), 100u);
  // The Xing tag follows the 4-byte frame header and the 32 bytes of side information of a stereo
  // frame; the 12 bytes are the name, the flags and the frame count.
  const std::string xing = bytes.substr(first + 4 + 32, 12);
  ASSERT_EQ(xing.substr(0, 4), "Xing");
  ASSERT_TRUE(xing[7] & 1);  // the frame count is present
  const uint32_t count = static_cast<uint8_t>(xing[8]) << 24 | static_cast<uint8_t>(xing[9]) << 16 |
                         static_cast<uint8_t>(xing[10]) << 8 | static_cast<uint8_t>(xing[11]);
  EXPECT_EQ(count, frames.size() - 1);  // the audio frames after the header frame
}

TEST_F(CodecJobsTest, WithoutTheEncoderLibraryMp3FallsBackToTheCompressionManager) {
  WriteStandardWav(Path("in.wav"), 0.5);
  SetShared("", Path("empty"));
  EXPECT_EQ(BeEncoderPath(), Path("empty") + "/lib/ferrow/be_encoder.so");
  LibraryCodecProbe probe;
  std::string name;
  EXPECT_FALSE(probe.HasEncoder(AudioTypeMp3, name));
  // The compression manager has no MP3 driver: its own code.
  Events events;
  EXPECT_EQ(Encode(Path("in.wav"), Path("out.mp3"), AudioTypeMp3, false, 128, events), -100);
  ExpectEventsInOrder(events, -100);
  // Quality 0 is the first entry of the table and 13 the last; 14 is outside and gives 0.
  EXPECT_EQ(AcmVbrBitrate(0), 320);
  EXPECT_EQ(AcmVbrBitrate(13), 32);
  EXPECT_EQ(AcmVbrBitrate(14), 0);
}

TEST_F(CodecJobsTest, AnEncoderFailingOnItsFirstChunkFallsBackToTheCompressionManager) {
  WriteStandardWav(Path("in.wav"), 0.5);
  SetShared("", FAILING_ENCODER_FOLDER);
  // The failing encoder logs its calls to the file named here; the variable belongs to the whole
  // process, so it is removed after the job.
  setenv("FERROW_TEST_BE_LOG", Path("calls.txt").c_str(), 1);
  Events events;
  // The same -100 as without the library shows that the compression manager was tried next.
  EXPECT_EQ(Encode(Path("in.wav"), Path("out.mp3"), AudioTypeMp3, false, 128, events), -100);
  unsetenv("FERROW_TEST_BE_LOG");
  ExpectEventsInOrder(events, -100);
  EXPECT_EQ(ReadFile(Path("calls.txt")), "init\nchunk\nclose\n");  // the stream is closed on the way out
}

TEST_F(CodecJobsTest, A48kMonoSourceIsNormalisedThroughTmpWhichIsDeleted) {
  WriteWav(Path("mono.wav"), PcmFormat(1, 48000, 16), Tone(48000, 1, 48000, 16));
  Events events;
  ASSERT_EQ(Encode(Path("mono.wav"), Path("out.mp3"), AudioTypeMp3, false, 128, events), 0);
  ExpectEventsInOrder(events, 0);
  ASSERT_GE(events.tmpAtStart.size(), 44u);
  EXPECT_EQ(events.tmpAtStart.substr(0, 44), StandardHeader((events.tmpAtStart.size() - 44) / 4));
  // One second of 48000 mono frames has become about 44100 stereo frames before the start event is
  // sent.
  EXPECT_NEAR(static_cast<double>(events.tmpAtStart.size() - 44) / 4, 44100, 64);
  EXPECT_FALSE(fs::exists(Path("out.mp3.tmp")));
  EXPECT_GT(Mp3FrameBitrates(ReadFile(Path("out.mp3"))).size(), 30u);

  // A source that cannot be converted fails the job, and leaves no ".tmp" either.
  explorer_test::World::Write(Path("alaw.wav"), ReadFile(Path("mono.wav")));
  std::string alaw = ReadFile(Path("mono.wav"));
  // Byte 20 is the low byte of the format tag in the 44-byte header; the samples stay the same, so
  // the tag alone causes the refusal.
  alaw[20] = 6;  // A-law
  explorer_test::World::Write(Path("alaw.wav"), alaw);
  Events failed;
  EXPECT_EQ(Encode(Path("alaw.wav"), Path("out.wma"), AudioTypeWma, false, 128, failed), kJobNormaliseFailed);
  ExpectEventsInOrder(failed, kJobNormaliseFailed);
  EXPECT_FALSE(fs::exists(Path("out.wma.tmp")));

  // Targets: WAV copies, an unknown type fails.
  Events copy;
  ASSERT_EQ(Encode(Path("mono.wav"), Path("copy.wav"), AudioTypeWav, false, 0, copy), 0);
  EXPECT_EQ(ReadStandardWav(Path("copy.wav")).header, StandardHeader(44100));
  Events unknown;
  EXPECT_EQ(Encode(Path("mono.wav"), Path("out.ogg"), AudioTypeOgg, false, 0, unknown), kJobUnknownType);
}

TEST_F(CodecJobsTest, WmaFormatIndexAndBitrateTables) {
  // VBR qualities give indexes 0 to 5 and bit rates 24 to 33, with the higher quality or rate at
  // the lower index. A rate not in the table, such as 100, gets 28, the entry for 128.
  const struct {
    bool vbr;
    int32_t value;
    int index;
    int32_t kbits;
  } cases[] = {
      {true, 10, 5, 96},     {true, 25, 4, 128},    {true, 75, 2, 192},    {true, 90, 1, 256},
      {true, 98, 0, 320},    {true, 50, 3, 160},    {false, 32, 33, 32},   {false, 48, 32, 48},
      {false, 64, 31, 64},   {false, 80, 30, 80},   {false, 96, 29, 96},   {false, 128, 28, 128},
      {false, 160, 27, 160}, {false, 192, 26, 192}, {false, 256, 25, 256}, {false, 320, 24, 320},
      {false, 100, 28, 128},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WmaFormatIndex(c.vbr, c.value), c.index) << c.vbr << " " << c.value;
    EXPECT_EQ(WmaFormatBitrate(c.index), c.kbits) << c.index;
  }
  for (const int index : {-1, 6, 23, 34}) EXPECT_EQ(WmaFormatBitrate(index), 0) << index;
}

TEST_F(CodecJobsTest, WavToWmaAtTheFormatBitrateAndBack) {
  WriteStandardWav(Path("in.wav"), 3.0);
  const struct {
    bool vbr;
    int32_t value;
    int64_t bitrate;
  } cases[] = {{false, 100, 128000}, {false, 64, 64000}, {true, 98, 320000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Events events;
    ASSERT_EQ(Encode(Path("in.wav"), Path("out.wma"), AudioTypeWma, c.vbr, c.value, events), 0);
    ExpectEventsInOrder(events, 0);
    AVFormatContext* format = nullptr;
    ASSERT_EQ(avformat_open_input(&format, Path("out.wma").c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(format, nullptr), 0);
    ASSERT_EQ(format->nb_streams, 1u);
    EXPECT_EQ(format->streams[0]->codecpar->codec_id, AV_CODEC_ID_WMAV2);
    EXPECT_EQ(format->streams[0]->codecpar->bit_rate, c.bitrate);
    avformat_close_input(&format);

    Events decoded;
    ASSERT_EQ(Decode(Path("out.wma"), decoded), 0);
    ExpectEventsInOrder(decoded, 0);
    const WavFile wav = ReadStandardWav(Path("out.wav"));
    EXPECT_EQ(wav.header, StandardHeader(wav.frames));
    EXPECT_NEAR(wav.frames, 3 * 44100, 4096);
  }
  LibraryCodecProbe probe;
  std::string name;
  EXPECT_TRUE(probe.HasEncoder(AudioTypeWma, name));
  EXPECT_EQ(name, "Windows Media Format");
  EXPECT_TRUE(probe.HasDecoder(AudioTypeWma, name));
  EXPECT_TRUE(probe.HasDecoder(AudioTypeMp3, name));
  EXPECT_TRUE(probe.HasEncoder(AudioTypeMp3, name));
  EXPECT_EQ(name, "BE Compatible Library");
}

TEST_F(CodecJobsTest, InstalledJobsRunOnWorkerThreadsAndEndWithOneEvent) {
  ASSERT_TRUE(WriteFlac(Path("a.flac"), 44100, 2, 44100, 16));
  // This installs the jobs and the probe for the whole process, so both are reset at the end to
  // keep them out of other tests.
  InstallCodecJobs();
  Events decoded;
  StartDecodeJob(Path("a.flac"), Path("a.wav"), &Events::Record, &decoded);
  // The encode job below reads the file this job writes, and the events object must outlive the
  // worker's reports, so the test waits here.
  ASSERT_TRUE(decoded.WaitForEnd());
  ExpectEventsInOrder(decoded, 0);
  Events encoded;
  StartEncodeJob(Path("a.wav"), Path("a.mp3"), AudioTypeMp3, false, 192, &Events::Record, &encoded);
  ASSERT_TRUE(encoded.WaitForEnd());
  ExpectEventsInOrder(encoded, 0);
  EXPECT_EQ(Mp3FrameBitrates(ReadFile(Path("a.mp3"))).front(), 192);
  std::string name;
  EXPECT_EQ(FindEncoder(AudioTypeMp3, name), 1);
  EXPECT_EQ(name, "BE Compatible Library");
  SetTranscodeJobs(nullptr);
  SetCodecProbe(nullptr);
}

}  // namespace
