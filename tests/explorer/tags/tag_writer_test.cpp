// Tag write-back: MP3 through TagLib keeping every frame it does not write, WMA attributes through
// TagLib's ASF support, the types without write-back, and the write under its watchdog.
#include "explorer/tags/tag_writer.h"

#include <gtest/gtest.h>
#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <chrono>
#include <string>

#include "core/player/watched_tag_write.h"
#include "explorer/tags/tag_reader.h"
#include "tests/explorer/explorer_world.h"
#include "tests/explorer/tags/library_fixtures.h"
#include "tests/explorer/tags/tag_fixtures.h"

namespace {

using explorer_test::World;
using namespace tag_fixtures;

// The tests find the audio by counting this many bytes back from the end. At 417 bytes a frame,
// 20000 bytes hold 47 whole frames (19599 bytes) and a last one cut to 401.
constexpr size_t kAudioBytes = 20000;

// Gives each test a World for its files. The write function and the write limit are set through
// free functions and outlive the fixture, so the destructor resets them for the next test.
class TagWriterTest : public ::testing::Test {
 protected:
  // A watched write is never cut off on a busy machine.
  TagWriterTest() { SetWatchedWriteLimit(explorer_test::kFarTooLate); }
  ~TagWriterTest() override {
    SetTagWriteFunction(nullptr);
    SetWatchedWriteLimit(std::chrono::milliseconds(0));
  }
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = (world_.Root() / name).string();
    WriteFile(path, bytes);
    return path;
  }
  // A record with new values for every written field.
  static _AUDIODATA Edited(const std::string& path) {
    // Two values probe the limits of the formats. Track 300 does not fit the single track byte of
    // ID3v1, and the title ends in a two-byte UTF-8 character, so a writer that mixes up encodings
    // changes it.
    _AUDIODATA record;
    record.FileName.Assign(path);
    record.Artist.Assign("New Artist");
    record.Album.Assign("New Album");
    record.Title.Assign("New Title \xc3\xa9");
    record.Genre.Assign("Jazz");
    record.Comment.Assign("new comment");
    record.TrackNumber = 300;
    record.Year = 2020;
    return record;
  }
  // An ID3v2 tag of the version with frames the writer must not touch, in front of MPEG audio.
  static Bytes TaggedMp3(uint8_t major) {
    // Encoding, MIME type with its terminator, picture type 3 and an empty description, then 300
    // bytes of image data that the test counts again after the write.
    Bytes picture = {0, 'i', 'm', 'a', 'g', 'e', '/', 'p', 'n', 'g', 0, 3, 0};
    Append(picture, Bytes(300, 0xAB));
    Bytes described = {0, 'e', 'n', 'g'};
    // The length must be given because the text holds a zero byte: 8 characters of description,
    // the terminator and 9 characters of value make 18. Without it the view would end after the
    // description.
    Append(described, std::string_view("iTunNORM\0 0000021C", 18));
    Bytes lyrics = {0, 'e', 'n', 'g', 0};
    Append(lyrics, std::string_view("la la la"));
    // The four-letter frame names suit versions 2.3 and 2.4 only, so major must be 3 or 4; version
    // 2.2 uses three letters.
    const Bytes tag = Id3v2(major)
                          .Frame("TIT2", Latin1Text("Old Title"))
                          .Frame("TPE1", Latin1Text("Old Artist"))
                          .Frame("TCOM", Latin1Text("The Composer"))
                          .Frame("APIC", picture)
                          .Frame("POPM", PopularimeterPayload(196, 12))
                          .Frame("USLT", lyrics)
                          .Frame("COMM", CommentPayload("old comment"))
                          .Frame("COMM", described)
                          .Build();
    // The audio comes last, so original.size() - kAudioBytes is where it starts, whatever the
    // length of the tag.
    return Concat({tag, CbrAudio(kAudioBytes)});
  }
  World world_;
};

