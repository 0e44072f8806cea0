// Reading the tags and audio properties of 1,000 generated files, 200 of each of the five formats (MP3,
// MP4, FLAC, Ogg Vorbis, WMA): our readers (ReadTagForFile) against TagLib (FileRef with audio properties,
// every text converted to UTF-8) on the same files in the same run; BM_OursAll and BM_TagLibAll read all
// 1,000, the others one format each. The MP3 reader parses its ID3v2.3 tags with id3lib (the ID3v1 tag only
// when a text is missing, never here); BM_Id3libShare times that part alone: id3lib's parse of the same
// rebuilt tags, already in memory.
//
// The files: MP3 with an ID3v2.3 tag of eight frames (UTF-16 and Latin-1 texts, a comment, a rating) with
// 1 KiB of padding, 200 KB of 128 kbit/s audio (every tenth file a Xing VBR stream) and an ID3v1 tag; MP4
// with a movie header, an AAC track, nine items and a cover, and 200 KB of media data; FLAC (libFLAC, 3 s)
// and Ogg Vorbis (libvorbisenc, 2 s) with seven comments; WMA (an ASF header from libavformat, 30 packets)
// with its attributes set by TagLib. Page cache warm; the settings name libFLAC as an installation does.
// bench-libs: explorer_tags core compat tag FLAC vorbisenc vorbis ogg avformat avcodec avutil
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <taglib/asffile.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/util/codec_libraries.h"
#include "explorer/tags/id3lib_reader.h"
#include "explorer/tags/id3v2_tag.h"
#include "explorer/tags/tag_reader.h"
#include "tests/explorer/explorer_world.h"
#include "tests/explorer/tags/library_fixtures.h"
#include "tests/explorer/tags/tag_fixtures.h"

namespace {

using namespace tag_fixtures;
constexpr int kFiles = 200;  // of each format

struct Corpus {
  explorer_test::World world;  // the settings naming the FLAC library, as an installation has them
  std::filesystem::path folder;
  std::vector<std::string> mp3;
  std::vector<std::string> mp4;
  std::vector<std::string> flac;
  std::vector<std::string> ogg;
  std::vector<std::string> wma;
  std::vector<std::string> all;
  std::vector<std::vector<uint8_t>> rebuiltTags;  // what id3lib is handed for each MP3

