// The engine over the in-memory device: tables, joins, distinct rows, ordering, errors and the
// device's RunQuery/NextQueryResult.
#include "core/query/device_query.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/device/kernel_device.h"
#include "core/device/kernel_request.h"
#include "core/query/device_tables.h"
#include "core/query/select_statement.h"
#include "core/query/sql_exception.h"
#include "sqlparser/parser.h"
#include "testsupport/memory_device.h"

namespace {

// The rows are chosen for their edge cases. Id 4294967302 is 2^32 + 6 and needs both id words; two
// artists differ only in case; "ab" + "c" and "a" + "bc" join to the same text; file type 0 has no
// codec text; "Mix" holds track 5 twice. Many expected values below depend on these rows and their
// order.
const char* const kFixture = R"({
  "capabilities": { "HasTrackDatabase": 1, "HasPlaylists": 1 },
  "tracks": [
    { "id": 5, "file": "heart.mp3", "artist": "The Beat", "album": "Special", "title": "Heartbeat",
      "genre": "Rock", "comment": "live", "composer": "Comp", "tracknum": 3, "year": 1995,
      "length": 225, "bitrate": 128, "size": 4000000, "codec": "mp3", "rating": 99, "playcount": 7,
      "locked": 1 },
    { "id": 4294967302, "artist": "the beat", "title": "abc", "codec": "flac", "year": 10,
      "length": 300, "rating": 20 },
    { "id": 7, "artist": "Zebra", "title": "apple", "filetype": 0, "year": 9, "length": 60 },
    { "id": 8, "artist": "ab", "album": "c", "title": "Zebra", "year": 2001 },
    { "id": 9, "artist": "a", "album": "bc", "title": "-5", "year": 2001 }
  ],
  "data": [ { "name": "docs", "children": [ { "name": "deep.txt", "size": 1 } ] },
            { "name": "a.txt", "size": 10 }, { "name": "b.bin", "size": 20 } ],
  "playlists": [ { "name": "Mix", "tracks": [ 5, 7, 5 ] }, { "name": "Empty" },
                 { "name": "Best", "tracks": [ 8 ] } ]
})";

// Each test starts with kFixture loaded; a test that needs other tracks calls LoadJson again,
// which replaces them. The helpers run each statement with a new source and a new result, so
// nothing carries over from one statement to the next.
class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override { device_.LoadJson(kFixture); }

  // Runs a SELECT; the rows as "label=value|label=value" lines.
  std::vector<std::string> Rows(const std::string& sql,
                                std::vector<std::string>* labels = nullptr) {
    CTableSourceVazevev source(&device_);
    CResultTable result;
    std::vector<std::string> l = RunSelect(source, sql, result);
    if (labels != nullptr) *labels = l;
    std::vector<std::string> out;
    for (const auto& row : result.Rows()) {
      std::string line;
      for (const auto& [label, value] : row->Entries()) {
        if (!line.empty()) line += "|";
        line += label + "=" + value;
      }
      out.push_back(line);
    }
    return out;
  }

  // One column of the result, comma-separated.
  std::string Column(const std::string& sql, const std::string& label) {
    CTableSourceVazevev source(&device_);
    CResultTable result;
    RunSelect(source, sql, result);
    std::string out;
    for (std::size_t i = 0; i < result.Rows().size(); ++i) {
      const std::string* v = result.Rows()[i]->Lookup(label);
      out += (i ? "," : "") + (v ? *v : std::string("<none>"));
    }
    return out;
  }

  // The description of the SQL exception that the statement raises.
  std::string Error(const std::string& sql) {
    // Only SQL exceptions are turned into text; anything else leaves the helper and fails the
    // test. A description is a message, a blank line, a name or expression, and a number on the
    // last line.
    try {
      Rows(sql);
    } catch (const CQuorvixSQLException& e) {
      return e.GetDescription();
    }
    return "no error";
  }

  // The fixture gives playlists no ids, so the expected values have to ask the device for them.
  // "?" can equal no numeric id.
  std::string PlaylistId(const std::string& name) {
    for (const auto& p : device_.DevicePlaylists()) {
      if (p.Name == name) return QueryIdText(p.Id);
    }
    return "?";
  }

  MemoryDevice device_;
};

TEST_F(QueryTest, AudioColumnsAndFormats) {
  std::vector<std::string> labels;
  // The comparison ignores case: 'heartbeat' finds "Heartbeat".
  auto rows = Rows("SELECT * FROM audio WHERE title = 'heartbeat'", &labels);
  // A star select returns no label list; the rows still carry their column names.
  EXPECT_TRUE(labels.empty());
  ASSERT_EQ(rows.size(), 1u);
  // The star stands for the 13 columns from id to size. The columns locked, rating and playcount
  // come only when they are named, as in the next statement.
  EXPECT_EQ(
      rows[0],
      "id=5|artist=The Beat|album=Special|tracknum=3|title=Heartbeat|genre=Rock|composer=Comp|"
      "year=1995|comment=live|length=225|codec=mp3|bitrate=128|size=4000000");
  EXPECT_EQ(Rows("SELECT locked, rating, playcount, codec FROM audio WHERE id = 5")[0],
            "locked=1|rating=4|playcount=7|codec=mp3");
  // The id is the unsigned 64-bit number; a type code without a text gives an empty codec.
  EXPECT_EQ(Column("SELECT id FROM audio", "id"), "5,4294967302,7,8,9");
  // Tracks 8 and 9 name no codec and come out as mp3; only the explicit file type 0 of track 7
  // gives the empty text.
  EXPECT_EQ(Column("SELECT codec FROM audio", "codec"), "mp3,flac,,mp3,mp3");
  // The results fit a whole-number division by 20: 99 gives 4 and 20 gives 1.
  EXPECT_EQ(Column("SELECT rating FROM audio", "rating"), "4,1,0,0,0");
  EXPECT_EQ(Column("SELECT locked FROM audio", "locked"), "1,0,0,0,0");
  // Labels: the AS name or the expression's text.
  EXPECT_EQ(Rows("SELECT title AS t, length*2, length / 60 FROM audio WHERE id = 5", &labels)[0],
            "t=Heartbeat|length * 2=450|length / 60=3");
  // An expression's label is its text written out anew, so "length*2" is found under "length * 2".
  // Division is between whole numbers: 225 / 60 is 3.
  EXPECT_EQ(labels, (std::vector<std::string>{"t", "length * 2", "length / 60"}));
  // One entry per label.
  EXPECT_EQ(Rows("SELECT artist, artist FROM audio WHERE id = 7")[0], "artist=Zebra");
  // COUNT(*) is a star select; aggregates stand for their argument.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM audio").size(), 5u);
  EXPECT_EQ(Column("SELECT max(year) AS y FROM audio", "y"), "1995,10,9,2001,2001");
}