TEST_F(TagWriterTest, Mp3WriteBackChangesOnlyItsOwnFrames) {
  const Bytes original = TaggedMp3(3);
  const std::string path = Write("song.mp3", original);
  ASSERT_EQ(WriteTagForFile(Edited(path), 0), 1);

  TagLib::MPEG::File file(path.c_str(), false);
  ASSERT_TRUE(file.hasID3v2Tag());
  TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
  // TagLib saves version 2.4 unless told otherwise, so a 3 here shows that the writer kept the
  // version of the file.
  EXPECT_EQ(tag->header()->majorVersion(), 3u);
  EXPECT_EQ(tag->frameList("TCOM").front()->toString(), "The Composer");
  ASSERT_EQ(tag->frameList("APIC").size(), 1u);
  EXPECT_EQ(dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(tag->frameList("APIC").front())->picture().size(), 300u);
  EXPECT_EQ(tag->frameList("POPM").size(), 1u);
  EXPECT_EQ(tag->frameList("USLT").size(), 1u);
  ASSERT_EQ(tag->frameList("COMM").size(), 2u);
  // Only the comment without a description is replaced. The one described as iTunNORM keeps its
  // value, including the leading space, and the count of two shows that no third comment was
  // added.
  for (TagLib::ID3v2::Frame* frame : tag->frameList("COMM")) {
    auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame);
    EXPECT_EQ(comment->text(), comment->description().isEmpty() ? "new comment" : " 0000021C");
  }
  EXPECT_EQ(tag->frameList("TRCK").front()->toString(), "300");

  // The reader sees the edit (the full track number), and the audio is untouched.
  _AUDIODATA back;
  ASSERT_EQ(ReadTagForFile(path, back), 1);
  EXPECT_EQ(back.Title.str(), "New Title \xc3\xa9");
  EXPECT_EQ(back.Artist.str(), "New Artist");
  EXPECT_EQ(back.Album.str(), "New Album");
  EXPECT_EQ(back.Composer.str(), "The Composer");
  EXPECT_EQ(back.Genre.str(), "Jazz");
  EXPECT_EQ(back.Comment.str(), "new comment");
  EXPECT_EQ(back.TrackNumber, 300);
  EXPECT_EQ(back.Year, 2020);
  const std::string bytes = World::Read(path);
  const std::string audio(reinterpret_cast<const char*>(original.data()) + original.size() - kAudioBytes, kAudioBytes);
  // The file must hold the audio and the 128-byte ID3v1 tag behind it. If it were shorter, the
  // unsigned subtraction below would wrap round.
  ASSERT_GE(bytes.size(), kAudioBytes + 128);
  EXPECT_EQ(bytes.substr(bytes.size() - kAudioBytes - 128, kAudioBytes), audio);
  // No version setting: ID3v1 as well, where a track over 255 becomes 0.
  ASSERT_TRUE(file.hasID3v1Tag());
  EXPECT_EQ(file.ID3v1Tag()->track(), 0u);
  EXPECT_EQ(file.ID3v1Tag()->title().to8Bit(true), "New Title \xc3\xa9");
}

TEST_F(TagWriterTest, Mp3TagVersionsFollowTheSettingsAndTheFile) {
  // useV1 and useV2 are the stored settings and writeBoth is the second argument of the writer.
  // hasV2 says whether the file starts with a version 2.3 tag, and the last two say which tags it
  // must have afterwards.
  struct Case {
    const char* name;
    uint32_t useV1, useV2;
    int writeBoth;
    bool hasV2;
    bool wantV1, wantV2;
  };
  // With nothing chosen and no tag present, ID3v1 is written. writeBoth adds both tags even with
  // both settings at 0, and an ID3v2 tag already in the file stays when only ID3v1 is chosen.
  const Case cases[] = {
      {"neither.mp3", 0, 0, 0, false, true, false},  {"v2.mp3", 0, 1, 0, false, false, true},
      {"both.mp3", 1, 1, 0, false, true, true},      {"forced.mp3", 0, 0, 1, false, true, true},
      {"v1-on-v2.mp3", 1, 0, 0, true, true, true},   {"v2-on-v2.mp3", 0, 1, 0, true, false, true},
  };
  for (const Case& c : cases) {
    // Both settings are written in every round, since the World is shared by all cases and would
    // otherwise carry over the values of the one before.
    world_.SetNumber("ATM_TWB_UseV1", c.useV1);
    world_.SetNumber("ATM_TWB_UseV2", c.useV2);
    const std::string path = Write(c.name, c.hasV2 ? TaggedMp3(3) : CbrAudio(kAudioBytes));
    _AUDIODATA record = Edited(path);
    // 12 fits the ID3v1 track byte, so it can be read back even in the case that leaves ID3v1 as
    // the only tag; 300 would become 0 there.
    record.TrackNumber = 12;
    ASSERT_EQ(WriteTagForFile(record, c.writeBoth), 1) << c.name;
    TagLib::MPEG::File file(path.c_str(), false);
    EXPECT_EQ(file.hasID3v1Tag(), c.wantV1) << c.name;
    EXPECT_EQ(file.hasID3v2Tag(), c.wantV2) << c.name;
    if (c.wantV1) {
      EXPECT_EQ(file.ID3v1Tag()->track(), 12u) << c.name;
    }
    _AUDIODATA back;
    ASSERT_EQ(ReadTagForFile(path, back), 1) << c.name;
    EXPECT_EQ(back.Artist.str(), "New Artist") << c.name;
    EXPECT_EQ(back.TrackNumber, 12) << c.name;
  }
}

