// Album art: extraction from MP4 and MP3 files and the artwork file beside them, embedding into MP3s,
// the per-user art folder, and tagtool's --art and --embed-art.
#include "explorer/media/album_art.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/util/paths.h"
#include "tests/explorer/explorer_world.h"
#include "tests/explorer/tags/tag_fixtures.h"
#include "tests/tool_run.h"

namespace {

namespace fs = std::filesystem;
using namespace tag_fixtures;
using explorer_test::World;

// Only the leading signature of each array is that of a real image; the bytes after it are filler,
// since the tests compare raw bytes and decode nothing. Both arrays contain zero bytes, so a copy
// that treated the data as text and stopped at a zero would fail the comparisons.
const Bytes kPng = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3, 4, 0xFF, 0};
const Bytes kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 9, 8, 7};

Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An MP4 file: a movie box holding the movie header and the user data with the items.
Bytes Mp4(const Bytes& items) {
  // The media box comes last here, so the movie box is met early; the test with the large media
  // box covers the opposite order.
  return Concat({Box("ftyp", Bytes{'M', '4', 'A', ' ', 0, 0, 0, 0}), Box("moov", Concat({MovieHeader(600, 6000), UserData(items)})),
                 Box("mdat", Zeros(64))});
}

// An APIC payload: encoding, MIME type, picture type, empty description, data.
Bytes PicturePayload(std::string_view mime, const Bytes& data) {
  // Encoding 0 is Latin-1 in ID3v2, which is why a single zero byte is enough to end the empty
  // description further down. A two-byte encoding would need two.
  Bytes out = {0};
  Append(out, mime);
  out.push_back(0);
  // Picture type 3 is the front cover in ID3v2.
  out.push_back(3);
  out.push_back(0);
  Append(out, data);
  return out;
}

// The size of the ID3v2 tag at the start of the bytes.
size_t TagSize(const Bytes& file) {
  // Without a full ten-byte header there is no size to read. The result 0 means "no tag", which
  // callers can tell from a real tag because that is at least 10 bytes long.
  if (file.size() < 10 || file[0] != 'I' || file[1] != 'D' || file[2] != '3') return 0;
  // The size is stored in four bytes of seven bits each and leaves out the ten header bytes. Size
  // bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, so the audio starts at offset 267.
  return 10 + ((size_t{file[6]} << 21) | (size_t{file[7]} << 14) | (size_t{file[8]} << 7) | file[9]);
}

class AlbumArtTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) { return (world_.Root() / name).string(); }
  fs::path ArtFolder() { return GetTempFolder("art"); }
  size_t ArtFiles() {
    size_t count = 0;
    // This iterator throws if the folder can't be opened, so GetTempFolder has to return a folder
    // that exists.
    for (const auto& entry : fs::directory_iterator(ArtFolder())) count += entry.is_regular_file() ? 1 : 0;
    return count;
  }
  // The files of a folder other than the ones named.
  size_t FilesIn(const fs::path& folder) {
    // Counts each direct entry, subfolders and links included, and does not descend. A test that
    // adds a file to the folder has to adjust the expected totals.
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  // gtest builds a new fixture object for each test, so settings changed through this member are
  // set up afresh for the next one.
  World world_;
};

TEST_F(AlbumArtTest, Mp4CoverGivesExactBytesAsPng) {
  const std::string m4a = Path("song.m4a");
  // The literal "\xa9" "ART" is split because a hex escape takes in as many hex digits as follow,
  // and the A would become part of it. "\xa9nam" needs no split, as n is not a hex digit.
  WriteFile(m4a, Mp4(Concat({TextItem("\xa9nam", "Title"), Item("covr", 13, kJpeg), TextItem("\xa9" "ART", "Artist")})));
  std::string art;
  ASSERT_EQ(ExtractCoverArt(m4a, "cover1", art), 1);
  // The name ends in .png although the item holds JPEG bytes: for MP4 art the extension does not
  // follow the data, and the data is not converted.
  EXPECT_EQ(fs::path(art), ArtFolder() / "cover1.png");
  EXPECT_EQ(ReadBytes(art), kJpeg);
}

