// The template language: tokenizing, parsing and running pages, byte for byte.
#include "manager/web/template.h"

#include <gtest/gtest.h>

#include "tests/manager/web/skin_test_util.h"

namespace {

class TemplateTest : public ::testing::Test {
 protected:
  // Runs `text` as the page "page.html" of the Default skin and returns what it wrote.
  std::string Render(const std::string& text) {
    skins_.WriteSkinFile("Default", "page.html", text);
    StringTemplateOutput output;
    TemplatePage page(output, skins_.SkinsFolder() + "/Default/page.html", skins_.Config());
    // The device is null, so pages in this file can use only commands that get by without one. An
    // unknown queue command is reported before a device is needed.
    page.ParseTemplate(variables_, nullptr);
    return output.text;
  }

  skintest::SkinFixture skins_;
  // Render does not reset these, so a page sees what earlier pages of the same test have set.
  TemplateVariables variables_;
};

TEST_F(TemplateTest, PagesProduceExactBytes) {
  struct Case {
    const char* name;
    std::string page;
    std::string expected;
  };
  const Case cases[] = {
      {"plain text gets CR LF", "a\nb", "a\r\nb\r\n"},
      {"CR LF files keep single line ends", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"print between tags", "<p><?print(title)?></p>", "<p>Hi</p>\r\n"},
      {"print trims its argument text", "<? print(  title  ) ?>", "Hi\r\n"},
      {"print of a missing variable", "[<?print(nothing)?>]", "[]\r\n"},
      {"a command-only line leaves its line end", "<?set(x,1)?>\n<?print(x)?>", "\r\n1\r\n"},
      {"set keeps the blank after the comma", "<?set(a, b)?>[<?print(a)?>]", "[ b]\r\n"},
      {"closing parentheses vanish anywhere", "<?set(a,x)y)?><?print(a)?>", "xy\r\n"},
      {"doubled commas separate two arguments", "<?set(a,,b)?><?print(a)?>", "b\r\n"},
      {"empty parentheses", "<?print()?>", "'print' command has wrong number of arguments.\r\n"},
      {"printu with two arguments", "<?printu(a,b)?>", "'print' command has wrong number of arguments.\r\n"},
      {"set with one argument", "<?set(a)?>", "'set' command has wrong number of arguments.\r\n"},
      {"include with none", "<?include()?>", "'include' command has wrong number of arguments.\r\n"},
      {"qcontrol with five", "<?qcontrol(a,b,c,d,e)?>", "'qcontrol' command has wrong number of arguments.\r\n"},
      {"loop with seven", "<?loop(a,b,c,d,e,f,g)?>", "'loop' command has wrong number of arguments.\r\n"},
      {"capitalised name", "<?Print(title)?>", "Unrecognized command 'Print'.\r\n"},
      {"empty command", "a<?" "?>b", "ab\r\n"},
      {"command starting with a parenthesis", "a<?(x)?>b", "ab\r\n"},
      {"html command", "a<?html?>b", "ab\r\n"},
      {"missing close drops the rest", "before<?print(title) after\nnext", "beforenext\r\n"},
      {"xml declaration copied", "<?xml version=\"1.0\"?><r><?print(title)?></r>",
       "<?xml version=\"1.0\"?><r>Hi</r>\r\n"},
      {"xml declaration alone", "<?xml version=\"1.0\"?>", "<?xml version=\"1.0\"?>\r\n"},
      {"xml declaration without close loses the line", "x<?xml version\nnext", "next\r\n"},
      {"if on a set variable", "<?if(title)?>yes<?else?>no<?endif?>", "yes\r\n"},
      {"if on a missing variable", "<?if(none)?>yes<?else?>no<?endif?>", "no\r\n"},
      {"if on a blank", "<?if(blank)?>yes<?else?>no<?endif?>", "yes\r\n"},
      {"if on an empty value", "<?if(empty)?>yes<?else?>no<?endif?>", "no\r\n"},
      {"if without endif takes the rest", "<?if(none)?>a\nb", ""},
      {"if with two arguments", "<?if(a,b)?>text<?endif?>",
       "'if' command has wrong number of arguments.textUnrecognized command 'endif'.\r\n"},
      {"second else is an error", "<?if(none)?>a<?else?>b<?else?>c<?endif?>", "bUnrecognized command 'else'.c\r\n"},
      {"stray end markers", "<?endloop?><?else?>",
       "Unrecognized command 'endloop'.Unrecognized command 'else'.\r\n"},
      {"printu codes the raw text for a URL", "<?printu(amp)?>|<?print(amp)?>", "%7Camp%7C%7Cqmark%7C|&amp;?\r\n"},
      {"unknown loop source", "<?loop(audioall)?>x<?endloop?>.", "Unknown loop type: 'audioall'..\r\n"},
      {"empty loop source runs nothing", "<?loop(from_url)?>x<?endloop?>.", ".\r\n"},
      {"loop source from the request", "<?set(ltype,  ZED )?><?loop(from_url)?><?endloop?>",
       "Unknown loop type: 'ZED'.\r\n"},
      {"queue control writes nothing", "<?qcontrol(Bogus)?>[<?print(qresult)?>]",
       "[Unknown queue control command: 'bogus'.]\r\n"},
      {"empty queue command", "<?set(qresult,x)?><?qcontrol(from_url)?>[<?print(qresult)?>]", "[]\r\n"},
      {"include of a missing file", "a<?include(none.html)?>b", "aCannot include 'none.html'.b\r\n"},
  };
  for (const Case& c : cases) {
    // The variables are set anew for each case, because several pages set variables such as a, x
    // or ltype that would otherwise reach the next one.
    variables_ = {{"title", "Hi"}, {"empty", ""}, {"blank", " "}, {"amp", "&amp;?"}};
    EXPECT_EQ(Render(c.page), c.expected) << c.name;
  }
}

TEST_F(TemplateTest, LoopBodyGathersItsLineEnds) {
  const std::string page = "<?loop(X)?>\nrow\n<?endloop?>\nend";
  // The unknown source gives its message and the body is not run, so the line ends inside the loop
  // vanish. Only the line end after the end marker follows, and then "end" with its own.
  EXPECT_EQ(Render(page), "Unknown loop type: 'X'.\r\nend\r\n");
  // The body holds the line end after the loop command and "row" with its own; the end marker's line end
  // follows the loop once.
  TokenList tokens;
  TokenizeTemplateLine("<?loop(X)?>\r\n", tokens);
  TokenizeTemplateLine("row\r\n", tokens);
  TokenizeTemplateLine("<?endloop?>\r\n", tokens);
  StringTemplateOutput output;
  // The page object serves only as the owner of the parsed nodes. It is not run, so its path can
  // be empty.
  TemplatePage owner(output, "", skins_.Config());
  ExpList nodes;
  while (!tokens.empty()) ParseTemplateCommands(&owner, tokens, nodes);
  // The five tokens become two nodes: the loop, which takes the two texts of its body, and the
  // line end behind the end marker.
  ASSERT_EQ(nodes.size(), 2u);
  auto* loop = dynamic_cast<ExpLoop*>(nodes[0].get());
  ASSERT_NE(loop, nullptr);
  ASSERT_EQ(loop->Body.size(), 2u);
  // The reference form of dynamic_cast throws on a node of another type, so a wrong kind of node
  // fails the test instead of reading a null pointer.
  EXPECT_EQ(dynamic_cast<ExpHtml&>(*loop->Body[0]).Text, "\r\n");
  EXPECT_EQ(dynamic_cast<ExpHtml&>(*loop->Body[1]).Text, "row\r\n");
  EXPECT_EQ(dynamic_cast<ExpHtml&>(*nodes[1]).Text, "\r\n");
}

TEST_F(TemplateTest, TokensOfALine) {
  TokenList tokens;
  TokenizeTemplateLine("<p><?print(title)?></p>\r\n", tokens);
  ASSERT_EQ(tokens.size(), 3u);
  auto it = tokens.begin();
  // Plain text is carried as a token whose command is "html" and whose content is in Text;
  // commands carry theirs in Args.
  EXPECT_EQ((*it)->Command, "html");
  EXPECT_EQ((*it)->Text, "<p>");
  ++it;
  EXPECT_EQ((*it)->Command, "print");
  EXPECT_EQ((*it)->Args, std::vector<std::string>{"title"});
  ++it;
  EXPECT_EQ((*it)->Text, "</p>\r\n");

  auto token = ParseCommandToken(" loop ( A, B ,, C ) ");
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(token->Command, "loop");
  // The argument text is trimmed as a whole to "A, B ,, C" and then split, a doubled comma
  // counting as one. That is why the inner blanks of " B " and " C" stay while the outer ones are
  // gone.
  EXPECT_EQ(token->Args, (std::vector<std::string>{"A", " B ", " C"}));

  // An argument text longer than the bound is cut there.
  token = ParseCommandToken("set(a," + std::string(5000, 'x') + ")");
  ASSERT_EQ(token->Args.size(), 2u);
  // The bound applies to the whole argument text. "a," uses two characters of it, and the second
  // argument gets the rest.
  EXPECT_EQ(token->Args[1].size(), kTemplateMaxArgumentText - 2);
}

TEST_F(TemplateTest, IncludesShareTheVariables) {
  skins_.WriteSkinFile("Default", "inc/part.html", "[<?print(outer)?>]<?set(inner,from inside)?>");
  // Variables pass both ways: the included file prints `outer` and sets `inner` for the page. Its
  // own line end is kept, so the "-" starts a new line.
  EXPECT_EQ(Render("<?set(outer,o)?><?include(inc/part.html)?>-<?print(inner)?>"), "[o]\r\n-from inside\r\n");
  // Leading and doubled separators and backslashes name the same file.
  EXPECT_EQ(Render("<?include(/inc//part.html)?><?include(inc\\part.html)?>"), "[o]\r\n[o]\r\n\r\n");
  // A path that climbs out of the skin is not included.
  skins_.WriteSkinFile("Other", "secret.html", "secret");
  // The file does exist, so the refusal comes from the path and not from a failed lookup.
  EXPECT_EQ(Render("<?include(../Other/secret.html)?>"), "Cannot include '../Other/secret.html'.\r\n");
}

TEST_F(TemplateTest, SelfIncludeStopsAtTheDepthLimit) {
  std::string out = Render("x<?include(page.html)?>");
  std::string expected;
  // The loop runs one time more than the depth limit because the page itself writes an "x" before
  // its first include. The innermost page then writes the message, and each level adds its own
  // line end on the way back.
  for (int i = 0; i <= kTemplateMaxIncludeDepth; ++i) expected += "x";
  expected += "Include depth limit reached.";
  for (int i = 0; i <= kTemplateMaxIncludeDepth; ++i) expected += "\r\n";
  EXPECT_EQ(out, expected);
}

TEST_F(TemplateTest, IncludesAreCountedOverTheWholePage) {
  skins_.WriteSkinFile("Default", "leaf.html", "l");
  std::string flat;
  for (int i = 0; i < kTemplateMaxIncludes; ++i) flat += "<?include(leaf.html)?>";
  // Each include writes "l" and CR LF, which is 3 bytes, and the page adds its own 2 at the end.
  EXPECT_EQ(Render(flat).size(), static_cast<size_t>(kTemplateMaxIncludes) * 3 + 2);
  // The message is compared as well as the type, hence the try block. FAIL reports the case in
  // which nothing is thrown.
  try {
    Render(flat + "<?include(leaf.html)?>");
    FAIL() << "no limit";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "The page includes too many files.");
  }
  // Three includes of itself per level stay within the depth limit but would make 3^16 pages.
  skins_.WriteSkinFile("Default", "page.html", "x<?include(page.html)?><?include(page.html)?><?include(page.html)?>");
  // The output is held here so that the text written before the exception can still be measured
  // afterwards.
  StringTemplateOutput output;
  TemplatePage page(output, skins_.SkinsFolder() + "/Default/page.html", skins_.Config());
  EXPECT_THROW(page.ParseTemplate(variables_, nullptr), std::runtime_error);
  EXPECT_LT(output.text.size(), 100000u);
}