// Traced: the artist contains "beat" in tracks 5 and 4294967302, and both years, 1995 and 10,
// pass. IS NOT NULL holds for no row, so the OR adds none. The minutes are 225 / 60 + 1 = 4 and
// 300 / 60 + 1 = 6, and the years sort as numbers, 1995 before 10.
TEST_F(QueryTest, WorkedExample) {
  std::vector<std::string> labels;
  auto rows = Rows(
      "select distinct artist AS who, year, length / 60 + 1 AS mins FROM audio "
      "WHERE artist ? 'BEAT' AND year >= 10 OR title IS NOT NULL "
      "ORDER BY year DESC, who;",
      &labels);
  EXPECT_EQ(labels, (std::vector<std::string>{"who", "year", "mins"}));
  EXPECT_EQ(rows, (std::vector<std::string>{"who=The Beat|year=1995|mins=4",
                                            "who=the beat|year=10|mins=6"}));
}

TEST_F(QueryTest, OtherTables) {
  // Only the top level is listed: "deep.txt" inside "docs" is no row.
  EXPECT_EQ(Column("SELECT name FROM data", "name"), "docs,a.txt,b.bin");
  // The fixture sets no id for a data file, so just the start of the row is compared.
  EXPECT_EQ(Rows("SELECT * FROM data WHERE name = 'b.bin'")[0].substr(0, 3), "id=");
  EXPECT_EQ(Column("SELECT size FROM data WHERE name ? '.'", "size"), "10,20");
  // Playlists come in the order of their names, not in that of the fixture.
  EXPECT_EQ(Column("SELECT name FROM playlist", "name"), "Best,Empty,Mix");
  EXPECT_EQ(Column("SELECT id FROM playlist WHERE name = 'mix'", "id"), PlaylistId("Mix"));

  const std::string mix = PlaylistId("Mix"), best = PlaylistId("Best");
  auto rows = Rows("SELECT * FROM plitem");
  // "Best" has one item and "Mix" three; "Empty" adds no row.
  ASSERT_EQ(rows.size(), 4u);
  // An item's id is the playlist's id with the position written after it. Items follow the
  // playlist order, so "Best" is first.
  EXPECT_EQ(rows[0], "id=" + best + "0|plid=" + best + "|pos=0|aid=8");
  EXPECT_EQ(rows[1], "id=" + mix + "0|plid=" + mix + "|pos=0|aid=5");
  EXPECT_EQ(rows[2], "id=" + mix + "1|plid=" + mix + "|pos=1|aid=7");
  // The second entry of track 5 is a row of its own, told apart by its position.
  EXPECT_EQ(rows[3], "id=" + mix + "2|plid=" + mix + "|pos=2|aid=5");
}

TEST_F(QueryTest, EmptyDeviceHasEmptyTables) {
  MemoryDevice empty;
  empty.LoadJson("{}");
  // One source serves all four statements, while each gets a new result.
  CTableSourceVazevev source(&empty);
  for (const char* sql : {"SELECT * FROM audio", "SELECT * FROM playlist", "SELECT * FROM plitem",
                          "SELECT * FROM audio, plitem WHERE audio.id = plitem.aid"}) {
    CResultTable result;
    RunSelect(source, sql, result);
    EXPECT_EQ(result.GetSize(), 0) << sql;
  }
}

// "?" asks whether the left text contains the right one, and "#" is its opposite, both without
// regard to case. For "beat" in the title they split the five tracks into 5 and the other four.
TEST_F(QueryTest, FiltersContainsAndEquality) {
  EXPECT_EQ(Column("SELECT id FROM audio WHERE title ? 'BEAT'", "id"), "5");
  EXPECT_EQ(Column("SELECT id FROM audio WHERE title # 'beat'", "id"), "4294967302,7,8,9");
  EXPECT_EQ(Column("SELECT id FROM audio WHERE artist = 'THE BEAT'", "id"), "5,4294967302");
  // The left side is the text searched: 'the' contains none of the artists, though two artists
  // contain 'the'.
  EXPECT_EQ(Column("SELECT id FROM audio WHERE 'the' ? artist", "id"), "");
  EXPECT_EQ(Column("SELECT id FROM audio WHERE album = ''", "id"), "4294967302,7");
  // A quoted number still compares as a number here. Tracks 8 and 9 pass the year but have length
  // 0.
  EXPECT_EQ(Column("SELECT id FROM audio WHERE year > 100 AND length >= '225'", "id"), "5");
  // Neither null test holds for any row, not even for the tracks whose genre is empty.
  EXPECT_EQ(Column("SELECT id FROM audio WHERE genre IS NULL OR genre IS NOT NULL", "id"), "");
  // The whole 64-bit id is compared, not just its low word, 6.
  EXPECT_EQ(Column("SELECT id FROM audio WHERE id = 4294967302", "id"), "4294967302");
  // Equality goes by the text, so the leading zero makes 01995 differ from "1995"; the quotes in
  // the next statement make no difference.
  EXPECT_EQ(Column("SELECT id FROM audio WHERE year = 01995", "id"), "");
  EXPECT_EQ(Column("SELECT id FROM audio WHERE year = '1995'", "id"), "5");
  // GROUP BY and HAVING are accepted and change nothing: all five rows come back, although no year
  // is over 5000.
  EXPECT_EQ(Column("SELECT title FROM audio GROUP BY artist HAVING year > 5000", "title"),
            "Heartbeat,abc,apple,Zebra,-5");
}