TEST_F(AlbumArtTest, Mp4WithArtAfterALargeMediaBoxIsFound) {
  // The movie box sits near the end, after more than a megabyte of media.
  const std::string m4a = Path("long.m4b");
  // The 1,100,000 media bytes exceed 1 MiB (1,048,576), so a search limited to the first megabyte
  // would miss the art. The free box keeps the movie box from being the last one, and there is no
  // ftyp box to rely on.
  WriteFile(m4a, Concat({Box("mdat", Zeros(1100000)), Box("moov", Concat({MovieHeader(600, 6000), UserData(Item("covr", 14, kPng))})),
                         Box("free", Zeros(1000))}));
  std::string art;
  ASSERT_EQ(ExtractCoverArt(m4a, "long", art), 1);
  EXPECT_EQ(ReadBytes(art), kPng);
}

TEST_F(AlbumArtTest, HostileMp4EndsWithNothing) {
  const Bytes covr = Item("covr", 13, kJpeg);
  // Overwrites the big-endian size field that opens a box: 0x7FFFFFF0 becomes 7F FF FF F0. The
  // item is taken by value, so covr itself keeps its true size for the other cases.
  auto withSize = [](Bytes item, uint32_t size) {
    item[0] = static_cast<uint8_t>(size >> 24);
    item[1] = static_cast<uint8_t>(size >> 16);
    item[2] = static_cast<uint8_t>(size >> 8);
    item[3] = static_cast<uint8_t>(size);
    return item;
  };
  // A box header takes 8 bytes, so stated sizes of 0 and 4 are impossible: stepping by 0 would
  // never advance, and by 4 would land inside the same header. In the fourth case 16 is the real
  // size, but the 8 bytes of payload are too few for the header of an inner data box.
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"item size 0", Mp4(Concat({withSize(TextItem("\xa9nam", "T"), 0), covr}))},
      {"item size 4 (a loop)", Mp4(Concat({withSize(TextItem("\xa9nam", "T"), 4), covr}))},
      {"covr size past the end", Mp4(withSize(covr, 0x7FFFFFF0))},
      {"covr smaller than its data header", Mp4(withSize(Box("covr", Zeros(8)), 16))},
      {"no movie header", Concat({Box("moov", UserData(covr))})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string m4a = Path("hostile.m4a");
    WriteFile(m4a, c.file);
    std::string art;
    EXPECT_EQ(ExtractCoverArt(m4a, "hostile", art), 0);
    EXPECT_TRUE(art.empty());
    // A failed extraction must not leave an empty or partial file in the art folder either.
    EXPECT_EQ(ArtFiles(), 0u);
  }
  // The user data box stating a size of 0 or past the end.
  for (uint32_t size : {0u, 4u, 0x7FFFFFF0u}) {
    Bytes file = Mp4(covr);
    // The search finds the type name; the size field is the four bytes before it, hence the final
    // - 4.
    const auto at = std::search(file.begin(), file.end(), std::begin("udta"), std::begin("udta") + 4) - file.begin() - 4;
    file[at] = static_cast<uint8_t>(size >> 24);
    file[at + 1] = static_cast<uint8_t>(size >> 16);
    file[at + 2] = static_cast<uint8_t>(size >> 8);
    file[at + 3] = static_cast<uint8_t>(size);
    WriteFile(Path("udta.m4a"), file);
    std::string art;
    EXPECT_EQ(ExtractCoverArt(Path("udta.m4a"), "udta", art), 0) << size;
    EXPECT_EQ(ArtFiles(), 0u);
  }
}

TEST_F(AlbumArtTest, Mp3PictureTypeFromMimeOrData) {
  // The MIME type decides when it is given: PNG bytes labelled image/x-ms-bmp come out as .bmp,
  // and the same bytes labelled text/plain are refused. Only an empty MIME type lets the signature
  // of the data choose, and unknown data then gives no art.
  const struct {
    std::string mime;
    Bytes data;
    const char* extension;  // nullptr: no art
  } cases[] = {
      {"image/jpeg", kJpeg, ".jpg"}, {"image/jpg", kJpeg, ".jpg"}, {"image/png", kPng, ".png"},
      {"", kPng, ".png"},            {"", kJpeg, ".jpg"},          {"image/x-ms-bmp", kPng, ".bmp"},
      {"text/plain", kPng, nullptr}, {"", Bytes{1, 2, 3, 4, 5}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mime);
    const std::string mp3 = Path("pic.mp3");
    // The title frame stands before the picture, so the reader has to step over a frame to reach
    // it.
    WriteFile(mp3, Concat({Id3v2(3).Frame("TIT2", Latin1Text("T")).Frame("APIC", PicturePayload(c.mime, c.data)).Build(), CbrAudio(4000)}));
    std::string art;
    const int32_t result = ExtractCoverArt(mp3, "pic", art);
    if (c.extension == nullptr) {
      EXPECT_EQ(result, 0);
      continue;
    }
    ASSERT_EQ(result, 1);
    EXPECT_EQ(fs::path(art), ArtFolder() / (std::string("pic") + c.extension));
    EXPECT_EQ(ReadBytes(art), c.data);
    // Several cases write the same name, so a file left from one round could hide a failed write
    // in the next.
    fs::remove(art);
  }
}

