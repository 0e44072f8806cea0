/*
 * Orders two texts by what follows a leading article. CompareIgnoringArticles moves both pointers
 * past their articles with SkipArticle, collates the rests, and falls back on the article numbers
 * and then on the raw difference. Prefix matching folds ASCII case only.
 */
#include "orulib/memorydb/articles.h"

#include <cstring>

#include "orulib/base/text.h"

namespace oru {
namespace {

// The closing space keeps "ein " from matching "eine "; the table order sets the numbers that
// break ties.
constexpr const char* kArticles[] = {"a ",   "un ",  "une ", "the ", "le ",  "la ",  "l'",
                                     "les ", "der ", "die ", "das ", "ein ", "eine ", "einen "};

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Skips a leading article; returns its number (1-based), or 0 when there is none.
int32_t SkipArticle(const char** text) {
  int32_t number = 1;
  for (const char* article : kArticles) {
    if (StartsWithNoCase(*text, article)) {
      *text += std::strlen(article);
      return number;
    }
    ++number;
  }
  return 0;
}

}  // namespace

bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++prefix, ++text) {
    if (*text == '\0' || FoldAscii(*text) != FoldAscii(*prefix)) return false;
  }
  return true;
}

int32_t CompareIgnoringArticles(const char* a, const char* b) {
  const int32_t article_a = SkipArticle(&a);
  const int32_t article_b = SkipArticle(&b);
  int32_t raw = 0;
  const int32_t d = CollateUTF8(a, b, &raw);
  if (d != 0) return d;
  // "The X" against "X" gives 4 - 0, so the bare name comes first.
  if (article_a != article_b) return article_a - article_b;
  return raw;
}

}  // namespace oru
