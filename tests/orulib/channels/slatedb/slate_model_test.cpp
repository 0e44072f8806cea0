#include "orulib/channels/slatedb/slate_model.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "orulib/channels/slatedb/slate_fixtures.h"

namespace oru {
namespace {

using testing::Other;
using testing::Tune;

std::vector<uint8_t> BuildBytes(SlateDatabaseModel& model) {
  const uint8_t* image = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(model.Build(&image, &size), kSlateModelOk);
  return std::vector<uint8_t>(image, image + size);
}

TEST(SlateModelTest, ReferenceCatalogueByteForByte) {
  SlateDatabaseModel model;
  testing::FillReferenceCatalogue(model);
  const std::vector<uint8_t> built = BuildBytes(model);
  const std::vector<uint8_t> expected = testing::ReferenceCatalogueBytes();
  ASSERT_EQ(expected.size(), 450u);
  EXPECT_EQ(built, expected);
  EXPECT_EQ(model.tunes().at(0x10).position, 112u);
  EXPECT_EQ(model.tunes().at(0x10).value_node[4], 79u);
  EXPECT_EQ(model.tunes().at(0x10).group_node[3], 61u);  // genre: the head
}

TEST(SlateModelTest, EmptyModelGivesFiftyNineWords) {
  SlateDatabaseModel model;
  const std::vector<uint8_t> built = BuildBytes(model);
  EXPECT_EQ(built.size(), 59u * 3);
  EXPECT_EQ(built, testing::EmptyImageBytes());
}

TEST(SlateCompareTextTest, Table) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const std::vector<Case> cases = {
      {"abc", "(ABC", 0},         // leading non-letters skipped, case folded
      {"abc", "ABC!", -1},        // the trailing "!" counts as a space: the shorter sorts first
      {"a-b", "a b", 0},          // both are spaces
      {"a b", "ab", -1},          // space sorts before letters
      {"10 Songs", "apple", -1},  // digits before letters
      {"", "a", -1},
      {"", "!!", 0},
      {"Zoo", "\xC3\x89lan", -1},          // bytes from 0x80 after ASCII letters
      {"\xC3\xA9", "\xC3\xA8", 1},         // compared as unsigned bytes, never folded together
  };
  for (const auto& c : cases) {
    const int got = SlateCompareText(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    const int back = SlateCompareText(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

TEST(SlateGroupKeyTest, LettersUnknownAndDecades) {
  auto text = [](const char* t) {
    SlateField f;
    f.text = t;
    return f;
  };
  auto year = [](int32_t y) {
    SlateField f;
    f.integer = y;
    return f;
  };
  EXPECT_EQ(SlateGroupKey(0, text("hello")), "H");
  EXPECT_EQ(SlateGroupKey(0, text("  (the) end")), "T");
  EXPECT_EQ(SlateGroupKey(1, text("10 Songs")), "1");
  EXPECT_EQ(SlateGroupKey(2, text("")), "?");
  EXPECT_EQ(SlateGroupKey(6, text("!!!")), "?");
  EXPECT_EQ(SlateGroupKey(7, text("\xC3\x89lan")), "?");  // never a cut byte of a character
  EXPECT_EQ(SlateGroupKey(3, text("Pop")), "");
  EXPECT_EQ(SlateGroupKey(4, year(1994)), "1990s");
  EXPECT_EQ(SlateGroupKey(4, year(7)), "0000s");
  EXPECT_EQ(SlateGroupKey(4, year(9998)), "9990s");
  EXPECT_EQ(SlateGroupKey(4, year(9999)), "");
  EXPECT_EQ(SlateGroupKey(4, year(-1)), "");  // stored as 0xFFFFFF
  EXPECT_EQ(SlateGroupKey(5, year(300)), "");
}

// Walks index `index` of a built image: (group key, value text or number, FIDs) per value node.
struct Node {
  std::string group;
  std::string value;
  std::vector<uint32_t> fids;
};

std::vector<Node> WalkIndex(const std::vector<uint8_t>& bytes, int index) {
  SlateWords w{bytes.data(), static_cast<uint32_t>(bytes.size() / 3)};
  std::vector<Node> out;
  // Collect group nodes by position, then attach each value node to the last group before it.
  std::vector<std::pair<uint32_t, std::string>> groups;
  for (uint32_t g = w.Word(w.Word(5 + 2 * index)); g != kSlateNone; g = w.Word(g)) {
    groups.emplace_back(g, std::string(w.Text(g + 2)));
  }
  for (uint32_t n = w.Word(4 + 2 * index); n != kSlateNone; n = w.Word(n)) {
    Node node;
    for (const auto& [at, key] : groups) {
      if (at < n) node.group = key;
    }
    const uint32_t count = w.Word(n + 2);
    for (uint32_t k = 0; k < count; ++k) node.fids.push_back(w.Word(n + 3 + k));
    node.value = SlateIndexIsInteger(index) ? std::to_string(w.Word(n + 3 + count))
                                            : std::string(w.Text(n + 3 + count));
    out.push_back(node);
  }
  return out;
}

TEST(SlateModelTest, SharedValueNodesAndGroups) {
  SlateDatabaseModel model;
  model.AddTune(0x10, Tune("abc", "s", "a", "g", 1985, 1, 1));
  model.AddTune(0x20, Tune("(ABC", "s", "b", "g", 1989, 1, 1));
  model.AddTune(0x30, Tune("ABC!", "s", "c", "g", 1991, 1, 1));
  model.AddTune(0x40, Tune("10 Songs", "s", "d", "g", 1991, 1, 1));
  model.AddTune(0x50, Tune("Zoo", "s", "e", "g", 10000, 1, 1));
  model.AddTune(0x60, Tune("apple", "s", "f", "g", 1985, 1, 1));
  const std::vector<uint8_t> bytes = BuildBytes(model);

  const std::vector<Node> titles = WalkIndex(bytes, 0);
  ASSERT_EQ(titles.size(), 5u);
  EXPECT_EQ(titles[0].group, "1");
  EXPECT_EQ(titles[0].value, "10 Songs");
  // "abc" and "(ABC" share one node, listing both and carrying the text of the one sorting last (by
  // artist: "a" then "b").
  EXPECT_EQ(titles[1].group, "A");
  EXPECT_EQ(titles[1].fids, (std::vector<uint32_t>{0x10, 0x20}));
  EXPECT_EQ(titles[1].value, "(ABC");
  EXPECT_EQ(titles[2].value, "ABC!");
  EXPECT_EQ(titles[3].value, "apple");
  EXPECT_EQ(titles[3].group, "A");
  EXPECT_EQ(titles[4].group, "Z");

  const std::vector<Node> years = WalkIndex(bytes, 4);
  ASSERT_EQ(years.size(), 4u);
  EXPECT_EQ(years[0].value, "1985");
  EXPECT_EQ(years[0].group, "1980s");
  EXPECT_EQ(years[0].fids, (std::vector<uint32_t>{0x10, 0x60}));  // tie-break by title: abc, apple
  EXPECT_EQ(years[1].value, "1989");
  EXPECT_EQ(years[1].group, "1980s");
  EXPECT_EQ(years[2].value, "1991");
  EXPECT_EQ(years[2].group, "1990s");
  EXPECT_EQ(years[3].value, "10000");  // no group of its own: stays under 1990s
  EXPECT_EQ(years[3].group, "1990s");

  const std::vector<Node> genres = WalkIndex(bytes, 3);
  ASSERT_EQ(genres.size(), 1u);
  EXPECT_EQ(genres[0].fids.size(), 6u);
  EXPECT_EQ(genres[0].group, "");  // under the head
}

TEST(SlateModelTest, RecordOperationResults) {
  SlateDatabaseModel model;
  EXPECT_EQ(model.AddOther(0x20, Other("Mix", kSlateKindPlaylist, 10)), kSlateModelOk);
  EXPECT_EQ(model.AddTune(0x20, Tune("t", "", "", "", 0, 0, 0)), kSlateFidInUse);
  EXPECT_EQ(model.UpdateOther(0x20, Other("Mix", kSlateKindOther, 10)), kSlateNoRecord);
  EXPECT_EQ(model.AddOther(0x30, Other("x", 5, 10)), kSlateBadKind);
  EXPECT_EQ(model.UpdateOther(0x20, Other("x", 8, 10)), kSlateBadKind);
  EXPECT_EQ(model.UpdateTune(0x20, Tune("t", "", "", "", 0, 0, 0)), kSlateNoRecord);
  EXPECT_EQ(model.AddOther(0x20, Other("Again", kSlateKindOther, 1)), kSlateFidInUse);
  EXPECT_EQ(model.UpdateOther(0x20, Other("Renamed", kSlateKindPlaylist, 10)), kSlateModelOk);
  EXPECT_EQ(model.others(kSlateKindPlaylist).at(0x20).fields[0].text, "Renamed");
  EXPECT_EQ(model.DeleteRecord(0x20), kSlateModelOk);
  EXPECT_EQ(model.DeleteRecord(0x20), kSlateNoRecord);
}

SlateDatabaseModel* RandomModel(SlateDatabaseModel* model, unsigned seed, int records) {
  std::mt19937 rng(seed);
  const std::vector<std::string> words = {"", "a", "A", "b!", "(b", "Zed", "10", "9 lives", "\xC3\xA9t\xC3\xA9",
                                          "x y", "x-y", "long title of a song"};
  auto word = [&] { return words[rng() % words.size()]; };
  for (int i = 0; i < records; ++i) {
    const uint32_t fid = 16 * (1 + static_cast<uint32_t>(rng() % 400));
    switch (rng() % 4) {
      case 0:
        model->AddOther(fid, Other(word(), kSlateKindPlaylist, rng() % 5000000));
        break;
      case 1:
        model->AddOther(fid, Other(word(), kSlateKindOther, rng() % 5000000));
        break;
      default: {
        SlateTuneFields t = Tune(word(), word(), word(), word(), static_cast<int32_t>(rng() % 3) * 1000 + 1990,
                                 static_cast<int32_t>(rng() % 5), static_cast<int32_t>(rng() % 3));
        t[7].text = word();
        for (int f = 8; f <= 14; ++f) t[f].integer = static_cast<int32_t>(rng() % 0x1000000);
        for (auto& b : t[15].bytes) b = static_cast<uint8_t>(rng());
        model->AddTune(fid, t);
      }
    }
  }
  return model;
}

TEST(SlateModelTest, BuildParseBuildIsIdentical) {
  for (unsigned seed = 1; seed <= 30; ++seed) {
    SlateDatabaseModel first;
    RandomModel(&first, seed, 60);
    const std::vector<uint8_t> built = BuildBytes(first);
    SlateDatabaseModel second;
    ASSERT_EQ(second.Parse(built.data(), static_cast<uint32_t>(built.size())), kSlateModelOk) << seed;
    EXPECT_EQ(second.tunes().size(), first.tunes().size());
    EXPECT_EQ(BuildBytes(second), built) << seed;
  }
}

TEST(SlateModelTest, ParseReadsAnImageLongerThanItsContent) {
  std::vector<uint8_t> bytes = testing::ReferenceCatalogueBytes();
  bytes.resize(bytes.size() + 100, 0xAB);  // the announced size may be longer
  SlateDatabaseModel model;
  ASSERT_EQ(model.Parse(bytes.data(), static_cast<uint32_t>(bytes.size())), kSlateModelOk);
  ASSERT_EQ(model.tunes().size(), 1u);
  EXPECT_EQ(model.tunes().at(0x10).fields[0].text, "Hello");
  EXPECT_EQ(model.others(kSlateKindPlaylist).at(0x20).fields[3].integer, 100);
  EXPECT_EQ(BuildBytes(model), testing::ReferenceCatalogueBytes());
}

TEST(SlateModelTest, ParseRefusesDamagedImages) {
  const std::vector<uint8_t> good = testing::ReferenceCatalogueBytes();
  auto parse = [](const std::vector<uint8_t>& bytes) {
    // An exact-sized copy, so that ASan sees any read past the end.
    std::vector<uint8_t> exact(bytes);
    SlateDatabaseModel model;
    model.AddTune(0x990, Tune("stale", "", "", "", 0, 0, 0));
    const int r = model.Parse(exact.empty() ? nullptr : exact.data(), static_cast<uint32_t>(exact.size()));
    if (r != kSlateModelOk) {
      EXPECT_TRUE(model.tunes().empty());
    }
    return r;
  };
  // Every truncation that cuts off part of a record or the FID table is refused.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    EXPECT_EQ(parse(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(cut))), kSlateBadImage)
        << cut;
  }
  std::vector<uint8_t> bad = good;
  bad[0] = 0x56;
  EXPECT_EQ(parse(bad), kSlateBadImage);
  bad = good;
  bad[3] = 4;
  EXPECT_EQ(parse(bad), kSlateBadImage);
  bad = good;  // FID table reference beyond the image
  bad[6] = 0xF0;
  EXPECT_EQ(parse(bad), kSlateBadImage);
  bad = good;  // entry count reaching past the end
  bad[146 * 3] = 200;
  EXPECT_EQ(parse(bad), kSlateBadImage);
  bad = good;  // the track's title node points far away
  bad[112 * 3 + 2] = 0x7F;
  EXPECT_EQ(parse(bad), kSlateBadImage);
  bad = good;  // a value node's FID count runs past the end
  bad[29 * 3 + 1] = 0x10;
  EXPECT_EQ(parse(bad), kSlateBadImage);
  bad = good;  // the playlist record points past the end
  bad[149 * 3] = 0xFF;
  bad[149 * 3 + 1] = 0xFF;
  EXPECT_EQ(parse(bad), kSlateBadImage);

  // Garbage after a valid header: refused or parsed, never read outside.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> garbage(3 * (20 + rng() % 200));
    for (auto& b : garbage) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng() % 64);
    garbage[0] = 0x55, garbage[1] = 0x9A, garbage[2] = 0x81, garbage[3] = 3, garbage[4] = 0, garbage[5] = 0;
    parse(garbage);
  }
}

TEST(SlateModelTest, EmptyFidTableParsesEmpty) {
  std::vector<uint8_t> empty = testing::EmptyImageBytes();
  SlateDatabaseModel model;
  EXPECT_EQ(model.Parse(empty.data(), static_cast<uint32_t>(empty.size())), kSlateModelOk);
  EXPECT_TRUE(model.tunes().empty());
}

TEST(SlateModelTest, BuildRefusesToPassTheWordLimit) {
  SlateDatabaseModel model;
  testing::FillReferenceCatalogue(model);
  const std::vector<uint8_t> before = BuildBytes(model);
  const uint8_t* kept = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(model.Build(&kept, &size), kSlateModelOk);
  // A FID that does not fit a word, and one whose table entry would lie past 0xFFFFFF words.
  const uint8_t* image = nullptr;
  uint32_t failed_size = 0;
  for (uint32_t fid : {0xFFFFFFF0u, 0x1000000u}) {
    ASSERT_EQ(model.AddOther(fid, Other("far", kSlateKindOther, 1)), kSlateModelOk);
    EXPECT_EQ(model.Build(&image, &failed_size), kSlateNoMemory);
    EXPECT_EQ(std::vector<uint8_t>(kept, kept + size), before);  // the previous image stays valid
    ASSERT_EQ(model.DeleteRecord(fid), kSlateModelOk);
  }
  SlateDatabaseModel wide_table;  // 0xFFFFF0 fits a word; its table entry is the last one below the limit
  ASSERT_EQ(wide_table.AddOther(0xFFFFF0u, Other("edge", kSlateKindOther, 1)), kSlateModelOk);
  EXPECT_EQ(wide_table.Build(&image, &failed_size), kSlateModelOk);
  EXPECT_EQ(failed_size / 3, 59u + 3 + 6 + 5 + 0x100000u);  // group, value node, record, 2^20 entries
}

TEST(SlateModelTest, BuildRefusesATextPastTheWordLimit) {
  const uint8_t* image = nullptr;
  uint32_t failed_size = 0;
  SlateDatabaseModel huge;
  SlateTuneFields t = Tune(std::string(3u * 0xFFFFFF, 'x'), "", "", "", 0, 0, 0);
  ASSERT_EQ(huge.AddTune(0x10, t), kSlateModelOk);
  EXPECT_EQ(huge.Build(&image, &failed_size), kSlateNoMemory);
}

TEST(SlateModelTest, BuildRefusesRecordsPastTheKindBit) {
  const uint8_t* image = nullptr;
  uint32_t failed_size = 0;
  // A record placed at or past word 0x800000 could not be told from a playlist in the FID table.
  SlateDatabaseModel wide;
  SlateTuneFields first = Tune("a", "", "", "", 0, 0, 0);
  first[7].text = std::string(3u * 0x800000, 'c');
  ASSERT_EQ(wide.AddTune(0x10, first), kSlateModelOk);
  ASSERT_EQ(wide.AddTune(0x20, Tune("b", "", "", "", 0, 0, 0)), kSlateModelOk);
  EXPECT_EQ(wide.Build(&image, &failed_size), kSlateNoMemory);
  ASSERT_EQ(wide.DeleteRecord(0x20), kSlateModelOk);
  EXPECT_EQ(wide.Build(&image, &failed_size), kSlateModelOk);
}

}  // namespace
}  // namespace oru