TEST_F(TagWriterTest, AVersion24TagStaysOneVersion24Tag) {
  world_.SetNumber("ATM_TWB_UseV2", 1);
  const std::string path = Write("v24.mp3", TaggedMp3(4));
  ASSERT_EQ(WriteTagForFile(Edited(path), 0), 1);
  TagLib::MPEG::File file(path.c_str(), false);
  ASSERT_TRUE(file.hasID3v2Tag());
  EXPECT_EQ(file.ID3v2Tag()->header()->majorVersion(), 4u);
  // The audio follows the one tag directly: no second tag in front of it.
  const std::string bytes = World::Read(path);
  // The complete size includes the tag's own header, so it is also the offset of the first byte
  // after the tag.
  const size_t tagEnd = file.ID3v2Tag()->header()->completeTagSize();
  // The search starts at 3 to pass over the mark of the first tag at offset 0.
  EXPECT_EQ(bytes.find("ID3", 3), std::string::npos);
  ASSERT_GT(bytes.size(), tagEnd + 2);
  // 0xFF is the first byte of an MPEG frame header, so the audio starts right here.
  EXPECT_EQ(static_cast<uint8_t>(bytes[tagEnd]), 0xFF);
  _AUDIODATA back;
  ASSERT_EQ(ReadTagForFile(path, back), 1);
  EXPECT_EQ(back.Title.str(), "New Title \xc3\xa9");
  EXPECT_EQ(back.Composer.str(), "The Composer");
  EXPECT_EQ(back.TrackNumber, 300);
}

TEST_F(TagWriterTest, WmaWriteBackKeepsTheAttributesItDoesNotWrite) {
  const std::string path = (world_.Root() / "song.wma").string();
  ASSERT_TRUE(library_fixtures::MakeAsf(path, 128000, 3));
  {
    // The inner block ends the life of this TagLib file, which closes it before the writer opens
    // the same path.
    TagLib::ASF::File file(path.c_str(), false);
    file.tag()->setTitle("Old");
    file.tag()->setAttribute("WM/Composer", TagLib::ASF::Attribute(TagLib::String("The Composer")));
    file.tag()->setAttribute("WM/Mood", TagLib::ASF::Attribute(TagLib::String("Calm")));
    file.tag()->setAttribute("WM/TrackNumber", TagLib::ASF::Attribute(2u));
    ASSERT_TRUE(file.save());
  }
  ASSERT_EQ(WriteTagForFile(Edited(path), 0), 1);
  _AUDIODATA back;
  ASSERT_EQ(ReadTagForFile(path, back), 1);
  EXPECT_EQ(back.Artist.str(), "New Artist");
  EXPECT_EQ(back.Album.str(), "New Album");
  EXPECT_EQ(back.Title.str(), "New Title \xc3\xa9");
  EXPECT_EQ(back.Genre.str(), "Jazz");
  EXPECT_EQ(back.Comment.str(), "new comment");
  EXPECT_EQ(back.TrackNumber, 300);
  EXPECT_EQ(back.Year, 2020);
  EXPECT_EQ(back.Composer.str(), "The Composer");
  EXPECT_EQ(back.Length, 3);
  TagLib::ASF::File file(path.c_str(), false);
  EXPECT_EQ(file.tag()->attribute("WM/Mood").front().toString(), "Calm");
  // WM/Track counts from zero, so track 300 is stored as 299, while WM/TrackNumber holds the
  // number itself.
  EXPECT_EQ(file.tag()->attribute("WM/Track").front().toString(), "299");
  // A single value shows that the old track number 2 was replaced and not joined by a second one.
  EXPECT_EQ(file.tag()->attribute("WM/TrackNumber").size(), 1u);
}

TEST_F(TagWriterTest, OtherTypesAreLeftAloneAndFailuresAreReported) {
  const Bytes bytes = CbrAudio(4000);
  // A type without write-back returns 1, the same as a successful write, so the bytes are compared
  // to show that the file did not change.
  for (const char* name : {"song.ogg", "song.flac", "song.wav", "song"}) {
    const std::string path = Write(name, bytes);
    EXPECT_EQ(WriteTagForFile(Edited(path), 1), 1) << name;
    EXPECT_EQ(World::Read(path), std::string(bytes.begin(), bytes.end())) << name;
  }
  EXPECT_EQ(WriteTagForFile(Edited((world_.Root() / "missing.mp3").string()), 1), 0);
  // The extension selects the WMA writer, but the content is no ASF file, so the write must report
  // 0.
  EXPECT_EQ(WriteTagForFile(Edited(Write("fake.wma", Bytes(4096, 'x'))), 1), 0);
  EXPECT_EQ(WriteTagForFile(Edited(Write("upper.MP3", CbrAudio(4000))), 1), 1);
  _AUDIODATA back;
  ReadTagForFile((world_.Root() / "upper.MP3").string(), back);
  EXPECT_EQ(back.Title.str(), "New Title \xc3\xa9");
}

TEST_F(TagWriterTest, TheWatchedWriteRunsTheWriter) {
  // The writer is put in place by this call as well, as the title read back below shows.
  InstallTagReaders();
  const std::string path = Write("watched.mp3", TaggedMp3(3));
  EXPECT_EQ(WriteTagWithTimeout(Edited(path), 1), 1);
  // Once the write has returned, the path must no longer be held.
  EXPECT_FALSE(TagWriteHolds(path));
  _AUDIODATA back;
  ASSERT_EQ(ReadTagForFile(path, back), 1);
  EXPECT_EQ(back.Title.str(), "New Title \xc3\xa9");
  // The failure of the writer comes through the watchdog as 0.
  EXPECT_EQ(WriteTagWithTimeout(Edited((world_.Root() / "missing.mp3").string()), 1), 0);
}

}  // namespace