TEST_F(QueryTest, DistinctComparesWholeRowsCaseSensitively) {
  // Equality in WHERE ignores case, but DISTINCT does not: both spellings stay.
  EXPECT_EQ(Column("SELECT DISTINCT artist FROM audio WHERE artist ? 'beat'", "artist"),
            "The Beat,the beat");
  // 2001 occurs twice; its first row is kept in place, so the order is that of first appearance.
  EXPECT_EQ(Column("SELECT DISTINCT year FROM audio", "year"), "1995,10,9,2001");
  // (ab, c) and (a, bc) hash alike and are both kept.
  EXPECT_EQ(Rows("SELECT DISTINCT artist, album FROM audio WHERE year = 2001").size(), 2u);
  // The same two rows with and without DISTINCT: one is left, against two.
  EXPECT_EQ(Rows("SELECT DISTINCT year FROM audio WHERE year = 2001").size(), 1u);
  EXPECT_EQ(Rows("SELECT year FROM audio WHERE year = 2001").size(), 2u);
}

// Enough distinct rows for the distinct set to grow several times, with pairs whose joined values
// hash alike: (x1, 12) and (x11, 2).
TEST_F(QueryTest, DistinctOverManyRowsKeepsTheFirstOfEach) {
  device_.LoadJson(R"({"tracks": []})");
  std::vector<std::string> expected;
  std::set<std::pair<std::string, std::string>> seen;
  // 37 and 23 share no factor, so the pairs repeat after 37 * 23 = 851 rows. 3000 rows hold each
  // pair at least three times, in an order in which new and repeated pairs both occur.
  for (int i = 0; i < 3000; ++i) {
    _AUDIODATA d;
    d.Artist.Assign("x" + std::to_string(i % 37));
    d.Album.Assign(std::to_string(i % 23));
    device_.AddTrack(d, -1, KernelId(i + 1));
    // The set works out the expected rows apart from the engine: a pair is listed when it is first
    // seen, which also fixes the order.
    if (seen.emplace(d.Artist.str(), d.Album.str()).second) {
      expected.push_back("artist=" + d.Artist.str() + "|album=" + d.Album.str());
    }
  }
  EXPECT_EQ(Rows("SELECT DISTINCT artist, album FROM audio"), expected);
  EXPECT_EQ(Rows("SELECT DISTINCT artist FROM audio").size(), 37u);
}

// A device that writes nothing into the record for some tracks: their values are those of a new
// record, whatever the fetches before them read. It lends no record of its own (every value is a
// copy), or lends the records of the tracks it knows (a copy only for the others).
TEST_F(QueryTest, ValuesOfAnUnwrittenRecordAreThoseOfANewRecord) {
  for (const bool lends : {false, true}) {
    SCOPED_TRACE(lends ? "lends its records" : "copies only");
    class HalfDevice : public MemoryDevice {
     public:
      // Even ids are answered. For id 3 the result is 0 and the record stays as it was handed in,
      // so what the engine passes in decides the values.
      int32_t GetTrackInfo(const KernelId& id, _AUDIODATA& record) override {
        return id.Id[0] % 2 == 0 ? MemoryDevice::GetTrackInfo(id, record) : 0;
      }
      // Null means that no record is lent, and the engine then asks GetTrackInfo for a copy.
      const _AUDIODATA* ViewTrackInfo(const KernelId& id) override {
        return lends_ && id.Id[0] % 2 == 0 ? MemoryDevice::ViewTrackInfo(id) : nullptr;
      }
      bool lends_ = false;
    } device;
    device.lends_ = lends;
    // Tracks 2 and 4 have nearly every field filled and stand on both sides of track 3, so a value
    // left over from an earlier fetch would show in the middle row.
    device.LoadJson(R"({"tracks": [
      { "id": 2, "artist": "A", "album": "B", "title": "C", "genre": "D", "comment": "E",
        "composer": "F", "tracknum": 3, "year": 1995, "length": 225, "bitrate": 128,
        "size": 4000, "codec": "flac", "rating": 99, "playcount": 7 },
      { "id": 3, "artist": "G" },
      { "id": 4, "artist": "H", "album": "I", "title": "J", "genre": "K", "comment": "L",
        "composer": "M", "tracknum": 4, "year": 2001, "length": 60, "bitrate": 320,
        "size": 9000, "codec": "ogg", "rating": 40, "playcount": 2 }]})");
    CTableSourceVazevev source(&device);
    CResultTable result;
    RunSelect(source,
              "SELECT id, artist, album, tracknum, title, genre, composer, year, comment, length, "
              "codec, bitrate, size, rating, playcount FROM audio",
              result);
    ASSERT_EQ(result.GetSize(), 3);
    std::vector<std::string> values;
    for (const auto& row : result.Rows()) {
      std::string line;
      for (const auto& entry : row->Entries()) line += entry.second + ",";
      values.push_back(line);
    }
    EXPECT_EQ(values[0], "2,A,B,3,C,D,F,1995,E,225,flac,128,4000,4,7,");
    // The artist "G" never reaches the engine. What is left is the id, which does not come from
    // the record, and the values of a new record, whose file type reads as mp3.
    EXPECT_EQ(values[1], "3,,,0,,,,0,,0,mp3,0,0,0,0,");
    EXPECT_EQ(values[2], "4,H,I,4,J,K,M,2001,L,60,ogg,320,9000,2,2,");
  }
}

