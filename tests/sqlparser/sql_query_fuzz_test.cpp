// The SQL fuzz target's entry on fixed statements and pseudo-random mutations of them, so that
// every build (and the sanitizer build) runs it.
#include "fuzz/sql_query_fuzz.cpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/random15.h"

namespace {

// Feeds SQL text straight to the fuzz target's entry, whose source is included here, so no fuzzing
// engine is needed. RunInput passes pointer and length, so zero bytes and broken UTF-8 arrive
// unchanged. One test runs the seeds and a few extreme texts; the other applies one to four random
// edits to a random seed. A wrong return value fails the check, and a crash or sanitizer report
// ends the run.
int RunInput(const std::string& sql) {
  return LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(sql.data()), sql.size());
}

// Refused statements belong here too: a DELETE, an unknown sort column, a division by year - year.
// The entry must return 0 for them as well.
const std::vector<std::string> kSeeds = {
    "SELECT DISTINCT artist AS a, length / 60 + 1 FROM audio WHERE artist ? 'beat' AND year >= "
    "1990 "
    "OR genre IS NOT NULL ORDER BY a DESC, year",
    "SELECT * FROM audio, plitem WHERE audio.id = plitem.aid AND plitem.pos > 0 ORDER BY "
    "audio.title",
    "SELECT count(*) FROM data WHERE name # 'x' GROUP BY data.name HAVING size > 1;",
    "SELECT name, id FROM playlist WHERE NOT name = 'p' OR (id - 1) * 2 <> 0 AND name LIKE 'p%'",
    "SELECT length / (year - year), rating * 2147483647 * 3 FROM audio ORDER BY nosuch",
    "SELECT plitem.id, playlist.name FROM playlist, plitem, audio WHERE plitem.plid = playlist.id",
    "SELECT id FROM audio WHERE title = '' AND artist ? '\xC3\xA9' ORDER BY title DESC",
    "DELETE FROM audio WHERE id = 1",
};

// Includes 2147483648, one past the largest int32_t, and the bytes C3 and FF, which are not valid
// UTF-8 by themselves.
const std::vector<std::string> kTokens = {
    "SELECT", " FROM ", " WHERE ",  "(",        ")",        "'",          ",",          ".",
    "*",      "/",      "-",        "+",        "=",        "<>",         "?",          "#",
    " AND ",  " OR ",   " NOT ",    " IS NULL", " LIKE ",   " ORDER BY ", " DESC",      "audio",
    "plitem", "data",   "playlist", "id",       "title",    "0",          "2147483648", "COUNT(",
    "\xC3",   "\xFF",   ";",        " AS x",    "DISTINCT "};

TEST(SqlQueryFuzz, Seeds) {
  for (const std::string& seed : kSeeds) EXPECT_EQ(RunInput(seed), 0) << seed;
  EXPECT_EQ(RunInput(std::string("SELECT id FROM audio WHERE ") + std::string(64, '(') + "id = 1" +
                     std::string(64, ')')),
            0);
  EXPECT_EQ(RunInput(std::string(5000, '(')), 0);
  // The explicit length 7 keeps the leading zero byte; built from the bare literal, the string
  // would be empty.
  EXPECT_EQ(RunInput(std::string("\0SELECT", 7)), 0);
}

TEST(SqlQueryFuzz, PseudoRandomMutations) {
  Random15 random(20261214);
  for (int round = 0; round < 3000; ++round) {
    std::string sql =
        kSeeds[static_cast<std::size_t>(random.NextIndex(static_cast<int64_t>(kSeeds.size())))];
    const int edits = 1 + random.Next() % 4;
    for (int e = 0; e < edits; ++e) {
      // The bound is size + 1, so the position can be the end of the text, where insert appends
      // and erase and substr still accept it. It also keeps the bound above zero once edits have
      // emptied the text.
      const std::size_t at =
          static_cast<std::size_t>(random.NextIndex(static_cast<int64_t>(sql.size()) + 1));
      switch (random.Next() % 4) {
        case 0:  // insert a token
          sql.insert(at, kTokens[static_cast<std::size_t>(
                             random.NextIndex(static_cast<int64_t>(kTokens.size())))]);
          break;
        case 1:  // delete a run
          sql.erase(at, static_cast<std::size_t>(random.Next() % 8));
          break;
        case 2:  // replace a byte
          if (at < sql.size()) sql[at] = static_cast<char>(random.Next() & 0xFF);
          break;
        default:  // duplicate a run
          // substr makes a copy first, so the text can be inserted into itself.
          sql.insert(at, sql.substr(at, static_cast<std::size_t>(random.Next() % 16)));
          break;
      }
    }
    EXPECT_EQ(RunInput(sql), 0) << sql;
  }
}

}  // namespace
