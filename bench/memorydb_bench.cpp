// bench-libs: orulib_memorydb orulib_msc orulib_device sqlite3
// Record database: loading, an artist query and rebuild + save over a 20,000-record image, and
// rebuild + save against SQLite building the same records with the same five text indexes in the
// library's collation.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "orulib/memorydb/articles.h"
#include "orulib/memorydb/memory_db.h"
#include "orulib/memorydb/memory_rs.h"
#include "orulib/memorydb/query.h"
#include "orulib/base/text.h"
#include "orulib/msc/buffer_stream.h"

namespace {

using namespace oru;

// Times a MemoryDB on one generated image, then SQLite doing the last of those jobs with the same
// data. MakeRecord derives each record from its number alone, so both sides can build equal
// records without sharing any storage. MakeImage turns them into image bytes once, Image keeps the
// bytes, and LoadImage gives each caller a database of its own to query or change. ChangedAway and
// Retitled define the edits for both rebuild benchmarks, so a change to either one moves both
// sides together.
constexpr int kRecords = 20000;

// One record of the image; the five texts are the indexed (collated) fields.
struct Record {
  // Unique and ascending, which lets it serve as SQLite's primary key: record 0 gets 256, record 1
  // gets 272, record 19,999 gets 320,240.
  int32_t fid;
  std::string type, title, artist, album, genre;
  // Sixteen digits and the terminator that snprintf writes; both databases are given only the 16
  // digits.
  char rid[17];
  int32_t length, year, rating;
};

// The remainders set how often a value repeats: 400 playlists, 2,000 artist numbers with ten
// records each, 4,000 albums with five each, 20 genres. "The " depends on i % 7 and not on the
// artist number, so one artist appears both with and without it: record 714 is "The Artist 714",
// record 2714 is "Artist 714".
Record MakeRecord(int i) {
  Record r;
  r.fid = 0x100 + i * 16;
  r.type = i % 50 == 0 ? "playlist" : "audio";
  r.title = "Track title number " + std::to_string(i);
  r.artist = std::string(i % 7 == 0 ? "The " : "") + "Artist " + std::to_string(i % 2000);
  r.album = "Album " + std::to_string(i % 4000);
  r.genre = "Genre " + std::to_string(i % 20);
  std::snprintf(r.rid, sizeof r.rid, "%016d", i);
  r.length = 180000 + i;
  r.year = 1960 + i % 60;
  r.rating = i % 6;
  return r;
}

// The changes between two commits: the first 200 records alternately retitled and deleted.
bool ChangedAway(int i) { return i < 200 && i % 2 == 1; }
std::string Retitled(int i) { return "Retitled " + std::to_string(i); }

// A player-like image: fid (indexed), type, title, artist, album, genre, a 16-byte id, length, year,
// rating.
std::vector<uint8_t> MakeImage() {
  // A schema-only image to start from.
  const char names[] = "fid type title artist album genre rid length year rating ";
  // One pair per field, in the order of names; both lists and the count of 10 written below must
  // change together.
  const uint32_t types[][2] = {{0, 1}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {2, 0}, {0, 0}, {4, 1}, {3, 0}};
  std::vector<uint8_t> head;
  // Appends the value as four bytes, lowest first, whatever the byte order of the host: 10 becomes
  // 0A 00 00 00.
  auto word = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) head.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // The 8 and 3 here are the same numbers that each MemoryDB in these benchmarks is constructed
  // with.
  word(2), word(1), word(8), word(3), word(10);
  for (const auto& t : types) word(t[0]), word(t[1]);
  // The length leaves out the literal's terminator, as does the insert after it; each name, the
  // last included, ends with a space instead.
  word(sizeof(names) - 1);
  head.insert(head.end(), names, names + sizeof(names) - 1);
  word(0), word(0), word(0), word(0), word(1);
  BufferStream seed;
  uint32_t n = 0;
  seed.Write(head.data(), static_cast<uint32_t>(head.size()), &n);
  // Writing left the stream position at the end, so it goes back to the start before Load reads.
  seed.Seek(0);
  auto db = MakeRef<MemoryDB>(8, 3);
  if (db->Load(&seed, true) != 0) std::abort();
  // Comes after Load, because FindField needs the schema to be there, and before Rebuild, so that
  // the artist index is built with this comparison.
  db->SetFieldCompare(db->FindField("artist"), CompareIgnoringArticles);
  RefPtr<Recordset> rs;
  db->OpenRecordset(&rs);
  for (int i = 0; i < kRecords; ++i) {
    const Record r = MakeRecord(i);
    rs->AddNew();
    rs->SetInt("fid", r.fid);
    rs->SetString("type", r.type);
    rs->SetString("title", r.title);
    rs->SetString("artist", r.artist);
    rs->SetString("album", r.album);
    rs->SetString("genre", r.genre);
    rs->SetBinary("rid", r.rid, 16);
    rs->SetInt("length", r.length);
    rs->SetInt("year", r.year);
    rs->SetInt("rating", r.rating);
    rs->Update();
  }
  // The records are rebuilt before they are saved, the same order that BM_RebuildAndSave times.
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

// The image is built on the first call and then shared by reference for the rest of the process.
// Callers must not change it, and those that time a loop reach it before the loop or with the
// timer paused, so its cost stays out of the results.
const std::vector<uint8_t>& Image() {
  static const std::vector<uint8_t> image = MakeImage();
  return image;
}

// Every call loads a new database, so a benchmark can edit the result without touching what
// another one sees. The artist comparison is set again here after the load.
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
    // The one stream serves all iterations, so it is rewound before each load.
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
    // Ten records have artist number 714: records 714 and 14714 are stored with "The ", the other
    // eight without. The article-ignoring comparison is what brings both spellings together under
    // one query.
    q->AddTextRestriction("artist", QueryOp::Equal, "The Artist 714");
    RefPtr<Recordset> rs;
    q->Execute(&rs);
    // Starts again in each iteration, so the counter reports the matches of one query and not
    // their sum.
    found = 0;
    for (; !rs->IsEOF(); rs->MoveNext()) ++found;
    benchmark::DoNotOptimize(found);
  }
  state.counters["matches"] = found;
}
BENCHMARK(BM_ArtistQuery)->Unit(benchmark::kMillisecond);