TEST_F(AlbumArtTest, ArtworkFileBesideTheTrackIsTheFallback) {
  // Both images are present from the start, so the setting alone decides which one is taken:
  // cover.jpg before it is written below, folder.png after.
  WriteFile(Path("cover.jpg"), kJpeg);
  WriteFile(Path("folder.png"), kPng);
  WriteFile(Path("plain.mp3"), Concat({Id3v2(3).Frame("TIT2", Latin1Text("T")).Build(), CbrAudio(4000)}));
  WriteFile(Path("noart.m4a"), Mp4(TextItem("\xa9nam", "T")));
  // These zero bytes are no valid audio. The fallback depends on the folder and not on the track's
  // contents.
  WriteFile(Path("song.wav"), Zeros(64));
  for (const char* audio : {"plain.mp3", "noart.m4a", "song.wav"}) {
    SCOPED_TRACE(audio);
    std::string art;
    ASSERT_EQ(ExtractCoverArt(Path(audio), "fb", art), 1);
    // For an artwork file the extension follows the source file, unlike art taken out of an MP4.
    EXPECT_EQ(fs::path(art), ArtFolder() / "fb.jpg");
    EXPECT_EQ(ReadBytes(art), kJpeg);
  }
  world_.SetText("JB_AlbumArtFilename", "folder.png");
  std::string art;
  ASSERT_EQ(ExtractCoverArt(Path("song.wav"), "fb", art), 1);
  EXPECT_EQ(fs::path(art), ArtFolder() / "fb.png");
  EXPECT_EQ(ReadBytes(art), kPng);
  // A configured name that does not exist gives no art, even though cover.jpg still lies in the
  // folder.
  world_.SetText("JB_AlbumArtFilename", "missing.jpg");
  // The path from the previous call must go first, or the check for an empty string would fail on
  // old text.
  art.clear();
  EXPECT_EQ(ExtractCoverArt(Path("song.wav"), "none", art), 0);
  EXPECT_TRUE(art.empty());
}

TEST_F(AlbumArtTest, EmbeddingKeepsAudioAndOtherFrames) {
  const Bytes audio = CbrAudio(20000);
  // The first round replaces a tag that already has a picture; the second puts a tag in front of a
  // file that starts straight with audio.
  for (const bool withTag : {true, false}) {
    SCOPED_TRACE(withTag);
    const std::string mp3 = Path("embed.mp3");
    Bytes original = audio;
    if (withTag) original = Concat({Id3v2(3).Frame("TIT2", Latin1Text("Kept")).Frame("APIC", PicturePayload("image/gif", Bytes{'G', 'I', 'F', '8'})).Build(), audio});
    WriteFile(mp3, original);
    // The mode is set explicitly so that the check below can tell a kept mode from one given to a
    // newly created file.
    ASSERT_EQ(::chmod(mp3.c_str(), 0640), 0);
    // The capital extension checks that the image type is recognised whatever its case.
    WriteFile(Path("new.PNG"), kPng);
    ASSERT_EQ(EmbedCoverArtInMp3(mp3, Path("new.PNG")), 1);

    const Bytes result = ReadBytes(mp3);
    const size_t tag = TagSize(result);
    ASSERT_GT(tag, 0u);
    // An exact sum rules out both lost audio and an old tag left between the new one and the
    // audio.
    ASSERT_EQ(result.size(), tag + audio.size());
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), result.begin() + static_cast<std::ptrdiff_t>(tag)));
    struct stat st {};
    ASSERT_EQ(::stat(mp3.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and keeps the permission and
    // special bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(FilesIn(world_.Root()), 4u);  // cache, settings, the MP3 and the image: no temporary file left
    std::string art;
    ASSERT_EQ(ExtractCoverArt(mp3, "embedded", art), 1);
    // In the round with a tag this also shows that the earlier GIF picture is no longer the one
    // found.
    EXPECT_EQ(fs::path(art), ArtFolder() / "embedded.png");
    EXPECT_EQ(ReadBytes(art), kPng);
    if (withTag) {
      const auto tagEnd = result.begin() + static_cast<std::ptrdiff_t>(tag);
      EXPECT_NE(std::search(result.begin(), tagEnd, std::begin("Kept"), std::begin("Kept") + 4), tagEnd);
    }
    fs::remove(mp3);
  }
}