// A device that counts the audio reads and lends its records or not.
class CountingDevice : public MemoryDevice {
 public:
  explicit CountingDevice(bool lends) : lends_(lends) {}
  // Counts the copies; the engine comes here when ViewTrackInfo has lent nothing.
  int32_t GetTrackInfo(const KernelId& id, _AUDIODATA& record) override {
    ++copies_;
    return MemoryDevice::GetTrackInfo(id, record);
  }
  const _AUDIODATA* ViewTrackInfo(const KernelId& id) override {
    // Counted even when null is returned, so views_ is the number of values read in both modes.
    ++views_;
    return lends_ ? MemoryDevice::ViewTrackInfo(id) : nullptr;
  }
  int views_ = 0;
  int copies_ = 0;

 private:
  bool lends_;
};

// Every result is the same whether the device lends its records or the values are copied out, and
// both ask the device once per value read.
TEST_F(QueryTest, AnswersAreTheSameFromLentRecordsAndFromCopies) {
  // The statements cover star and named columns, filters, DISTINCT, sorting, a join and an id
  // above 32 bits. The last one fails, so that the errors are compared as well.
  const char* const statements[] = {
      "SELECT * FROM audio",
      "SELECT locked, rating, playcount, codec, comment, composer FROM audio",
      "SELECT id, title FROM audio WHERE artist ? 'beat' AND length > 200",
      "SELECT DISTINCT artist FROM audio",
      "SELECT id, title FROM audio ORDER BY title DESC",
      "SELECT audio.title, plitem.pos FROM audio, plitem WHERE audio.id = plitem.aid ORDER BY audio.title",
      "SELECT title FROM audio WHERE id = 4294967302",
      "SELECT nosuch FROM audio",
  };
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    // Indexed by lends: 0 holds the answers from copies, 1 those from lent records.
    std::vector<std::string> answers[2];
    int reads[2] = {0, 0};
    for (const bool lends : {false, true}) {
      CountingDevice device(lends);
      device.LoadJson(kFixture);
      CTableSourceVazevev source(&device);
      CResultTable result;
      try {
        RunSelect(source, sql, result);
        for (const auto& row : result.Rows()) {
          std::string line;
          for (const auto& [label, value] : row->Entries()) line += label + "=" + value + "|";
          answers[lends].push_back(line);
        }
      } catch (const CQuorvixSQLException& e) {
        // An error counts as an answer: both modes must fail with the same text.
        answers[lends].push_back(e.GetDescription());
      }
      // Lent: one look per value and no copy. Copied: a look that finds nothing, then one copy.
      EXPECT_EQ(device.copies_, lends ? 0 : device.views_);
      reads[lends] = device.views_;
    }
    EXPECT_EQ(answers[1], answers[0]);
    EXPECT_EQ(reads[1], reads[0]);
    // Two empty answers would be equal as well, so each statement must give at least a row or an
    // error.
    EXPECT_FALSE(answers[0].empty());
  }
}

// Nothing is cached: each value asks the device again and sees what it holds at that moment.
TEST_F(QueryTest, EachValueAsksTheDeviceAgain) {
  for (const bool lends : {false, true}) {
    SCOPED_TRACE(lends ? "lends its records" : "copies only");
    CountingDevice device(lends);
    device.LoadJson(kFixture);
    CTableVazevevAudio table(&device);
    table.Load();
    // Row 0 is track 5. The row belongs to the table and its position, and holds no values of its
    // own.
    CRow row(&table, 0);
    EXPECT_EQ(row.GetField("title"), "Heartbeat");
    EXPECT_EQ(row.GetField("id"), "5");
    // The changes are made behind the loaded table; the same row has to show them without another
    // Load.
    device.SetTrackTitle(KernelId(5), "Changed");
    device.SetTrackYear(KernelId(5), 2020);
    EXPECT_EQ(row.GetField("title"), "Changed");
    EXPECT_EQ(row.GetField("year"), "2020");
    EXPECT_EQ(row.GetField("title"), "Changed");
    // Five GetField calls were made: title, id, title, year, title. The id and the repeated title
    // each cost a look of their own.
    EXPECT_EQ(device.views_, 5);
    EXPECT_EQ(device.copies_, lends ? 0 : 5);
  }
}

TEST_F(QueryTest, OrderBy) {
  // Numbers sort by value: as text, 10 would come before 9.
  EXPECT_EQ(Column("SELECT year FROM audio ORDER BY year", "year"), "9,10,1995,2001,2001");
  EXPECT_EQ(Column("SELECT year FROM audio ORDER BY year DESC", "year"), "2001,2001,1995,10,9");
  // Text sorts by character code: "-5" first, then capitals before small letters, so "Zebra"
  // stands before "abc".
  EXPECT_EQ(Column("SELECT title FROM audio ORDER BY title", "title"),
            "-5,Heartbeat,Zebra,abc,apple");
  EXPECT_EQ(Column("SELECT title FROM audio ORDER BY title DESC", "title"),
            "apple,abc,Zebra,Heartbeat,-5");
  // The second key only decides ties: the two rows of 2001 are ordered by t, and the rest by year.
  EXPECT_EQ(Column("SELECT title AS t, year FROM audio ORDER BY year DESC, t ASC", "t"),
            "-5,Zebra,Heartbeat,abc,apple");
  // Ids sort as 64-bit numbers; by the low word alone, 4294967302 would stand between 7 and 5.
  EXPECT_EQ(Column("SELECT id FROM audio ORDER BY id DESC", "id"), "4294967302,9,8,7,5");
  // The filter leaves one playlist, so each track comes once. In a join the label to sort by is
  // the qualified name.
  EXPECT_EQ(Column("SELECT audio.title FROM audio, playlist WHERE playlist.name = 'Best' "
                   "ORDER BY audio.title",
                   "audio.title"),
            "-5,Heartbeat,Zebra,abc,apple");
  // Ordering names result labels; a missing one fails once two rows are compared.
  EXPECT_EQ(Error("SELECT title AS t FROM audio ORDER BY title"), "No such field.\n\ntitle\n0");
  EXPECT_EQ(Error("SELECT title FROM audio WHERE id = 5 ORDER BY nosuch"), "no error");
}

