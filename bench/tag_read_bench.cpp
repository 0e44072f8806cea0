// Reading the tags and audio properties of 1,000 generated MP3 files and 1,000 generated MP4 files:
// our readers (ReadTagForFile) against TagLib (FileRef with audio properties, every text converted to
// UTF-8) on the same files in the same run. The MP3 reader parses its ID3v2.3 tags with id3lib (the ID3v1
// tag only when a text is missing, never here); BM_Id3libShare times that part alone: id3lib's parse of
// the same rebuilt tags, already in memory.
//
// The files: an ID3v2.3 tag of eight frames (UTF-16 and Latin-1 texts, a comment, a rating) with 1 KiB of
// padding, 200 KB of 128 kbit/s audio (every tenth file a Xing VBR stream), an ID3v1 tag; MP4 files with
// a movie header, an AAC track, nine items and a cover, and 200 KB of media data. Page cache warm.
// bench-libs: explorer_tags core compat tag
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <filesystem>
#include <string>
#include <vector>

#include "explorer/tags/id3lib_reader.h"
#include "explorer/tags/id3v2_tag.h"
#include "explorer/tags/tag_reader.h"
#include "tests/explorer/tags/tag_fixtures.h"

namespace {

using namespace tag_fixtures;
constexpr int kFiles = 1000;

struct Corpus {
  std::filesystem::path folder;
  std::vector<std::string> mp3;
  std::vector<std::string> mp4;
  std::vector<std::vector<uint8_t>> rebuiltTags;  // what id3lib is handed for each MP3

  Corpus() {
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

void BM_OursMp3(benchmark::State& state) { ReadOurs(state, Files().mp3); }
void BM_TagLibMp3(benchmark::State& state) { ReadTagLib(state, Files().mp3); }
void BM_OursMp4(benchmark::State& state) { ReadOurs(state, Files().mp4); }
void BM_TagLibMp4(benchmark::State& state) { ReadTagLib(state, Files().mp4); }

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

BENCHMARK(BM_OursMp3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagLibMp3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Id3libShare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursMp4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TagLibMp4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