void BM_RebuildAndSave(benchmark::State& state) {
  for (auto _ : state) {
    // Rebuild and the edits alter the database, so each iteration needs a fresh one; loading and
    // editing it are kept out of the time.
    state.PauseTiming();
    auto db = LoadImage();
    RefPtr<Recordset> rs;
    db->OpenRecordset(&rs);
    // Here i counts cursor steps, whereas the SQLite side uses record numbers. The two edit the
    // same records as long as the recordset walks them in the order they were added. The step
    // follows a deletion too, giving 100 deletions and 100 new titles.
    for (int i = 0; i < 200 && !rs->IsEOF(); ++i, rs->MoveNext()) {
      if (ChangedAway(i)) {
        rs->Delete(false);
      } else {
        rs->SetString("title", Retitled(i));
        rs->Update();
      }
    }
    BufferStream out;
    state.ResumeTiming();
    if (db->Rebuild(nullptr) != 0 || db->Save(&out) != 0) state.SkipWithError("rebuild or save failed");
  }
}
BENCHMARK(BM_RebuildAndSave)->Unit(benchmark::kMillisecond);

// SQLite's collation callbacks get texts without terminators: each side is copied into a buffer
// that keeps its capacity between calls.
template <int32_t (*Compare)(const char*, const char*)>
int SqliteCollation(void*, int length_a, const void* a, int length_b, const void* b) {
  // Each thread has its own pair, and so has each Compare the template is instantiated with, so
  // the two collations do not share buffers.
  thread_local std::string x, y;
  x.assign(static_cast<const char*>(a), static_cast<std::size_t>(length_a));
  y.assign(static_cast<const char*>(b), static_cast<std::size_t>(length_b));
  return Compare(x.c_str(), y.c_str());
}