TEST_F(AlbumArtTest, EmbeddingRefusesAndKeepsTheMp3) {
  const std::string mp3 = Path("keep.mp3");
  const Bytes original = Concat({Id3v2(3).Frame("TIT2", Latin1Text("T")).Build(), CbrAudio(8000)});
  WriteFile(mp3, original);
  WriteFile(Path("art.bmp"), Bytes{'B', 'M', 0, 0});
  WriteFile(Path("empty.jpg"), Bytes{});
  WriteFile(Path("notmp3.mp3"), Bytes{});
  WriteFile(Path("art.jpg"), kJpeg);
  EXPECT_EQ(EmbedCoverArtInMp3(mp3, Path("art.bmp")), 0);
  EXPECT_EQ(EmbedCoverArtInMp3(mp3, Path("missing.jpg")), 0);
  EXPECT_EQ(EmbedCoverArtInMp3(mp3, Path("empty.jpg")), 0);
  EXPECT_EQ(EmbedCoverArtInMp3(Path("absent.mp3"), Path("art.jpg")), 0);
  EXPECT_FALSE(fs::exists(Path("absent.mp3")));
  // An image above the loader's limit (sparse: refused before it is read).
  WriteFile(Path("huge.jpg"), kJpeg);
  // One byte over the limit is the smallest size to be refused. The file still starts with a JPEG
  // signature, so its size is the only reason left to refuse it.
  fs::resize_file(Path("huge.jpg"), kMaxArtImageBytes + 1);
  EXPECT_EQ(EmbedCoverArtInMp3(mp3, Path("huge.jpg")), 0);
  // A link that names nothing.
  fs::create_symlink(Path("gone.mp3"), Path("dangling.mp3"));
  EXPECT_EQ(EmbedCoverArtInMp3(Path("dangling.mp3"), Path("art.jpg")), 0);
  // Writing through the dangling link would have created its target, so the target's absence is
  // checked as well as the result.
  EXPECT_FALSE(fs::exists(Path("gone.mp3")));
  EXPECT_EQ(ReadBytes(mp3), original);
  // The nine are cache, settings, keep.mp3, art.bmp, empty.jpg, notmp3.mp3, art.jpg, huge.jpg and
  // dangling.mp3. A temporary file left by a refusal would make ten.
  EXPECT_EQ(FilesIn(world_.Root()), 9u);
}

// Through links the file they name gets the art, beside itself; the links stay links.
TEST_F(AlbumArtTest, EmbeddingThroughALinkWritesTheFileItNames) {
  fs::create_directories(Path("music/album"));
  fs::create_directories(Path("links"));
  const std::string real = Path("music/album/real.mp3");
  const Bytes audio = CbrAudio(8000);
  WriteFile(real, audio);
  // A relative target counts from the folder of the link, not from the working directory, so
  // resolving it wrongly would miss the file. The second link uses an absolute path to cover both
  // kinds.
  fs::create_symlink("../music/album/real.mp3", Path("links/one.mp3"));
  fs::create_symlink(Path("links/one.mp3"), Path("links/two.mp3"));  // a link to a link
  WriteFile(Path("art.png"), kPng);
  ASSERT_EQ(EmbedCoverArtInMp3(Path("links/two.mp3"), Path("art.png")), 1);
  EXPECT_TRUE(fs::is_symlink(Path("links/one.mp3")));
  EXPECT_TRUE(fs::is_symlink(Path("links/two.mp3")));
  EXPECT_EQ(FilesIn(Path("links")), 2u);
  // A temporary file left beside the real MP3 would show up here, and one left beside the links in
  // the count above.
  EXPECT_EQ(FilesIn(Path("music/album")), 1u);
  const Bytes result = ReadBytes(real);
  ASSERT_EQ(result.size(), TagSize(result) + audio.size());
  std::string art;
  ASSERT_EQ(ExtractCoverArt(real, "linked", art), 1);
  EXPECT_EQ(ReadBytes(art), kPng);
}

