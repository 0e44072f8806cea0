// bench-libs: orulib_memorydb orulib_msc
// Record database: loading, an artist query and rebuild + save over a 20,000-record image.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "orulib/memorydb/articles.h"
#include "orulib/memorydb/memory_db.h"
#include "orulib/memorydb/memory_rs.h"
#include "orulib/memorydb/query.h"
#include "orulib/msc/buffer_stream.h"

namespace {

using namespace oru;

constexpr int kRecords = 20000;

// A player-like image: fid (indexed), title, artist, album, genre, a 16-byte id, length, year, rating.
std::vector<uint8_t> MakeImage() {
  // A schema-only image to start from.
  const char names[] = "fid title artist album genre rid length year rating ";
  const uint32_t types[][2] = {{0, 1}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {2, 0}, {0, 0}, {4, 1}, {3, 0}};
  std::vector<uint8_t> head;
  auto word = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) head.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  word(2), word(1), word(8), word(3), word(9);
  for (const auto& t : types) word(t[0]), word(t[1]);
  word(sizeof(names) - 1);
  head.insert(head.end(), names, names + sizeof(names) - 1);
  word(0), word(0), word(0), word(0), word(1);
  BufferStream seed;
  uint32_t n = 0;
  seed.Write(head.data(), static_cast<uint32_t>(head.size()), &n);
  seed.Seek(0);
  auto db = MakeRef<MemoryDB>(8, 3);
  if (db->Load(&seed, true) != 0) std::abort();
  db->SetFieldCompare(db->FindField("artist"), CompareIgnoringArticles);
  RefPtr<Recordset> rs;
  db->OpenRecordset(&rs);
  char text[64];
  for (int i = 0; i < kRecords; ++i) {
    rs->AddNew();
    rs->SetInt("fid", 0x100 + i * 16);
    std::snprintf(text, sizeof text, "Track title number %d", i);
    rs->SetString("title", text);
    std::snprintf(text, sizeof text, "%sArtist %d", i % 7 == 0 ? "The " : "", i % 2000);
    rs->SetString("artist", text);
    std::snprintf(text, sizeof text, "Album %d", i % 4000);
    rs->SetString("album", text);
    std::snprintf(text, sizeof text, "Genre %d", i % 20);
    rs->SetString("genre", text);
    std::snprintf(text, sizeof text, "%016d", i);
    rs->SetBinary("rid", text, 16);
    rs->SetInt("length", 180000 + i);
    rs->SetInt("year", 1960 + i % 60);
    rs->SetInt("rating", i % 6);
    rs->Update();
  }
  if (db->Rebuild(nullptr) != 0) std::abort();
  BufferStream out;
  if (db->Save(&out) != 0) std::abort();
  uint32_t length = 0;
  out.Length(&length);
  std::vector<uint8_t> image(length);
  out.Seek(0);
  out.Read(image.data(), length, &n);
  return image;
}

const std::vector<uint8_t>& Image() {
  static const std::vector<uint8_t> image = MakeImage();
  return image;
}

RefPtr<MemoryDB> LoadImage() {
  BufferStream in;
  uint32_t n = 0;
  in.Write(Image().data(), static_cast<uint32_t>(Image().size()), &n);
  in.Seek(0);
  auto db = MakeRef<MemoryDB>(8, 3);
  if (db->Load(&in, false) != 0) std::abort();
  db->SetFieldCompare(db->FindField("artist"), CompareIgnoringArticles);
  return db;
}

void BM_Load(benchmark::State& state) {
  BufferStream in;
  uint32_t n = 0;
  in.Write(Image().data(), static_cast<uint32_t>(Image().size()), &n);
  for (auto _ : state) {
    in.Seek(0);
    auto db = MakeRef<MemoryDB>(8, 3);
    if (db->Load(&in, false) != 0) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(db->PoolCount());
  }
  state.counters["image_bytes"] = static_cast<double>(Image().size());
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

void BM_ArtistQuery(benchmark::State& state) {
  auto db = LoadImage();
  int found = 0;
  for (auto _ : state) {
    RefPtr<Query> q;
    db->CreateQuery(&q);
    q->AddTextRestriction("artist", QueryOp::Equal, "The Artist 714");
    RefPtr<Recordset> rs;
    q->Execute(&rs);
    found = 0;
    for (; !rs->IsEOF(); rs->MoveNext()) ++found;
    benchmark::DoNotOptimize(found);
  }
  state.counters["matches"] = found;
}
BENCHMARK(BM_ArtistQuery)->Unit(benchmark::kMillisecond);

void BM_RebuildAndSave(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = LoadImage();
    // A hundred changed records and a hundred deleted ones, as between two commits.
    RefPtr<Recordset> rs;
    db->OpenRecordset(&rs);
    for (int i = 0; i < 200 && !rs->IsEOF(); ++i, rs->MoveNext()) {
      if (i % 2) {
        rs->Delete(false);
      } else {
        rs->SetString("title", "Retitled " + std::to_string(i));
        rs->Update();
      }
    }
    BufferStream out;
    state.ResumeTiming();
    if (db->Rebuild(nullptr) != 0 || db->Save(&out) != 0) state.SkipWithError("rebuild or save failed");
  }
}
BENCHMARK(BM_RebuildAndSave)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
