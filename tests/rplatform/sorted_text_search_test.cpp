/*
 * Checks a search for a text in a block of NUL-terminated texts laid end to end. Block builds such
 * a block and Search passes it on with its full size; the result is the byte offset where the text
 * starts, or -1. The blocks must already be in order without regard to case, while a match has to
 * be exact.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rplatform/rcore/sorted_text_search.h"

namespace oru {
namespace {

// Does not sort: the caller gives the texts in order. {"ab", "c"} becomes the five bytes
// "ab\0c\0".
std::string Block(const std::vector<std::string>& texts) {
  std::string block;
  for (const std::string& t : texts) {
    block += t;
    block += '\0';
  }
  return block;
}

int32_t Search(const std::string& block, const char* key) {
  return SortedTextSearch(block.data(), static_cast<uint32_t>(block.size()), key);
}

TEST(SortedTextSearch, FindsEveryTextOfASortedBlockAtItsStart) {
  // In plain byte order the capitals would come first; here "Beatles" stands between "abba" and
  // "cher".
  const std::vector<std::string> texts = {"", "abba", "Beatles", "cher", "Doors", "eels", "Faces",
                                          "genesis", "Hole", "inxs", "Kiss"};
  const std::string block = Block(texts);
  uint32_t offset = 0;
  for (const std::string& t : texts) {
    EXPECT_EQ(Search(block, t.c_str()), static_cast<int32_t>(offset)) << t;
    // The 1 is for the terminator: the empty text takes one byte, so "abba" is at 1 and "Beatles"
    // at 6.
    offset += static_cast<uint32_t>(t.size()) + 1;
  }
  // Among these are a key before the other words, one after the last, a wrong case, a prefix and
  // an extension of a stored text.
  for (const char* missing : {"aaa", "Cher", "zz", "bea", "eelsx", "Hol"}) {
    EXPECT_EQ(Search(block, missing), -1) << missing;
  }
}

TEST(SortedTextSearch, OneTextAndEmptyOrMalformedBlocks) {
  const std::string one = Block({"solo"});
  EXPECT_EQ(Search(one, "solo"), 0);
  EXPECT_EQ(Search(one, "sol"), -1);
  EXPECT_EQ(Search(one, "olo"), -1);  // never an offset inside a text
  // With size 0 there is no text at all, so even the empty key is not found.
  EXPECT_EQ(SortedTextSearch("", 0, ""), -1);
  const std::string unterminated = "abc";
  // A text without its terminator does not count as an entry.
  EXPECT_EQ(Search(unterminated, "abc"), -1);
}

TEST(SortedTextSearch, KeysThatDifferOnlyInCaseAreNotConfused) {
  // "Abc" and "abc" are equal in the sort order, so the search must tell them apart by their exact
  // bytes. "ABC" falls in the same place and matches neither.
  const std::string block = Block({"Abc", "abc", "abd"});
  EXPECT_EQ(Search(block, "abc"), 4);
  EXPECT_EQ(Search(block, "Abc"), 0);
  EXPECT_EQ(Search(block, "ABC"), -1);
}

}  // namespace
}  // namespace oru