TEST_F(QueryTest, JoinsWithQualifiedNames) {
  const std::string mix = PlaylistId("Mix"), best = PlaylistId("Best");
  auto rows = Rows(
      "SELECT audio.title, plitem.pos, plitem.plid FROM audio, plitem "
      "WHERE audio.id = plitem.aid");
  // The first table is the outer loop: rows follow the tracks, and within one track the items.
  // Track 5 is in "Mix" twice, at positions 0 and 2, and gives two rows.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], "audio.title=Heartbeat|plitem.pos=0|plitem.plid=" + mix);
  EXPECT_EQ(rows[1], "audio.title=Heartbeat|plitem.pos=2|plitem.plid=" + mix);
  EXPECT_EQ(rows[2], "audio.title=apple|plitem.pos=1|plitem.plid=" + mix);
  EXPECT_EQ(rows[3], "audio.title=Zebra|plitem.pos=0|plitem.plid=" + best);

  auto star = Rows("SELECT * FROM audio, plitem WHERE plitem.aid = audio.id AND plitem.pos > 0");
  // Positions 1 and 2 of "Mix" are left. Track 5 comes before track 7 in the outer loop, so
  // position 2 is the first row.
  ASSERT_EQ(star.size(), 2u);
  EXPECT_NE(star[0].find("|audio.title=Heartbeat|"), std::string::npos);
  EXPECT_NE(star[0].find("|plitem.pos=2|"), std::string::npos);
  // The star leaves out rating in a join too.
  EXPECT_EQ(star[0].find("audio.rating"), std::string::npos);

  // Three tables, the first outermost.
  EXPECT_EQ(Column("SELECT playlist.name FROM playlist, plitem, audio WHERE "
                   "playlist.id = plitem.plid AND plitem.aid = audio.id AND audio.year < 100",
                   "playlist.name"),
            "Mix");

  // Three different failures: a join takes no unqualified name; a table that is not in FROM is
  // reported with the full name; a known table without that column is reported with the column
  // alone.
  EXPECT_EQ(Error("SELECT title FROM audio, plitem"), "Bad join row field.\n\ntitle\n0");
  EXPECT_EQ(Error("SELECT data.title FROM audio, plitem"), "No such field.\n\ndata.title\n0");
  EXPECT_EQ(Error("SELECT audio.nosuch FROM audio, plitem"), "No such field.\n\nnosuch\n0");
}

// The lookup join gives exactly the rows and order of the full loop.
TEST_F(QueryTest, LookupJoinMatchesTheFullLoop) {
  std::string fixture = R"({"tracks": [)";
  for (int i = 1; i <= 60; ++i) {
    // The artists "Ab" and "aB" differ only in case, so joining on them matches all tracks with
    // each other. Titles and years repeat every 7 and 5 tracks, which gives many equal keys.
    fixture += (i > 1 ? "," : "") + std::string("{\"id\": ") + std::to_string(i) +
               ", \"title\": \"T" + std::to_string(i % 7) + "\", \"artist\": \"" +
               (i % 2 ? "Ab" : "aB") + "\", \"year\": " + std::to_string(i % 5) + "}";
  }
  fixture += R"(], "playlists": [ {"name": "p1", "tracks": [3, 1, 3, 59, 60, 2]},
                                  {"name": "p2", "tracks": [60, 5, 5]} ]})";
  device_.LoadJson(fixture);
  // The two statements of a pair ask for the same rows. The second has an added term that changes
  // no result, such as 1 = 1 or 1 = 0 OR, so the equality no longer comes first. The a2.x pair
  // names a table that does not exist: both forms must fail alike.
  const char* pairs[][2] = {
      {"SELECT audio.id, plitem.pos FROM audio, plitem WHERE audio.id = plitem.aid",
       "SELECT audio.id, plitem.pos FROM audio, plitem WHERE 1 = 1 AND audio.id = plitem.aid"},
      {"SELECT * FROM plitem, audio WHERE audio.id = plitem.aid AND audio.year > 1",
       "SELECT * FROM plitem, audio WHERE audio.year + 0 = audio.year AND audio.id = plitem.aid "
       "AND audio.year > 1"},
      {"SELECT a2.x FROM audio, audio WHERE audio.artist = audio.artist",
       "SELECT a2.x FROM audio, audio WHERE 1 = 1 AND audio.artist = audio.artist"},
      {"SELECT plitem.pos FROM audio, plitem WHERE plitem.plid = audio.title OR audio.id = 3",
       "SELECT plitem.pos FROM audio, plitem WHERE 1 = 0 OR plitem.plid = audio.title OR audio.id "
       "= 3"},
  };
  for (const auto& pair : pairs) {
    std::vector<std::string> a, b;
    // Errors are kept beside the rows, so a pair in which only one statement fails is noticed.
    std::string ea, eb;
    try {
      a = Rows(pair[0]);
    } catch (const CQuorvixSQLException& e) {
      ea = e.GetDescription();
    }
    try {
      b = Rows(pair[1]);
    } catch (const CQuorvixSQLException& e) {
      eb = e.GetDescription();
    }
    EXPECT_EQ(a, b) << pair[0];
    EXPECT_EQ(ea, eb) << pair[0];
  }
  // The playlists hold 6 + 3 entries, all of existing tracks, and repeated entries count. This
  // also shows that the pairs above do not agree just by being empty.
  EXPECT_EQ(Rows("SELECT audio.id FROM audio, plitem WHERE audio.id = plitem.aid").size(), 9u);
  // Case-blind equality holds in the lookup too.
  EXPECT_EQ(
      Rows("SELECT playlist.name FROM audio, playlist WHERE playlist.name = audio.title").size(),
      0u);
}