TEST_F(TemplateTest, PageOutputIsBounded) {
  // The limit is inclusive: ten bytes fit exactly. The write that would pass it throws and adds
  // nothing to the text.
  StringTemplateOutput output(10);
  output.Write("0123456789");
  EXPECT_THROW(output.Write("x"), std::length_error);
  EXPECT_EQ(output.text, "0123456789");
}

TEST_F(TemplateTest, NestingLimit) {
  // The variable has to be set so that the nested bodies run; otherwise the message from the
  // innermost level would not reach the output.
  variables_["title"] = "Hi";
  std::string page;
  for (int i = 0; i < kTemplateMaxNesting + 1; ++i) page += "<?if(title)?>";
  page += "in";
  for (int i = 0; i < kTemplateMaxNesting + 1; ++i) page += "<?endif?>";
  // The innermost if is refused; its endif then stands at the level of the 64th if and closes it, and the
  // last endif is an error of its own.
  EXPECT_EQ(Render(page), "Nesting limit reached.inUnrecognized command 'endif'.\r\n");
}

TEST_F(TemplateTest, LastQueryIsSetBeforeEveryFile) {
  skins_.Values().Set("SQL_LastSearchQuery", "a<b");
  skins_.WriteSkinFile("Default", "inc.html", "<?print(last_query)?>");
  // The page's own set replaces the stored query only until the next file starts. The include
  // loads "a<b" from the settings again and prints it escaped.
  EXPECT_EQ(Render("<?set(last_query,mine)?><?print(last_query)?>|<?include(inc.html)?>"),
            "mine|a&lt;b\r\n\r\n");
  // A missing settings key leaves the variable alone.
  skins_.Values().key_exists = false;
  // The page above left last_query in the variables, so they are emptied to show that this run
  // does not create it.
  variables_.clear();
  StringTemplateOutput output;
  TemplatePage page(output, skins_.SkinsFolder() + "/Default/inc.html", skins_.Config());
  page.ParseTemplate(variables_, nullptr);
  // count is used because reading with [] would itself create the entry.
  EXPECT_EQ(variables_.count("last_query"), 0u);
}

TEST_F(TemplateTest, MissingFileThrows) {
  StringTemplateOutput output;
  TemplatePage page(output, skins_.SkinsFolder() + "/nothing.html", skins_.Config());
  // A missing top page throws, whereas a missing include only writes a message into the page.
  EXPECT_THROW(page.ParseTemplate(variables_, nullptr), std::runtime_error);
}

}  // namespace