  Corpus() {
    world.Store().CreateKey(theEdition.SharedRegistryRoot);
    world.Store().Write(theEdition.SharedRegistryRoot, kFlacLibraryValue, compat::SettingValue::MakeText(kFlacLibraryFile));
    std::string pattern = (std::filesystem::temp_directory_path() / "tag-bench-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    for (int i = 0; i < kFiles; ++i) {
      const std::string n = std::to_string(i);
      const Bytes tag = Id3v2(3)
                            .Frame("TPE1", Utf16Text(u"Artist \u00E9 " + std::u16string(n.begin(), n.end())))
                            .Frame("TALB", Latin1Text("Album " + n))
                            .Frame("TIT2", Utf16Text(u"Title of the track"))
                            .Frame("TRCK", Latin1Text(std::to_string(i % 20 + 1) + "/20"))
                            .Frame("TYER", Latin1Text("1999"))
                            .Frame("TCON", Latin1Text("(17)"))
                            .Frame("COMM", CommentPayload("A comment of some length for file " + n))
                            .Frame("POPM", PopularimeterPayload(200, 7))
                            .Padding(1024)
                            .Build();
      const Bytes audio = i % 10 == 0 ? VbrAudio(200000, 480) : CbrAudio(200000);
      const Bytes v1 = Id3v1("Title", "Artist", "Album " + n, "1999", "comment", 3, 17);
      mp3.push_back((folder / ("f" + n + ".mp3")).string());
      WriteFile(mp3.back(), Concat({tag, audio, v1}));

      const Bytes items = Concat({TextItem("\251nam", "Title " + n), TextItem("\251ART", "Artist \u00E9"),
                                  TextItem("\251alb", "Album"), TextItem("\251day", "2006"),
                                  TextItem("\251cmt", "A comment"), PairItem("trkn", 3, 12), PairItem("disk", 1, 1),
                                  NumberItem("gnre", 18, 2), NumberItem("cpil", 0, 1),
                                  Item("covr", 13, Bytes(8000, 0x42))});
      mp4.push_back((folder / ("f" + n + ".m4a")).string());
      WriteFile(mp4.back(), Mp4File(MovieHeader(44100, 44100ull * 12), UserData(items), 200000, false,
                                    AudioTrack(44100, 12, 128000)));

      AudioFile file;
      file.Open(mp3.back());
      rebuiltTags.push_back(*RebuildTagForId3lib(file, *ReadId3v2Header(file)));

      const library_fixtures::Comments comments = {
          {"TITLE", "Title " + n}, {"ARTIST", "Artist \u00E9"}, {"ALBUM", "Album " + n}, {"DATE", "2006"},
          {"GENRE", "Jazz"},       {"TRACKNUMBER", "3/12"},      {"COMMENT", "A comment"}};
      flac.push_back((folder / ("f" + n + ".flac")).string());
      ogg.push_back((folder / ("f" + n + ".ogg")).string());
      wma.push_back((folder / ("f" + n + ".wma")).string());
      if (!library_fixtures::MakeFlac(flac.back(), comments, 44100, 44100 * 3) ||
          !library_fixtures::MakeOgg(ogg.back(), comments, 44100 * 2) ||
          !library_fixtures::MakeAsf(wma.back(), 128000, 30)) {
        std::abort();
      }
      TagLib::ASF::File asf(wma.back().c_str(), false);
      asf.tag()->setArtist(TagLib::String("Artist \u00E9", TagLib::String::UTF8));
      asf.tag()->setTitle("Title " + n);
      asf.tag()->setComment("A comment");
      asf.tag()->setAttribute("WM/AlbumTitle", TagLib::ASF::Attribute(TagLib::String("Album " + n)));
      asf.tag()->setAttribute("WM/Genre", TagLib::ASF::Attribute(TagLib::String("Jazz")));
      asf.tag()->setAttribute("WM/TrackNumber", TagLib::ASF::Attribute(TagLib::String("3/12")));
      asf.tag()->setAttribute("WM/Year", TagLib::ASF::Attribute(TagLib::String("2006")));
      if (!asf.save()) std::abort();
    }
    for (const auto* format : {&mp3, &mp4, &flac, &ogg, &wma}) all.insert(all.end(), format->begin(), format->end());
    for (const std::string& path : all) {  // both sides read every file
      _AUDIODATA record;
      TagLib::FileRef reference(path.c_str(), true, TagLib::AudioProperties::Average);
      if (ReadTagForFile(path, record) != 1 || record.Title.empty() || record.Length == 0 || reference.isNull() ||
          reference.tag() == nullptr || reference.tag()->title().isEmpty() || reference.audioProperties() == nullptr) {
        std::fprintf(stderr, "tag_read_bench: %s is not read\n", path.c_str());
        std::abort();
      }
    }
  }
  ~Corpus() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

Corpus& Files() {
  static Corpus corpus;
  return corpus;
}

void ReadOurs(benchmark::State& state, const std::vector<std::string>& paths) {
  for (auto _ : state) {
    int64_t sum = 0;
    for (const std::string& path : paths) {
      _AUDIODATA record;
      sum += ReadTagForFile(path, record) + record.Length + record.Bitrate + record.Artist.View().size();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths.size()));
}

void ReadTagLib(benchmark::State& state, const std::vector<std::string>& paths) {
  for (auto _ : state) {
    int64_t sum = 0;
    for (const std::string& path : paths) {
      TagLib::FileRef file(path.c_str(), true, TagLib::AudioProperties::Average);
      if (file.isNull() || file.tag() == nullptr || file.audioProperties() == nullptr) continue;
      const TagLib::Tag* tag = file.tag();
      sum += tag->artist().to8Bit(true).size() + tag->album().to8Bit(true).size() + tag->title().to8Bit(true).size() +
             tag->genre().to8Bit(true).size() + tag->comment().to8Bit(true).size() + tag->track() + tag->year();
      sum += file.audioProperties()->lengthInSeconds() + file.audioProperties()->bitrate();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths.size()));
}

void BM_OursAll(benchmark::State& state) { ReadOurs(state, Files().all); }
void BM_TagLibAll(benchmark::State& state) { ReadTagLib(state, Files().all); }
void BM_OursMp3(benchmark::State& state) { ReadOurs(state, Files().mp3); }
void BM_TagLibMp3(benchmark::State& state) { ReadTagLib(state, Files().mp3); }
void BM_OursMp4(benchmark::State& state) { ReadOurs(state, Files().mp4); }
void BM_TagLibMp4(benchmark::State& state) { ReadTagLib(state, Files().mp4); }

void BM_OursFlac(benchmark::State& state) { ReadOurs(state, Files().flac); }
void BM_TagLibFlac(benchmark::State& state) { ReadTagLib(state, Files().flac); }
void BM_OursOgg(benchmark::State& state) { ReadOurs(state, Files().ogg); }
void BM_TagLibOgg(benchmark::State& state) { ReadTagLib(state, Files().ogg); }
void BM_OursWma(benchmark::State& state) { ReadOurs(state, Files().wma); }
void BM_TagLibWma(benchmark::State& state) { ReadTagLib(state, Files().wma); }

void BM_Id3libShare(benchmark::State& state) {
  const Corpus& corpus = Files();
  for (auto _ : state) {
    size_t sum = 0;
    for (int i = 0; i < kFiles; ++i) {
      sum += ReadId3libTag(corpus.rebuiltTags[i])->Artist.size();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

BENCHMARK(BM_OursAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagLibAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursMp3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagLibMp3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Id3libShare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursMp4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagLibMp4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursFlac)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagLibFlac)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursOgg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagLibOgg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursWma)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagLibWma)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