// A thousand tracks three times over are 10^9 combinations. The statement is refused although its
// condition asks for a single id.
TEST_F(QueryTest, JoinTooLargeIsRefused) {
  std::string fixture = R"({"tracks": [)";
  for (int i = 1; i <= 1000; ++i)
    fixture += (i > 1 ? ",{\"id\": " : "{\"id\": ") + std::to_string(i) + "}";
  device_.LoadJson(fixture + "]}");
  EXPECT_EQ(Error("SELECT audio.id FROM audio, audio, audio WHERE audio.id = 1"),
            "The query joins too many rows.\n\naudio, audio, audio\n0");
  // Eight tables make 10^24 combinations, more than 64 bits can hold: the product must not wrap
  // round to a small number and pass.
  EXPECT_EQ(Error("SELECT audio.id FROM audio, audio, audio, audio, audio, audio, audio, audio"),
            "The query joins too many rows.\n\naudio, audio, audio, audio, audio, audio, audio, "
            "audio\n0");
  // An empty table makes the product 0.
  EXPECT_EQ(Error("SELECT audio.id FROM audio, audio, audio, plitem"), "no error");
}

// Joins that stay under the product bound but would hold gigabytes or test hundreds of millions of
// combinations fail early with the join error. Run in a child process with a memory limit (not
// under AddressSanitizer, which reserves a large address space) and a CPU limit, so that a join
// that is not bounded fails here instead of taking the machine.
TEST_F(QueryTest, JoinsAreBoundedByRowsHeldAndWorkDone) {
  device_.LoadJson(R"({"tracks": []})");
  // 620 tracks keep the triple join at 620^3 = 238,328,000 combinations, under the 10^9 that
  // JoinTooLargeIsRefused sees refused, so these statements get past the first check.
  for (int i = 0; i < 620; ++i) {
    _AUDIODATA d;
    d.Artist.Assign("Artist " + std::to_string(i % 40));
    d.Album.Assign("Album " + std::to_string(i % 90));
    d.Title.Assign("A title long enough to live on the heap " + std::to_string(i));
    d.Length = 100 + i;
    device_.AddTrack(d, -1, KernelId(i + 1));
  }
  const std::string too_large = "The query joins too many rows.\n\naudio, audio, audio\n0";
  // Without AS the literal is also its own label, so each row holds its 3000 characters twice.
  // 384,400 such rows would need about 2.3 GB.
  const std::string wide_literal = "'" + std::string(3000, 'x') + "'";
  const std::vector<std::pair<std::string, std::string>> cases = {
      // 238 million combinations of every column: about 34 GB of rows.
      {"SELECT * FROM audio, audio, audio", too_large},
      // Matches nothing, but tests every combination.
      {"SELECT audio.id FROM audio, audio, audio WHERE audio.length > 100000", too_large},
      // 384,400 combinations, each row holding 6 kB: over the bound of the rows held.
      {"SELECT " + wide_literal + " FROM audio, audio",
       "The query joins too many rows.\n\naudio, audio\n0"},
  };
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The child starts with a copy of the loaded device, so the limits set below bind only the child
  // and nothing has to be loaded again.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    ::close(fds[0]);
#if !defined(__SANITIZE_ADDRESS__)
    // 1 GB of address space: less than either of the large results would need, so an allocation
    // fails before the machine runs short.
    const rlimit memory{1u << 30, 1u << 30};
    ::setrlimit(RLIMIT_AS, &memory);
#endif
    // A join that tests its combinations without end is stopped by a signal after 60 seconds of
    // CPU time, which the parent sees in the exit status.
    const rlimit cpu{60, 60};
    ::setrlimit(RLIMIT_CPU, &cpu);
    std::string report;
    for (const auto& c : cases) {
      try {
        report += Error(c.first);
      } catch (const std::exception& e) {
        // Running out of memory is no SQL exception and ends up here. Its text goes into the
        // report, where it cannot match the expected description.
        report += std::string("exception: ") + e.what();
      }
      // The descriptions contain line breaks, so a character that none of them uses ends each
      // entry.
      report += '\1';
    }
    // The child then leaves through _exit, so it neither goes on with the other tests nor runs the
    // exit handlers it shares with the parent.
    ssize_t written = ::write(fds[1], report.data(), report.size());
    ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[4096];
  // Reads to the end of the pipe, which comes only once all writing ends are closed; the parent
  // has just closed its own. Reading before waitpid also keeps the child from blocking on a full
  // pipe.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by the CPU limit is reported here with its signal.
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  std::size_t at = 0;
  for (const auto& c : cases) {
    const std::size_t end = report.find('\1', at);
    // A missing end mark means that the child stopped before it finished this case.
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(report.substr(at, end - at), c.second) << c.first.substr(0, 60);
    at = end + 1;
  }
}