// Unlike assert, this also works in builds with NDEBUG, where the calls passed as its argument
// must still run.
void Check(bool ok) {
  if (!ok) std::abort();
}

// The same live records (after the same changes) written into a fresh in-memory SQLite database with
// the table, then the five text indexes in the library's collation (artist without its article), then
// the database image taken out (sqlite3_serialize).
void BM_SqliteRebuildAndSave(benchmark::State& state) {
  // Prepared before the timed loop: 19,900 records, the even ones below 200 with new titles. It
  // must stay unchanged while rows are inserted, since the bindings below point into its strings.
  std::vector<Record> live;
  for (int i = 0; i < kRecords; ++i) {
    if (ChangedAway(i)) continue;
    live.push_back(MakeRecord(i));
    if (i < 200) live.back().title = Retitled(i);
  }
  int64_t image_bytes = 0;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    Check(sqlite3_open(":memory:", &db) == SQLITE_OK);
    // Collations belong to a connection, so each new database needs both registered before an
    // index names them.
    Check(sqlite3_create_collation_v2(db, "oru", SQLITE_UTF8, nullptr, SqliteCollation<CompareCollated>, nullptr) ==
          SQLITE_OK);
    Check(sqlite3_create_collation_v2(db, "oru_artist", SQLITE_UTF8, nullptr,
                                      SqliteCollation<CompareIgnoringArticles>, nullptr) == SQLITE_OK);
    auto exec = [&](const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK); };
    exec("CREATE TABLE records (fid INTEGER PRIMARY KEY, type TEXT, title TEXT, artist TEXT, album TEXT, "
         "genre TEXT, rid BLOB, length INTEGER, year INTEGER, rating INTEGER)");
    // One transaction holds all the inserts and indexes, which spares a commit for each statement.
    exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO records VALUES (?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr) ==
          SQLITE_OK);
    for (const Record& r : live) {
      sqlite3_bind_int(insert, 1, r.fid);
      // SQLITE_STATIC makes SQLite use the text in place without copying it; the record outlives
      // the step that reads it.
      sqlite3_bind_text(insert, 2, r.type.c_str(), static_cast<int>(r.type.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, r.title.c_str(), static_cast<int>(r.title.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 4, r.artist.c_str(), static_cast<int>(r.artist.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 5, r.album.c_str(), static_cast<int>(r.album.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 6, r.genre.c_str(), static_cast<int>(r.genre.size()), SQLITE_STATIC);
      sqlite3_bind_blob(insert, 7, r.rid, 16, SQLITE_STATIC);
      sqlite3_bind_int(insert, 8, r.length);
      sqlite3_bind_int(insert, 9, r.year);
      sqlite3_bind_int(insert, 10, r.rating);
      Check(sqlite3_step(insert) == SQLITE_DONE);
      // A statement that has been stepped must be reset before it can take new bindings.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // The indexes come after the rows, so each is built in one pass over the full table instead of
    // growing with every insert.
    exec("CREATE INDEX by_type ON records (type COLLATE oru)");
    exec("CREATE INDEX by_title ON records (title COLLATE oru)");
    exec("CREATE INDEX by_artist ON records (artist COLLATE oru_artist)");
    exec("CREATE INDEX by_album ON records (album COLLATE oru)");
    exec("CREATE INDEX by_genre ON records (genre COLLATE oru)");
    exec("COMMIT");
    sqlite3_int64 size = 0;
    // With flags 0 the result is a copy owned by the caller, hence the sqlite3_free.
    unsigned char* image = sqlite3_serialize(db, "main", &size, 0);
    Check(image != nullptr);
    image_bytes = size;
    sqlite3_free(image);
    sqlite3_close(db);
  }
  state.counters["image_bytes"] = static_cast<double>(image_bytes);
}
BENCHMARK(BM_SqliteRebuildAndSave)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
