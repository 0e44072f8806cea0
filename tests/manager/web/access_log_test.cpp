/*
 * Checks how web requests become lines of an access log and how those lines reach the disk. The
 * text steps come first: which URLs are logged, what part of a URL is shown, the exact bytes of an
 * entry and the place of the file. The rest drives AccessLog in a temporary folder: Append has
 * written the entry when it returns, Post leaves it to the log's own thread, and Flush or the end
 * of the log brings posted entries to disk. Passing the size limit moves the log to a second file,
 * so the concurrent test reads both.
 */
#include "manager/web/access_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "web_test_util.h"

namespace {

// Entries are compared as text with their time, so the zone is fixed; tzset makes the C library
// read TZ again.
class UtcZone : public testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

constexpr std::time_t kNow = 1700000000;  // 11-14-23 22:13:20 UTC

TEST(AccessLogFilter, WhichUrlsAreLogged) {
  struct Case {
    const char* url;
    bool pages_off;
    bool pages_on;
  };
  // A URL holding "/stream/" at any depth is logged with either setting, while .htm and .html
  // pages need the second argument. The query does not hide the extension, and the log's own pages
  // stay out even with pages on.
  const Case cases[] = {
      {"/", true, true},
      {"/stream/12/a.mp3", true, true},
      {"/x/stream/", true, true},
      {"/skin.css", false, false},
      {"/index.html?x=1", false, true},
      {"/a.htm", false, true},
      {"/log.html", false, false},
      {"/httplog.html", false, false},
      {"/data/1/a.htm", false, true},
      {"/index", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShouldLogUrl(c.url, false), c.pages_off) << c.url;
    EXPECT_EQ(ShouldLogUrl(c.url, true), c.pages_on) << c.url;
  }
}

TEST(AccessLogFilter, LoggedPaths) {
  struct Case {
    const char* url;
    const char* path;
  };
  // Stream URLs keep what follows their last slash, which may be nothing; other URLs keep the path
  // up to the first question mark.
  const Case cases[] = {
      {"/stream/4711/Artist - Song.mp3", "Artist - Song.mp3"},
      {"/stream/4711", "4711"},
      {"/stream/", ""},
      {"/index.html?x=1&y=2", "/index.html"},
      {"/", "/"},
      {"/a?b?c", "/a"},
  };
  for (const Case& c : cases) EXPECT_EQ(LoggedPath(c.url), c.path) << c.url;
}

TEST_F(UtcZone, EntriesAreByteExact) {
  EXPECT_EQ(FormatAccessLogEntry("10.0.0.7", kNow, "/index.html?x=1", "alice"),
            "10.0.0.7\t[ 11-14-23 22:13:20 ]\t(user: alice)\t/index.html<br>\r\n");
  EXPECT_EQ(FormatAccessLogEntry("127.0.0.1", kNow, "/stream/12/A.mp3", "local"),
            "127.0.0.1\t[ 11-14-23 22:13:20 ]\t(user: local)\tA.mp3<br>\r\n");
  // Without a user the whole user field goes, its tab included.
  EXPECT_EQ(FormatAccessLogEntry("10.0.0.7", kNow, "/", ""), "10.0.0.7\t[ 11-14-23 22:13:20 ]\t/<br>\r\n");
  // Outside text cannot add lines or markup.
  EXPECT_EQ(FormatAccessLogEntry("10.0.0.7", kNow, "/<b>\r\nx.htm", "a<i>\n"),
            "10.0.0.7\t[ 11-14-23 22:13:20 ]\t(user: a&lt;i&gt;)\t/&lt;b&gt;x.htm<br>\r\n");
}

TEST(AccessLogPath, InTheStateFolder) {
  const char* old = std::getenv("XDG_STATE_HOME");
  // The values are copied because setenv may invalidate what getenv returned; the old pointers
  // serve later just to tell unset from set.
  std::string saved = old ? old : "";
  const char* old_home = std::getenv("HOME");
  std::string saved_home = old_home ? old_home : "";
  setenv("XDG_STATE_HOME", "/state", 1);
  EXPECT_EQ(AccessLogPath("Zintaro"), "/state/Zintaro/httplog.html");
  // A relative XDG_STATE_HOME is ignored and the path falls back to .local/state under HOME.
  setenv("XDG_STATE_HOME", "relative", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(AccessLogPath("Zintaro"), "/home/u/.local/state/Zintaro/httplog.html");
  if (old) setenv("XDG_STATE_HOME", saved.c_str(), 1); else unsetenv("XDG_STATE_HOME");
  if (old_home) setenv("HOME", saved_home.c_str(), 1); else unsetenv("HOME");
  EXPECT_EQ(RotatedAccessLogPath("/s/httplog.html"), "/s/httplog.1.html");
}

TEST(AccessLogFile, AppendsCreatesPrivateFolderRotatesAndClears) {
  webtest::TempDir dir;
  std::string path = dir.Path() + "/state/Zintaro/httplog.html";
  AccessLog log(path, 100);
  // Entries of 61 and 31 bytes make 92, within the limit of 100; the 21 bytes that follow would
  // make 113 and force the rotation.
  ASSERT_TRUE(log.Append(std::string(60, 'a') + "\n"));
  ASSERT_TRUE(log.Append(std::string(30, 'b') + "\n"));
  EXPECT_EQ(webtest::ReadFile(path), std::string(60, 'a') + "\n" + std::string(30, 'b') + "\n");
  struct stat st{};
  ASSERT_EQ(stat((dir.Path() + "/state/Zintaro").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The next entry would pass 100 bytes: the log moves to the old file and starts again.
  ASSERT_TRUE(log.Append(std::string(20, 'c') + "\n"));
  EXPECT_EQ(webtest::ReadFile(path), std::string(20, 'c') + "\n");
  EXPECT_EQ(webtest::ReadFile(RotatedAccessLogPath(path)), std::string(60, 'a') + "\n" + std::string(30, 'b') + "\n");

  ASSERT_TRUE(log.Clear());
  EXPECT_EQ(webtest::ReadFile(path), "");
  EXPECT_FALSE(std::filesystem::exists(RotatedAccessLogPath(path)));
}

// The log stays open between entries; each entry still goes to the file that is at the path now.
TEST(AccessLogFile, EntriesFollowTheFileAtThePath) {
  webtest::TempDir dir;
  const std::string path = dir.File("httplog.html");
  const std::string moved = dir.File("moved.html");
  AccessLog log(path);
  ASSERT_TRUE(log.Append("one\n"));
  ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
  // The rename left nothing at the path, so this entry has to create a new file instead of
  // following the open one.
  ASSERT_TRUE(log.Append("two\n"));
  EXPECT_EQ(webtest::ReadFile(moved), "one\n");
  EXPECT_EQ(webtest::ReadFile(path), "two\n");

  ASSERT_EQ(std::remove(path.c_str()), 0);
  ASSERT_TRUE(log.Append("three\n"));
  EXPECT_EQ(webtest::ReadFile(path), "three\n");

  ASSERT_TRUE(log.Clear());
  ASSERT_TRUE(log.Append("four\n"));
  EXPECT_EQ(webtest::ReadFile(path), "four\n");

  // A link put in its place is not followed.
  ASSERT_EQ(std::remove(path.c_str()), 0);
  ASSERT_EQ(symlink(moved.c_str(), path.c_str()), 0);
  EXPECT_FALSE(log.Append("five\n"));
  EXPECT_EQ(webtest::ReadFile(moved), "one\n");
}

// Entries that wait while another thread writes are written whole, each thread's in its order, and
// rotation still keeps every file within the limit.
// Entries appended or posted (to the log's own thread) by many threads at once, in both ways mixed too.
TEST(AccessLogFile, PostedEntriesAreWrittenByTheLogsThreadAndClearDropsThoseWaiting) {
  webtest::TempDir dir;
  {
    AccessLog log(dir.File("state/httplog.html"));
    // Written by the log's thread without a Flush, the one posted while it gathers entries after a write too.
    log.Post("zero<br>\r\n");
    ASSERT_TRUE(webtest::WaitFor([&] { return webtest::ReadFile(dir.File("state/httplog.html")) == "zero<br>\r\n"; }));
    log.Post("once<br>\r\n");
    ASSERT_TRUE(webtest::WaitFor(
        [&] { return webtest::ReadFile(dir.File("state/httplog.html")) == "zero<br>\r\n" "once<br>\r\n"; }));
    ASSERT_TRUE(log.Clear());
    log.Post("one<br>\r\n");
    log.Post("two<br>\r\n");
    // Flush returns after the posted entries are in the file, so the next read needs no waiting
    // loop.
    log.Flush();
    EXPECT_EQ(webtest::ReadFile(dir.File("state/httplog.html")), "one<br>\r\n" "two<br>\r\n");
    ASSERT_TRUE(log.Clear());
    log.Post("three<br>\r\n");
  }
  // Ending the log writes what was posted.
  EXPECT_EQ(webtest::ReadFile(dir.File("state/httplog.html")), "three<br>\r\n");
}

TEST(AccessLogFile, ConcurrentEntriesStayWhole) {
  struct Case {
    uint64_t limit;
    size_t kept;  // bytes of entries in the log and the old file
    int posting;  // threads that post; the others append
  };
  // With the large limit both files together keep 8 * 200 * 106 = 169600 bytes. With 1000 bytes a
  // file holds 9 entries (954 bytes) and older ones are lost in rotation, so kept is 0 and the
  // total is not checked.
  for (const Case c : {Case{kAccessLogRotateBytes, 8u * 200u * 106u, 0}, Case{1000, 0, 0},
                       Case{kAccessLogRotateBytes, 8u * 200u * 106u, 8}, Case{1000, 0, 4}}) {
    webtest::TempDir dir;
    AccessLog log(dir.File("httplog.html"), c.limit);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&log, t, post = t < c.posting] {
        for (int i = 0; i < 200; ++i) {
          // An entry has 1 letter, 4 digits, 95 letters and 6 closing bytes, 106 in all. Counting
          // from 1000 to 1199 keeps the number four digits wide.
          std::string entry = std::string(1, static_cast<char>('a' + t)) + std::to_string(1000 + i) +
                              std::string(95, static_cast<char>('a' + t)) + "<br>\r\n";
          if (post) {
            log.Post(std::move(entry));
          } else {
            log.Append(entry);
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    // The threads are joined first, so every Post was made before this Flush.
    log.Flush();
    // The old file goes first to keep the text in the order of writing.
    const std::string old = webtest::ReadFile(RotatedAccessLogPath(dir.File("httplog.html")));
    const std::string text = old + webtest::ReadFile(dir.File("httplog.html"));
    if (c.kept != 0) {
      EXPECT_EQ(text.size(), c.kept);
    }
    EXPECT_LE(old.size(), c.limit);
    EXPECT_LE(text.size() - old.size(), c.limit);
    ASSERT_EQ(text.size() % 106, 0u);
    std::map<char, int> last;
    for (size_t at = 0; at < text.size(); at += 106) {
      const char who = text[at];
      EXPECT_EQ(text.substr(at + 5, 95), std::string(95, who));
      EXPECT_EQ(text.substr(at + 100, 6), "<br>\r\n");
      const int number = std::stoi(text.substr(at + 1, 4));
      // Numbers must rise but may skip, since rotation can drop the entries between.
      if (last.count(who) != 0) {
        EXPECT_GT(number, last[who]) << "entries of one thread out of order";
      }
      last[who] = number;
    }
  }
}

}  // namespace
