// The vCard reader: folded and quoted-printable lines, escapes, the property mapping of versions 2.1,
// 3.0 and 4.0, and the bounds (line, value, UTF-8) that mark a card broken or refuse a file.

#include "explorer/integrations/vcard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "compat/isolation.h"

namespace {

using vcard::Parse;

// Each line passed in must bring its own line end, as END:VCARD follows directly. The version is
// fixed at 3.0, so the 2.1 and 4.0 forms in the tests are read by their syntax, not by the version
// line.
std::string Card(const std::string& lines) { return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + lines + "END:VCARD\r\n"; }

TEST(VCard, ReadsThePropertiesOfEachVersion) {
  struct Case {
    const char* name;
    std::string lines;
    vcard::Property property;
    std::string value;
  };
  // Unfolding removes the line break and exactly one space or tab: "Ann", "  Alder" and "\tJr"
  // give "Ann AlderJr". A quoted-printable soft break removes only the "=" and the line break, so
  // the space before "Alder" stays. Without an FN line the full name is built from N with the
  // given name first, and an extended address goes on a second line below the street.
  const Case cases[] = {
      {"full name", "FN:Ann Alder\r\n", vcard::FullName, "Ann Alder"},
      {"full name from N", "N:Alder;Ann;;;\r\n", vcard::FullName, "Ann Alder"},
      {"family name", "N:Alder;Ann;;;\r\n", vcard::LastName, "Alder"},
      {"escapes", "FN:A\\, B\\; C\\\\D\\nE\r\n", vcard::FullName, "A, B; C\\D\nE"},
      {"folded line", "FN:Ann\r\n  Alder\r\n\tJr\r\n", vcard::FullName, "Ann AlderJr"},
      {"bare LF ends", "FN:Ann\n", vcard::FullName, "Ann"},
      {"group prefix", "item1.EMAIL;type=INTERNET:a@b.c\r\n", vcard::Email1Address, "a@b.c"},
      {"first e-mail wins", "EMAIL:a@b.c\r\nEMAIL:x@y.z\r\n", vcard::Email1Address, "a@b.c"},
      {"2.1 bare types", "TEL;WORK;FAX:555\r\n", vcard::BusinessFaxNumber, "555"},
      {"home fax", "TEL;TYPE=home,fax:556\r\n", vcard::HomeFaxNumber, "556"},
      {"mobile, quoted list", "TEL;TYPE=\"cell,voice\":557\r\n", vcard::MobileTelephoneNumber, "557"},
      {"4.0 tel uri", "TEL;VALUE=uri;TYPE=work:tel:+1-558\r\n", vcard::BusinessTelephoneNumber, "+1-558"},
      {"plain tel is home", "TEL:559\r\n", vcard::HomeTelephoneNumber, "559"},
      {"work address", "ADR;TYPE=work:PO 1;;1 Main St;Town;ST;12345;Land\r\n", vcard::BusinessAddressCity, "Town"},
      {"address country", "ADR:;;1 Main St;Town;ST;12345;Land\r\n", vcard::HomeAddressCountry, "Land"},
      {"extended address", "ADR:;Flat 2;1 Main St;;;;\r\n", vcard::HomeAddressStreet, "1 Main St\nFlat 2"},
      {"organisation", "ORG:Acme;Sales\r\n", vcard::CompanyName, "Acme"},
      {"nickname", "NICKNAME:Annie,A\r\n", vcard::NickName, "Annie"},
      {"quoted-printable", "FN;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:J=C3=BCrgen\r\n", vcard::FullName,
       "J\xC3\xBCrgen"},
      {"qp soft break", "NOTE:x\r\nFN;QUOTED-PRINTABLE:Ann=\r\n Alder=\r\nJr\r\n", vcard::FullName, "Ann AlderJr"},
      {"latin-1", "FN;CHARSET=ISO-8859-1:J\xFCrgen\r\n", vcard::FullName, "J\xC3\xBCrgen"},
      {"photo skipped", "PHOTO;ENCODING=b:AAAA\r\nFN:P\r\n", vcard::FullName, "P"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vcard::ParseResult result = Parse(Card(c.lines));
    ASSERT_TRUE(result.ok) << result.error;
    // The checks below index the first card directly, so a wrong count has to end the test here.
    ASSERT_EQ(result.cards.size(), 1u);
    EXPECT_FALSE(result.cards[0].broken);
    EXPECT_EQ(result.cards[0].values[c.property], c.value);
  }
}

TEST(VCard, BadLinesBreakOnlyTheirCard) {
  struct Case {
    const char* name;
    std::string lines;
  };
  // 0xC3 needs a continuation byte, and "(" is none. 0xC0 0xAF is "/" spread over two bytes, and
  // 0xED 0xA0 0x80 encodes U+D800, half of a surrogate pair. The long value is one byte over its
  // limit; the long line is over by the five bytes of "NOTE:".
  const Case cases[] = {
      {"invalid UTF-8", "FN:\xC3(\r\n"},
      {"overlong UTF-8", "FN:\xC0\xAF\r\n"},
      {"surrogate", "FN:\xED\xA0\x80\r\n"},
      {"bad qp escape", "FN;ENCODING=QUOTED-PRINTABLE:A=ZZ\r\n"},
      {"cut qp escape", "FN;ENCODING=QUOTED-PRINTABLE:A=4\r\n"},
      {"unknown charset", "FN;CHARSET=SHIFT_JIS:A\r\n"},
      {"long value", "FN:" + std::string(vcard::kMaxValueBytes + 1, 'x') + "\r\n"},
      {"long line", "NOTE:" + std::string(vcard::kMaxLineBytes, 'x') + "\r\n"},
      {"no colon", "FN\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The good card behind the bad one shows that the reader finds its place again: the parse as a
    // whole succeeds and only the first card is marked.
    const vcard::ParseResult result = Parse(Card(c.lines) + Card("FN:Good\r\n"));
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.cards.size(), 2u);
    EXPECT_TRUE(result.cards[0].broken);
    EXPECT_FALSE(result.cards[1].broken);
    EXPECT_EQ(result.cards[1].values[vcard::FullName], "Good");
  }
}

TEST(VCard, GroupsAreNotContacts) {
  const vcard::ParseResult result =
      Parse(Card("KIND:group\r\nFN:Friends\r\n") + Card("X-ADDRESSBOOKSERVER-KIND:group\r\n") + Card("FN:A\r\n"));
  ASSERT_TRUE(result.ok);
  // Groups stay in the result and are only flagged, so the sync can count and log them as skipped
  // items. A card without a kind line is a contact.
  ASSERT_EQ(result.cards.size(), 3u);
  EXPECT_FALSE(result.cards[0].contact);
  EXPECT_FALSE(result.cards[1].contact);
  EXPECT_TRUE(result.cards[2].contact);
}

TEST(VCard, RefusesFilesThatAreNoAddressBook) {
  // Empty or blank text is a valid address book without cards; text that holds something other
  // than a card is refused.
  EXPECT_TRUE(Parse("").ok);
  EXPECT_TRUE(Parse("\r\n \r\n").ok);
  EXPECT_FALSE(Parse("hello\n").ok);
  EXPECT_FALSE(Parse("BEGIN:VCARD\r\nFN:A\r\n").ok);  // ends inside its only card
  // Blank lines alone would be accepted, so only the size limit can refuse this input.
  EXPECT_FALSE(Parse(std::string(vcard::kMaxFileBytes + 1, '\n')).ok);

  const std::filesystem::path dir = compat::RuntimeDir() / "vcard_test";
  std::filesystem::create_directories(dir);
  EXPECT_FALSE(vcard::ParseFile((dir / "missing.vcf").string()).ok);
  // A directory exists and has a path like a file, yet must be refused as well.
  EXPECT_FALSE(vcard::ParseFile(dir.string()).ok);
  std::ofstream(dir / "a.vcf") << Card("FN:A\r\n");
  const vcard::ParseResult read = vcard::ParseFile((dir / "a.vcf").string());
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(read.cards.at(0).values[vcard::FullName], "A");
  std::filesystem::remove_all(dir);
}

// A named pipe with no writer is refused at once, not waited on.
TEST(VCard, APipeIsRefusedWithoutWaitingForAWriter) {
  const std::filesystem::path dir = compat::RuntimeDir() / "vcard_pipe_test";
  std::filesystem::create_directories(dir);
  const std::filesystem::path pipe = dir / "contacts.vcf";
  // mkfifo fails if the path already exists, and without the pipe the rest would test nothing.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Opening a pipe for reading normally blocks until a writer comes, so the read runs on its own
  // thread, where the test can time it. The path is captured by reference, which holds because
  // get() below waits for the thread to end.
  std::future<vcard::ParseResult> read = std::async(std::launch::async, [&] { return vcard::ParseFile(pipe.string()); });
  // wait_for returns as soon as the read ends, so a passing test does not spend this time.
  const bool ended = read.wait_for(std::chrono::minutes(2)) == std::future_status::ready;  // bounds a hang only
  EXPECT_TRUE(ended) << "the read waits for a writer";
  if (!ended) {
    // Lets a read that blocked in open() end, so that the test does.
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    // A non-blocking open for writing fails when no reader has the pipe open, hence the test
    // before closing. When it succeeds, the blocked open returns, and closing this end gives the
    // reader end of file.
    if (writer >= 0) ::close(writer);
  }
  const vcard::ParseResult result = read.get();
  EXPECT_FALSE(result.ok);
  // The text shows that the kind of file caused the refusal. A pipe read as empty would have been
  // accepted, as empty text is.
  EXPECT_EQ(result.error, "The file is not a regular file of a readable size.");
  std::filesystem::remove_all(dir);
}

}  // namespace