TEST_F(QueryTest, StatementErrors) {
  struct Case {
    const char* sql;
    const char* description;
  };
  // Table and column names are matched with their case, unlike the values in a WHERE. A qualified
  // name is unknown when there is only one table. The failing expression is written without its
  // parentheses, so length / (year - year) is reported as "length / year - year".
  const Case cases[] = {
      {"SELECT id FROM Audio", "No such table.\n\nAudio\n0"},
      {"SELECT id FROM audio, nosuch", "No such table.\n\nnosuch\n0"},
      {"SELECT Title FROM audio", "No such field.\n\nTitle\n0"},
      {"SELECT audio.title FROM audio", "No such field.\n\naudio.title\n0"},
      {"SELECT id FROM audio WHERE NOT year = 1",
       "Stack underflow while processing expression.\n\nnot\n0"},
      {"SELECT id FROM audio WHERE year = 1 AND NOT year = 2",
       "Stack underflow while processing expression.\n\nand\n0"},
      {"SELECT length / (year - year) FROM audio", "Division by zero.\n\nlength / year - year\n0"},
      {"SELECT id FROM audio WHERE length / 0 > 1", "Division by zero.\n\nlength / 0\n0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Error(c.sql), c.description) << c.sql;

  // A statement without tables.
  auto parser = sqlparser::CreateParser(sqlparser::kParserClassName);
  parser->ParseSQL("SELECT id FROM audio");
  CTableSourceVazevev source(&device_);
  CSelectStatement statement("SELECT id FROM audio", parser->SelectStmt(), &source);
  statement.Build();
  // The text names a table, so the list is emptied after Build, which lets Execute meet a
  // statement that has none.
  statement.TableNames.clear();
  CResultTable result;
  try {
    statement.Execute(&result);
    // Reached only if nothing was thrown; without it the test would pass in that case.
    FAIL();
  } catch (const CQuorvixSQLException& e) {
    EXPECT_EQ(e.GetDescription(), "No tables specified.\n\n\n0");
  }

  CTableVazevevAudio audio(&device_);
  try {
    // The columns run from 0 to 15, so 16 is the first number past them. The error carries the
    // number, and the line for a name stays empty.
    audio.GetColumnName(16);
    FAIL();
  } catch (const CQuorvixSQLException& e) {
    EXPECT_EQ(e.GetDescription(), "No such column.\n\n\n16");
  }
  EXPECT_EQ(audio.GetColumnName(15), "playcount");
  // The source answers an unknown name with null; the "No such table" error comes from running a
  // statement.
  EXPECT_EQ(source.GetTable("Audio"), nullptr);
}

// All descriptions share one layout: message, blank line, name or expression, number. An exception
// made from a name ends with 0, and one made from a number leaves the name line empty.
TEST(SqlExceptionTest, EveryDescription) {
  struct Case {
    std::string description;
    const char* expected;
  };
  const Case cases[] = {
      {CQuorvixSQLExpressionStackUnderflowException("not").GetDescription(),
       "Stack underflow while processing expression.\n\nnot\n0"},
      {CQuorvixSQLNoSuchColumnException(13).GetDescription(), "No such column.\n\n\n13"},
      {CQuorvixSQLNoSuchFieldException("x").GetDescription(), "No such field.\n\nx\n0"},
      {CQuorvixSQLBadSelectExpressionException(2).GetDescription(),
       "Bad select expression.\n\n\n2"},
      {CQuorvixSQLSortException().GetDescription(), "Sort failed.\n\n\n0"},
      {CQuorvixSQLBadJoinRowFieldException("title").GetDescription(),
       "Bad join row field.\n\ntitle\n0"},
      {CQuorvixSQLJoinRowUnderflowException().GetDescription(), "Join row underflow.\n\n\n0"},
      {CQuorvixSQLJoinRowException().GetDescription(), "Join row failed.\n\n\n0"},
      {CQuorvixSQLNoSuchTableException("songs").GetDescription(), "No such table.\n\nsongs\n0"},
      {CQuorvixSQLNoTablesSpecifiedException().GetDescription(), "No tables specified.\n\n\n0"},
      {CQuorvixSQLBadResultRowException(4).GetDescription(), "Bad result row.\n\n\n4"},
      {CQuorvixSQLBadJoinTableException().GetDescription(), "Bad join table.\n\n\n0"},
      {CQuorvixSQLDivisionByZeroException("a / 0").GetDescription(),
       "Division by zero.\n\na / 0\n0"},
      {CQuorvixSQLJoinTooLargeException("audio, plitem").GetDescription(),
       "The query joins too many rows.\n\naudio, plitem\n0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.description, c.expected);
  EXPECT_STREQ(CQuorvixSQLNoSuchTableException("songs").what(), "No such table.\n\nsongs\n0");
}

TEST(JoinedRowTest, PartsAndErrors) {
  MemoryDevice device;
  device.LoadJson(kFixture);
  CTableVazevevAudio audio(&device);
  CTableVazevevPlaylist playlist(&device);
  audio.Load();
  playlist.Load();
  // Playlists are sorted by name, so row 2 is "Mix".
  CRow a(&audio, 0), p(&playlist, 2);
  CRowJoined joined;
  EXPECT_THROW(joined.RemoveLastPart(), CQuorvixSQLJoinRowUnderflowException);
  joined.AddPart(&a);
  joined.AddPart(&p);
  // The 13 star columns of audio and the 2 of playlist. The extra audio columns, such as rating,
  // are not counted.
  EXPECT_EQ(joined.GetColumnCount(), 15);
  // Columns are numbered through the parts: 0 to 12 belong to audio, 13 and 14 to playlist.
  EXPECT_EQ(joined.GetColumnName(12), "audio.size");
  EXPECT_EQ(joined.GetColumnName(14), "playlist.name");
  EXPECT_EQ(joined.GetField("playlist.name"), "Mix");
  EXPECT_EQ(joined.GetField("audio.title"), "Heartbeat");
  EXPECT_EQ(joined.GetTableName(), "joined");
  // A null part is accepted when it is added and fails only when its columns are needed. Number 15
  // lies past the first two parts and so reaches it.
  joined.AddPart(nullptr);
  EXPECT_THROW(joined.GetColumnName(15), CQuorvixSQLJoinRowException);
  EXPECT_THROW(joined.GetColumnCount(), CQuorvixSQLJoinRowException);
  joined.RemoveLastPart();
  joined.RemoveLastPart();
  // The null part counts too: three parts were added, and the fourth removal finds none.
  joined.RemoveLastPart();
  EXPECT_THROW(joined.RemoveLastPart(), CQuorvixSQLJoinRowUnderflowException);
}

TEST_F(QueryTest, RunQueryAndNextQueryResult) {
  // Comes before the first RunQuery, which runs its statements through the engine installed here.
  InstallDeviceQueryEngine();
  // 99 is a mark: a query without rows must leave the caller's id as it is.
  KernelId out(99);
  EXPECT_EQ(device_.RunQuery("SELECT id FROM audio WHERE artist ? 'zzz';", out), 0);
  EXPECT_EQ(out.Id[0], 99);
  EXPECT_EQ(device_.NextQueryResult(out), 0);

  // RunQuery returns the number of rows and gives the first id; NextQueryResult continues from the
  // second.
  EXPECT_EQ(device_.RunQuery("SELECT id FROM audio WHERE artist ? 'beat';", out), 2);
  EXPECT_EQ(out.Id[0], 5);
  EXPECT_EQ(out.Id[1], 0);
  EXPECT_EQ(device_.NextQueryResult(out), 1);
  EXPECT_EQ(out.Id[0], 6);  // 4294967302: Id[0] 6, Id[1] 1
  EXPECT_EQ(out.Id[1], 1);
  EXPECT_EQ(out.Id[2], 0);
  EXPECT_EQ(out.NameView(), "");
  // At the end of the list the result is 0 and the last id stays in place.
  EXPECT_EQ(device_.NextQueryResult(out), 0);
  EXPECT_EQ(out.Id[0], 6);

  // No "id" column: one empty id per row.
  EXPECT_EQ(device_.RunQuery("SELECT title FROM audio;", out), 5);
  EXPECT_TRUE(out.IsEmpty());

  // Failures give 0 and keep the previous list and cursor.
  EXPECT_EQ(device_.RunQuery("SELECT id FROM audio WHERE artist ? 'beat'", out), 2);
  const std::size_t tracks = device_.Tracks().size();
  for (const char* bad : {"DELETE FROM audio", "SELECT id FROM nosuch", "SELECT FROM", "",
                          "SELECT id FROM audio WHERE length / 0 = 1"}) {
    // Set anew for each statement, so a write by any one of them is seen.
    out = KernelId(42);
    EXPECT_EQ(device_.RunQuery(bad, out), 0) << bad;
    EXPECT_EQ(out.Id[0], 42) << bad;
  }
  // DELETE was among the statements: it is refused and removes no track.
  EXPECT_EQ(device_.Tracks().size(), tracks);
  // The list of the last good query is still there with its first id already given, so the second
  // comes next.
  EXPECT_EQ(device_.NextQueryResult(out), 1);
  EXPECT_EQ(out.Id[0], 6);

  // With the parser absent every query gives 0.
  sqlparser::ParserCreator parser =
      sqlparser::RegisterParserClass(sqlparser::kParserClassName, nullptr);
  // RunQuery hides the missing parser behind a 0, while RunSelect, called directly, throws.
  EXPECT_EQ(device_.RunQuery("SELECT id FROM audio", out), 0);
  CTableSourceVazevev source(&device_);
  CResultTable result;
  EXPECT_THROW(RunSelect(source, "SELECT id FROM audio", result), SelectNotRunError);
  // The registration is shared by the whole process; without putting the creator back, later
  // queries in other tests would fail too.
  sqlparser::RegisterParserClass(sqlparser::kParserClassName, parser);
  EXPECT_EQ(device_.RunQuery("SELECT id FROM audio", out), 5);
}

// Request codes 4330 and 4340 through the dispatcher (the Manager process test runs them through the
// real channel).
TEST_F(QueryTest, RequestCodesThroughTheDispatcher) {
  InstallDeviceQueryEngine();
  auto record = std::make_unique<KernelRequest>();
  record->CommandCode = 4330;
  record->TextArg1.Assign("SELECT id FROM audio WHERE artist ? 'beat' ORDER BY id DESC;");
  device_.DispatchRequest(record.get());
  EXPECT_EQ(record->IntResult, 2);
  // Descending order puts 4294967302 first, which is 6 in the low word and 1 in the high one.
  EXPECT_EQ(record->IdArg.Id[0], 6);
  EXPECT_EQ(record->IdArg.Id[1], 1);

  // The second request is a new record: the list and its cursor are kept in the device, not in the
  // request that ran the query.
  record = std::make_unique<KernelRequest>();
  record->CommandCode = 4340;
  device_.DispatchRequest(record.get());
  EXPECT_EQ(record->IntResult, 1);
  EXPECT_EQ(record->IdArg.Id[0], 5);
  device_.DispatchRequest(record.get());
  EXPECT_EQ(record->IntResult, 0);
  // The device lives longer than this record, so its Request must not be left pointing at it when
  // the test ends.
  device_.Request = &device_.OwnRequest;
}

TEST(QueryIdTest, FromText) {
  struct Case {
    const char* text;
    int32_t id0;
    int32_t id1;
  };
  // 4294967301 is 2^32 + 5, giving the words 5 and 1. Leading blanks are skipped, reading stops at
  // the first character that is no digit, and text without a number gives 0. -1 sets all 64 bits,
  // so both words are -1. The last text is 2^64 + 1 and wraps round to 1.
  const Case cases[] = {{"4294967301", 5, 1},
                        {"  12", 12, 0},
                        {"", 0, 0},
                        {"abc", 0, 0},
                        {"-1", -1, -1},
                        {"+7x", 7, 0},
                        {"18446744073709551617", 1, 0}};
  for (const Case& c : cases) {
    const KernelId id = QueryIdFromText(c.text);
    EXPECT_EQ(id.Id[0], c.id0) << c.text;
    EXPECT_EQ(id.Id[1], c.id1) << c.text;
  }
  // Only the first two words go into the text, as 1 * 2^32 + 5; the other two and the name are
  // dropped.
  EXPECT_EQ(QueryIdText(KernelId(5, 1, 7, 9, "name")), "4294967301");
}

TEST(DefaultPlayCommandTest, ByCapabilities) {
  struct Case {
    int database;
    int play;
    int command;
  };
  // Either capability alone is enough for command 1068; 1061 is left for a device with neither.
  for (const Case& c : {Case{0, 0, 1061}, Case{1, 0, 1068}, Case{0, 1, 1068}, Case{1, 1, 1068}}) {
    MemoryDevice device;
    device.SetCapability(4010, c.database);
    device.SetCapability(5140, c.play);
    EXPECT_EQ(GetDefaultPlayCommand(device), c.command);
  }
}

}  // namespace
