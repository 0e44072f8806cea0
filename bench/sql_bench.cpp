// The query engine against SQLite on the same 20,000 tracks, in the same run.
//
// Ours: parse, build and execute over the device tables; every value is one device fetch (a look at
// the device's own track record, no copy), as with a player library that keeps its records. SQLite: an in-memory table
// without indexes, prepare and step timed together, `?` written as instr(lower(a), lower(b)) > 0.
// bench-libs: core testsupport sqlite3
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_device.h"
#include "core/query/device_query.h"
#include "core/query/device_tables.h"

namespace {

// Holds one set of tracks twice, in a BenchDevice and in an SQLite table, and times three pairs of
// equivalent statements over them. TheLibrary fills both on first use, and all the benchmarks
// share that instance. A benchmark's range argument picks the entry of kQueries; BM_Ours passes
// its text to RunSelect, while BM_Sqlite prepares and steps the other text. Both report their row
// count, so a pair that stops selecting the same rows shows up in the counters.
constexpr int kTracks = 20000;

// Owns the SQLite connection from constructor to destructor, so it is meant to exist once and be
// passed by reference.
struct Library {
  BenchDevice device;
  sqlite3* db = nullptr;

  Library() {
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::abort();
    Exec(
        "CREATE TABLE audio (id INTEGER, artist TEXT, album TEXT, tracknum INTEGER, title TEXT, "
        "genre TEXT, composer TEXT, year INTEGER, comment TEXT, length INTEGER, codec TEXT, "
        "bitrate INTEGER, size INTEGER)");
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO audio VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &insert,
                       nullptr);
    for (int i = 0; i < kTracks; ++i) {
      const _AUDIODATA d = BenchTrack(i, 997, kTracks);
      // Named copies keep the texts alive for the c_str() pointers bound below.
      const std::string artist = d.Artist.str(), album = d.Album.str(), title = d.Title.str();
      // Ids are requested from 1 upwards, and the id the device returns is the one stored in
      // SQLite, so both sides give a track the same id.
      const KernelId id = device.AddTrack(d, -1, KernelId(i + 1));
      sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(id.Number()));
      // SQLITE_TRANSIENT has SQLite take its own copy, because these strings end with the
      // iteration while the binding stays in the statement. The literals below outlive the
      // statement and are bound as SQLITE_STATIC.
      sqlite3_bind_text(insert, 2, artist.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, album.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 4, d.TrackNumber);
      sqlite3_bind_text(insert, 5, title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 6, d.Genre.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 7, d.Composer.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 8, d.Year);
      sqlite3_bind_text(insert, 9, "", -1, SQLITE_STATIC);
      sqlite3_bind_int(insert, 10, d.Length);
      sqlite3_bind_text(insert, 11, "mp3", -1, SQLITE_STATIC);
      sqlite3_bind_int(insert, 12, d.Bitrate);
      sqlite3_bind_int(insert, 13, d.Size);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
    // Called once, after the last track is added and before any query runs.
    device.Index();
  }
  ~Library() { sqlite3_close(db); }

  void Exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }

  // Rows of one statement, prepared and stepped; every column read as text.
  int64_t Sqlite(const char* sql) {
    // Prepared anew on each call, so SQLite's parsing and planning are timed, just as RunSelect
    // starts from the text each time.
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    int64_t rows = 0;
    const int columns = sqlite3_column_count(stmt);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // Asking for text makes SQLite convert integer columns such as id as well; DoNotOptimize
      // keeps the otherwise unused reads.
      for (int c = 0; c < columns; ++c) benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
      ++rows;
    }
    sqlite3_finalize(stmt);
    return rows;
  }

  // The source and the result table are new for every call, so their setup and destruction are
  // part of the time.
  int64_t Ours(const char* sql) {
    CTableSourceVazevev source(&device);
    CResultTable result;
    RunSelect(source, sql, result);
    return result.GetSize();
  }
};

// Both benchmarks call this before their timed loop, which keeps the filling of 20,000 tracks out
// of the first result.
Library& TheLibrary() {
  static Library library;
  return library;
}

struct Query {
  const char* name;
  const char* ours;
  const char* sqlite;
};

// The two texts of an entry must select the same rows. In the filter, instr gives the position of
// the match from 1, or 0 for none: "Artist 120" lowered contains 'artist 12' at position 1 and
// passes.
const Query kQueries[] = {
    {"filter", "SELECT id, title FROM audio WHERE artist ? 'artist 12' AND length > 200",
     "SELECT id, title FROM audio WHERE instr(lower(artist), lower('artist 12')) > 0 AND length > "
     "200"},
    {"distinct", "SELECT DISTINCT artist FROM audio", "SELECT DISTINCT artist FROM audio"},
    {"order_by", "SELECT id, title FROM audio ORDER BY title",
     "SELECT id, title FROM audio ORDER BY title"},
};

void BM_Ours(benchmark::State& state) {
  const Query& q = kQueries[state.range(0)];
  Library& lib = TheLibrary();
  state.SetLabel(q.name);
  int64_t rows = 0;
  for (auto _ : state) rows = lib.Ours(q.ours);
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_Sqlite(benchmark::State& state) {
  const Query& q = kQueries[state.range(0)];
  Library& lib = TheLibrary();
  state.SetLabel(q.name);
  int64_t rows = 0;
  for (auto _ : state) rows = lib.Sqlite(q.sqlite);
  state.counters["rows"] = static_cast<double>(rows);
}

// DenseRange includes both ends, so 0 to 2 covers the three queries; a further entry in kQueries
// needs the upper bound raised in both registrations.
BENCHMARK(BM_Ours)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