TEST_F(AlbumArtTest, ArtFolderNeedsTheDataFolderSetting) {
  EXPECT_FALSE(AlbumArtCache().Ready());
  world_.SetText("Gen_AppDataDir", Path("data/Tollwick Software/Explorer"));
  const AlbumArtCache cache;
  ASSERT_TRUE(cache.Ready());
  EXPECT_EQ(cache.Folder, Path("data/Tollwick Software/Explorer") + "/art");
  // The test creates none of these folders itself, so the cache has to make the whole path,
  // parents included.
  EXPECT_TRUE(fs::is_directory(cache.Folder));
  EXPECT_TRUE(cache.Spare.empty());
}

TEST_F(AlbumArtTest, TagtoolExtractsAndEmbeds) {
  const char* bin = std::getenv("FERROW_TEST_BIN");
  const std::string tool = std::string(bin != nullptr ? bin : ".") + "/tools/tagtool/tagtool";
  ASSERT_TRUE(fs::exists(tool)) << tool;
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), tool);
    // The tool is a separate process and knows nothing of the fixture, so the environment points
    // it at this world's settings and cache.
    return test_tools::RunTool(args, {{"FERROW_SETTINGS_ROOT", (world_.Root() / "settings").string()},
                                      {"XDG_CACHE_HOME", (world_.Root() / "cache").string()}});
  };
  const std::string mp3 = Path("tool.mp3");
  const Bytes original = Concat({Id3v2(3).Frame("TIT2", Latin1Text("T")).Build(), CbrAudio(8000)});
  WriteFile(mp3, original);
  WriteFile(Path("art.gif"), Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0});
  WriteFile(Path("art.bmp"), Bytes{'B', 'M', 0, 0});

  // The GIF and BMP already lie beside the track, so this also shows that the fallback does not
  // pick up just any image in the folder.
  test_tools::ToolRun none = run({"--art", mp3});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "Art: none\n");
  test_tools::ToolRun refused = run({"--embed-art", mp3, Path("art.bmp")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "Embedded: 0\n");
  EXPECT_EQ(ReadBytes(mp3), original);
  test_tools::ToolRun embedded = run({"--embed-art", mp3, Path("art.gif")});
  EXPECT_EQ(embedded.status, 0);
  EXPECT_EQ(embedded.out, "Embedded: 1\n");
  test_tools::ToolRun found = run({"--art", mp3});
  EXPECT_EQ(found.status, 0);
  const std::string prefix = "Art: ";
  ASSERT_EQ(found.out.rfind(prefix, 0), 0u) << found.out;
  // Cuts off the prefix and the final newline: from the 17 characters of "Art: /x/tool.gif\n", 17
  // - 5 - 1 leaves the 11 of the path.
  const std::string art = found.out.substr(prefix.size(), found.out.size() - prefix.size() - 1);
  EXPECT_EQ(fs::path(art).filename(), "tool.gif");
  EXPECT_EQ(ReadBytes(art), (Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0}));
  // A missing argument gives status 2, which a script can tell from the 1 of a refused or
  // fruitless run.
  EXPECT_EQ(run({"--embed-art", mp3}).status, 2);

  // A 270 MiB image (sparse) would wrap the tag's size: refused, the MP3 unchanged.
  const Bytes withGif = ReadBytes(mp3);
  WriteFile(Path("huge.jpg"), kJpeg);
  // 270 MiB is 283,115,520 bytes, while the four seven-bit size bytes of the tag reach only
  // 268,435,455.
  fs::resize_file(Path("huge.jpg"), uintmax_t{270} << 20);
  test_tools::ToolRun huge = run({"--embed-art", mp3, Path("huge.jpg")});
  EXPECT_EQ(huge.status, 1);
  EXPECT_EQ(huge.out, "Embedded: 0\n");
  EXPECT_EQ(ReadBytes(mp3), withGif);

  // Through a link: the file it names gets the art.
  fs::create_symlink(mp3, Path("link.mp3"));
  WriteFile(Path("art.png"), kPng);
  EXPECT_EQ(run({"--embed-art", Path("link.mp3"), Path("art.png")}).out, "Embedded: 1\n");
  EXPECT_TRUE(fs::is_symlink(Path("link.mp3")));
  // Asking for the art of the real path, not of the link, proves that the target was rewritten.
  // The PNG has also replaced the GIF embedded earlier.
  test_tools::ToolRun linked = run({"--art", mp3});
  ASSERT_EQ(linked.out.rfind(prefix, 0), 0u) << linked.out;
  EXPECT_EQ(ReadBytes(linked.out.substr(prefix.size(), linked.out.size() - prefix.size() - 1)), kPng);
}

}  // namespace
