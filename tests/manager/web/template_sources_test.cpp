// The loop sources, the queue control and the search of the template language over the in-memory device,
// byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "compat/settings/settings_store.h"
#include "core/util/edition.h"
#include "manager/web/template.h"
#include "manager/web/template_search.h"
#include "sqlparser/parser.h"
#include "testsupport/memory_device.h"
#include "tests/manager/web/skin_test_util.h"

namespace {

// The device's playback and queue operations, logged in call order.
class RecordingDevice : public MemoryDevice {
 public:
  // Each override logs its call before passing it on, so a call that the base class turns down is
  // logged too. Operations without an override, such as GetQueuePosition, leave no entry. The log
  // grows until a test clears it.
  std::vector<std::string> calls;

  int32_t AppendToQueue(const KernelId& id) override {
    // The id is logged as one decimal number made of both words: high word 1 and low word 15 give
    // 4294967296 + 15 = 4294967311.
    calls.push_back("AppendToQueue " + id.NumberText());
    return MemoryDevice::AppendToQueue(id);
  }
  int32_t PlayQueueCurrent() override {
    calls.push_back("PlayQueueCurrent");
    return MemoryDevice::PlayQueueCurrent();
  }
  int32_t PlayQueueNext() override {
    calls.push_back("PlayQueueNext");
    return MemoryDevice::PlayQueueNext();
  }
  int32_t PlayQueuePrevious() override {
    calls.push_back("PlayQueuePrevious");
    return MemoryDevice::PlayQueuePrevious();
  }
  int32_t GetPause() override {
    calls.push_back("GetPause");
    return MemoryDevice::GetPause();
  }
  int32_t SetPause(int32_t flag) override {
    // The argument is logged as the page code passes it, so the expected lists show whether a
    // value was adjusted before it reached the device.
    calls.push_back("SetPause " + std::to_string(flag));
    return MemoryDevice::SetPause(flag);
  }
  int32_t StopPlayback() override {
    calls.push_back("StopPlayback");
    return MemoryDevice::StopPlayback();
  }
  int32_t SetQueuePositionToTrack(const KernelId& id) override {
    calls.push_back("SetQueuePositionToTrack " + id.NumberText());
    return MemoryDevice::SetQueuePositionToTrack(id);
  }
  int32_t ShuffleQueue() override {
    calls.push_back("ShuffleQueue");
    return MemoryDevice::ShuffleQueue();
  }
  int32_t ClearQueue() override {
    calls.push_back("ClearQueue");
    return MemoryDevice::ClearQueue();
  }
  int32_t SetVolume(int32_t volume) override {
    calls.push_back("SetVolume " + std::to_string(volume));
    return MemoryDevice::SetVolume(volume);
  }
};

// Tracks 11 to 14 and one with a 64-bit id (high word 1, low word 15); 14 is locked. The data tree and the
// playlists get the ids 15 (docs) to 20 (Empty).
constexpr const char* kSourcesFixture = R"({
  "model": "Ruby", "capabilities": { "HasTrackDatabase": 1, "CanPlayOnDevice": 1 },
  "tracks": [
    { "id": 11, "artist": "Beta", "album": "Two", "title": "Zed", "tracknum": 2, "length": 185, "year": 2001,
      "genre": "Rock", "size": 1048576, "codec": "mp3", "comment": "a<b" },
    { "id": 12, "artist": "Alpha & Co", "album": "One", "title": "Song <1>", "tracknum": 7, "length": 60,
      "genre": "Pop", "size": 1024000, "codec": "mp3" },
    { "id": 13, "artist": "Alpha & Co", "album": "One", "title": "Intro", "tracknum": 1, "length": 30,
      "genre": "Pop", "codec": "ogg" },
    { "id": 14, "artist": "Beta", "album": "Two", "title": "Locked", "tracknum": 1, "locked": 1, "genre": "Rock" },
    { "id": 4294967311, "artist": "Gamma", "album": "Three", "title": "Far", "tracknum": 3, "genre": "Jazz" }
  ],
  "data": [ { "name": "docs", "children": [ { "name": "a b&c.txt", "size": 10 }, { "name": "sub", "children": [] } ] },
            { "name": "top.PDF", "size": 2048000 } ],
  "playlists": [ { "name": "Mix <1>", "tracks": [ 12, 14, 11 ] }, { "name": "Empty", "tracks": [] } ],
  "queue": [ 11, 12, 13 ], "queue_position": 1
})";

class TemplateSourcesTest : public ::testing::Test {
 protected:
  // The order matters: the store needs the settings folder, the scope needs the store, and the key
  // is created from the edition's RegistryRoot, so the edition is initialized before it.
  TemplateSourcesTest() {
    settings_root_ = skins_.Dir().Path() + "/settings";
    store_ = std::make_shared<compat::FileSettingsStore>(settings_root_);
    scoped_.emplace(store_);
    theEdition.InitFromPath("/usr/bin/pemdok");
    store_->CreateKey(theEdition.RegistryRoot);
    device_.LoadJson(kSourcesFixture);
    // A fixed seed makes a shuffle give the same order in each run.
    device_.QueueShuffleSeed = [] { return 7u; };
    // The remembered search results live outside the fixture. Without this, a search in an earlier
    // test would change what SEARCHRESULTS lists here, for example where "0 track(s) enqueued." is
    // expected.
    LastSearchResults().clear();
  }

  // Runs `text` as a page of the Default skin with the request's query variables.
  std::string Render(const std::string& text, TemplateVariables query = {}) {
    // Each call overwrites the same page file and starts with only the variables in `query`. The
    // device, the settings and the remembered search results carry over from one call to the next,
    // and some tests depend on that.
    skins_.WriteSkinFile("Default", "page.html", text);
    // The variables are kept in a member so that a test can look at what the page left in them
    // after the run.
    variables_ = std::move(query);
    StringTemplateOutput output;
    TemplatePage page(output, skins_.SkinsFolder() + "/Default/page.html", skins_.Config());
    page.ParseTemplate(variables_, &device_);
    const std::string& text_out = output.text;
    // Pages here are one line: drop the line end every page gets.
    return text_out.size() >= 2 ? text_out.substr(0, text_out.size() - 2) : text_out;
  }

  // Members are destroyed from the last to the first, so the settings scope ends before its store
  // and the fixture with the temporary folder goes last.
  skintest::SkinFixture skins_;
  std::string settings_root_;
  std::shared_ptr<compat::FileSettingsStore> store_;
  // Optional because the store it needs is made only in the constructor's body.
  std::optional<compat::ScopedSettingsStore> scoped_;
  RecordingDevice device_;
  TemplateVariables variables_;
};

// The brackets and bars keep empty fields and the border between two rows visible in the compared
// text.
const std::string kTrackRow = "[<?print(id)?>|<?print(displayname)?>|<?print(stream_url)?>|<?print(length_secs)?>]";

TEST_F(TemplateSourcesTest, LoopSourcesListTheirRowsExactly) {
  struct Case {
    const char* name;
    std::string page;
    std::string expected;
  };
  // The display name is escaped for HTML, while the URL is percent-coded and loses the angle
  // brackets, so "Song <1>" ends as "Song%201". The track number is padded to two digits and the
  // extension follows the codec.
  const std::string song12 =
      "[12|Alpha &amp; Co - One - 07 - Song &lt;1&gt;|/stream/12/Alpha%20%26%20Co%20-%20One%20-%2007%20-%20Song%201.mp3|60]";
  const std::string intro13 =
      "[13|Alpha &amp; Co - One - 01 - Intro|/stream/13/Alpha%20%26%20Co%20-%20One%20-%2001%20-%20Intro.ogg|30]";
  const std::string zed11 = "[11|Beta - Two - 02 - Zed|/stream/11/Beta%20-%20Two%20-%2002%20-%20Zed.mp3|185]";
  // The fixture gives this track neither a codec nor a length; the page falls back to mp3 and 0.
  const std::string far = "[4294967311|Gamma - Three - 03 - Far|/stream/4294967311/Gamma%20-%20Three%20-%2003%20-%20Far.mp3|0]";
  // Tracks are sorted by artist, album and track number, which puts 13 before 12. Locked track 14
  // is missing from the track loops, yet the counts of artists, albums and genres include it, as
  // in "Beta|2". In playlist 19 it is skipped without renumbering, giving 1 and 3. A megabyte here
  // is 1,024,000 bytes, so 1048576 prints as 1.02. The length of 185 seconds prints as 3:05 under
  // length_ms. Queue positions count from 0, so position 1 marks the second row as current.
  const Case cases[] = {
      {"every track sorted, the locked one left out", "<?loop(AUDIOALL)?>" + kTrackRow + "<?endloop?>",
       intro13 + song12 + zed11 + far},
      {"tracks of an artist", "<?loop(AUDIOBYARTIST,Beta)?>" + kTrackRow + "<?endloop?>", zed11},
      {"album first, then artist", "<?loop(AUDIOBYALBUM,One,Alpha & Co)?><?print(id)?>,<?endloop?>", "13,12,"},
      {"an album of another artist", "<?loop(AUDIOBYALBUM,One,Beta)?><?print(id)?>,<?endloop?>", ""},
      {"tracks of a genre", "<?loop(AUDIOBYGENRE,Rock)?><?print(id)?>,<?endloop?>", "11,"},
      {"a blank after the comma is part of the term", "<?loop(AUDIOBYGENRE, Rock)?><?print(id)?>,<?endloop?>", ""},
      {"one track in detail",
       "<?loop(AUDIOSINGLE,11)?><?print(codec)?>|<?print(title)?>|<?print(album)?>|<?print(artist)?>|"
       "<?print(genre)?>|<?print(comment)?>|<?print(length_secs)?>|<?print(length_ms)?>|<?print(tracknum)?>|"
       "<?print(year)?>|<?print(filesize)?><?endloop?>",
       "mp3|Zed|Two|Beta|Rock|a&lt;b|185|3:05|02|2001|1.02 MB"},
      {"a 64-bit id", "<?loop(AUDIOSINGLE,4294967311)?><?print(id)?>|<?print(title)?>|<?print(codec)?><?endloop?>",
       "4294967311|Far|mp3"},
      {"an unknown track still gives one row", "<?loop(AUDIOSINGLE,999)?>[<?print(id)?>|<?print(title)?>]<?endloop?>",
       "[999|]"},
      {"a size of 1,024,000 bytes", "<?loop(AUDIOSINGLE,12)?><?print(filesize)?><?endloop?>", "1.00 MB"},
      {"folders of the data root", "<?loop(DATAFOLDERS)?>[<?print(id)?>|<?print(filename)?>]<?endloop?>", "[15|docs]"},
      {"files of the data root",
       "<?loop(DATAFILES)?>[<?print(id)?>|<?print(filename)?>|<?print(dl_url)?>|<?print(ext)?>|<?print(filesize)?>]"
       "<?endloop?>",
       "[18|top.PDF|/data/18/top.PDF|.PDF|2.00 MB]"},
      {"files of a folder",
       "<?loop(DATAFILES,15)?>[<?print(filename)?>|<?print(dl_url)?>|<?print(ext)?>]<?endloop?>",
       "[a b&amp;c.txt|/data/16/a%20b%26c.txt|.txt]"},
      {"folders of a folder", "<?loop(DATAFOLDERS,15)?><?print(filename)?><?endloop?>", "sub"},
      {"one data item", "<?loop(DATASINGLE,16)?><?print(filename)?>|<?print(filesize)?><?endloop?>",
       "a b&amp;c.txt|0.00 MB"},
      {"playlists in device order",
       "<?loop(PLAYLISTS)?>[<?print(id)?>|<?print(name)?>|<?print(count)?>]<?endloop?>",
       "[20|Empty|0][19|Mix &lt;1&gt;|3]"},
      {"a playlist's entries keep their numbers", "<?loop(PLAYLIST,19)?><?print(plnum)?>:<?print(id)?>,<?endloop?>",
       "1:12,3:11,"},
      {"artists with their track counts", "<?loop(ARTISTS)?>[<?print(name)?>|<?print(count)?>]<?endloop?>",
       "[Alpha &amp; Co|2][Beta|2][Gamma|1]"},
      {"albums", "<?loop(ALBUMS)?>[<?print(name)?>|<?print(count)?>]<?endloop?>", "[One|2][Three|1][Two|2]"},
      {"albums of an artist", "<?loop(ALBUMS,Beta)?>[<?print(name)?>|<?print(count)?>]<?endloop?>", "[Two|2]"},
      {"genres", "<?loop(GENRES)?>[<?print(name)?>|<?print(count)?>]<?endloop?>", "[Jazz|1][Pop|2][Rock|2]"},
      {"the queue with its states",
       "<?loop(QUEUE)?>[<?print(aqnum)?>|<?print(status)?>|<?print(statuscode)?>|<?print(id)?>]<?endloop?>",
       "[1|Already Played|q_alreadyplayed|11][2|Current|q_current|12][3|Not Yet Played|q_notyetplayed|13]"},
      {"a loop inside a loop", "<?loop(ARTISTS)?><?print(name)?>:<?loop(AUDIOBYARTIST,from_url)?><?endloop?>;<?endloop?>",
       "Alpha &amp; Co:;Beta:;Gamma:;"},
      {"a source in lower case", "<?loop(audioall)?>x<?endloop?>", "Unknown loop type: 'audioall'."},
      {"no rows leaves the body unrun", "<?loop(PLAYLIST,20)?>x<?endloop?>", ""},
  };
  // The loops only read the device, so the order of the cases does not matter.
  for (const Case& c : cases) EXPECT_EQ(Render(c.page), c.expected) << c.name;
}

TEST_F(TemplateSourcesTest, ArgumentsComeFromTheRequestOnceAndExactly) {
  // Request values arrive escaped for HTML. They have to be turned back before the lookup, or
  // "Alpha &amp; Co" would not match the artist "Alpha & Co".
  const TemplateVariables query = {{"ltype", "AUDIOBYALBUM"}, {"larg1", "One"}, {"larg2", "Alpha &amp; Co"}};
  EXPECT_EQ(Render("<?loop(from_url,from_url,from_url)?><?print(id)?>,<?endloop?>", query), "13,12,");
  // Only an argument that is exactly "from_url" is replaced.
  EXPECT_EQ(Render("<?loop(AUDIOBYALBUM,from_url, from_url)?><?print(id)?>,<?endloop?>", query), "");
  // The inner loop takes its artist at its first run and keeps it for the later rows.
  EXPECT_EQ(Render("<?loop(ARTISTS)?><?loop(AUDIOBYARTIST,from_url)?><?print(id)?>,<?endloop?><?set(larg1,Beta)?>"
                   "<?endloop?>",
                   {{"larg1", "Gamma"}}),
            "4294967311,4294967311,4294967311,");
}

TEST_F(TemplateSourcesTest, SkinsListsFoldersAndZippedSkinsByName) {
  skins_.WriteSkinFile("Default", "index.html", "x");
  skins_.WriteSkinFile("Blue <x>", "index.html", "x");
  skins_.WriteZipSkin("Zip.ZSK", {{"index.html", "x"}});
  webtest::WriteFile(skins_.SkinsFolder() + "/notes.txt", "not a skin");
  skins_.Values().Set("Skr_Skin", "Zip.ZSK");
  // The rows are sorted by name, the plain file notes.txt is left out, and `selected` is empty for
  // each skin but the stored one.
  EXPECT_EQ(Render("<?loop(SKINS)?>[<?print(name)?>|<?print(selected)?>]<?endloop?>"),
            "[Blue &lt;x&gt;|][Default|][Zip.ZSK|selected]");
  // With an empty setting Default counts as selected, and it is the second of the three rows.
  skins_.Values().Set("Skr_Skin", "");
  EXPECT_EQ(Render("<?loop(SKINS)?><?print(selected)?>,<?endloop?>"), ",selected,,");
}

TEST_F(TemplateSourcesTest, QueueCommandsCallTheDeviceAndReport) {
  struct Case {
    const char* page;
    std::vector<std::string> calls;
    std::string result;
  };
  // The cases share one device, so their order matters: skipto 14 must run while the queue still
  // lacks 14, which later cases append. Pause reads the state, sets the opposite and reads it
  // again for the report. Prev and next move first and then play. Volume is held within 0 to 100,
  // and text that is no number counts as 0. Enqueueing by artist, genre or playlist takes locked
  // track 14, while AUDIOALL leaves it out. Command names are trimmed and lower-cased, but source
  // names must match exactly.
  const Case cases[] = {
      {"<?qcontrol(PLAY)?>", {"PlayQueueCurrent"}, "Playback started."},
      {"<?qcontrol(pause)?>", {"GetPause", "SetPause 1", "GetPause"}, "Playback paused."},
      {"<?qcontrol(prev)?>", {"PlayQueuePrevious", "PlayQueueCurrent"}, "Skipped to previous track."},
      {"<?qcontrol(next)?>", {"PlayQueueNext", "PlayQueueCurrent"}, "Skipped to next track."},
      {"<?qcontrol( stop )?>", {"StopPlayback"}, "Playback stopped."},
      {"<?qcontrol(skipto,13)?>", {"SetQueuePositionToTrack 13", "PlayQueueCurrent"},
       "Skipped to: Alpha &amp; Co - One - 01 - Intro."},
      // A track the queue does not hold (none named, or one only on the player) is not skipped to, and the
      // track at the queue's place is not played for it.
      {"<?qcontrol(skipto)?>", {"SetQueuePositionToTrack 0"}, "Nothing was played: the Active Queue has no track there."},
      {"<?qcontrol(skipto,14)?>", {"SetQueuePositionToTrack 14"}, "Nothing was played: the Active Queue has no track there."},
      {"<?qcontrol(shuffle)?>", {"ShuffleQueue", "StopPlayback"}, "Active Queue shuffled."},
      {"<?qcontrol(clear)?>", {"ClearQueue", "StopPlayback"}, "Active Queue cleared."},
      {"<?qcontrol(volume,150)?>", {"SetVolume 100"}, "Volume set to 100%."},
      {"<?qcontrol(volume,-5)?>", {"SetVolume 0"}, "Volume set to 0%."},
      {"<?qcontrol(volume,loud)?>", {"SetVolume 0"}, "Volume set to 0%."},
      {"<?qcontrol(volume,42)?>", {"SetVolume 42"}, "Volume set to 42%."},
      {"<?qcontrol(enqueue,AUDIOSINGLE,12)?>", {"AppendToQueue 12"}, "1 track(s) enqueued."},
      // Both words of an id are kept (on the Oru driver the second is the file's generation).
      {"<?qcontrol(enqueue,AUDIOSINGLE,4294967311)?>", {"AppendToQueue 4294967311"}, "1 track(s) enqueued."},
      {"<?qcontrol(enqueue,AUDIOALL)?>",
       {"AppendToQueue 13", "AppendToQueue 12", "AppendToQueue 11", "AppendToQueue 4294967311"},
       "4 track(s) enqueued."},
      {"<?qcontrol(enqueue,AUDIOBYARTIST,Beta)?>", {"AppendToQueue 14", "AppendToQueue 11"}, "2 track(s) enqueued."},
      {"<?qcontrol(enqueue,AUDIOBYALBUM,One,Alpha & Co)?>", {"AppendToQueue 13", "AppendToQueue 12"},
       "2 track(s) enqueued."},
      {"<?qcontrol(enqueue,AUDIOBYGENRE,Rock)?>", {"AppendToQueue 14", "AppendToQueue 11"}, "2 track(s) enqueued."},
      {"<?qcontrol(enqueue,PLAYLIST,19)?>", {"AppendToQueue 12", "AppendToQueue 14", "AppendToQueue 11"},
       "3 track(s) enqueued."},
      {"<?qcontrol(enqueue,SEARCHRESULTS)?>", {}, "0 track(s) enqueued."},
      {"<?qcontrol(enqueue,audioall)?>", {}, "Unknown enqueue loop type: 'audioall'."},
      {"<?qcontrol(Rewind)?>", {}, "Unknown queue control command: 'rewind'."},
  };
  for (const Case& c : cases) {
    // Only the log is emptied here; queue, position and volume stay as the previous case left
    // them.
    device_.calls.clear();
    // The queue command itself writes nothing to the page. It leaves its report in the variable
    // qresult, which the second command prints.
    EXPECT_EQ(Render(c.page + std::string("<?print(qresult)?>")), c.result) << c.page;
    EXPECT_EQ(device_.calls, c.calls) << c.page;
  }
  // 42 comes from the last volume case; the cases after it do not touch the volume.
  EXPECT_EQ(device_.Volume(), 42);
}

// A player that does not play tracks itself is asked nothing by the playback commands, and the page
// says why; a play that found no track says so.
TEST_F(TemplateSourcesTest, PlaybackCommandsTellWhatThePlayerDid) {
  const std::string noPlayback = "This player does not play tracks itself: there is no playback to control.";
  RecordingDevice silent;
  // Unlike the main fixture, this device does not state CanPlayOnDevice. Its queue does hold a
  // track, so the message cannot come from an empty queue.
  silent.LoadJson(R"({ "model": "Ruby", "tracks": [ { "id": 11, "title": "Zed" } ], "queue": [ 11 ] })");
  for (const char* command : {"play", "pause", "prev", "next", "stop", "skipto,11", "volume,50"}) {
    SCOPED_TRACE(command);
    // Render always runs pages on `device_`, so the page is built and run by hand here.
    skins_.WriteSkinFile("Default", "page.html", std::string("<?qcontrol(") + command + ")?><?print(qresult)?>");
    StringTemplateOutput output;
    TemplatePage page(output, skins_.SkinsFolder() + "/Default/page.html", skins_.Config());
    TemplateVariables variables;
    page.ParseTemplate(variables, &silent);
    // This output has not gone through Render, so the line end of the page is still there. Volume
    // has a message of its own.
    EXPECT_EQ(output.text, (std::string_view(command) == "volume,50"
                                ? "This player does not play tracks itself: it has no volume to set."
                                : noPlayback) + std::string("\r\n"));
    // Even GetPause must not be called: the capability is checked before the logged operations.
    EXPECT_EQ(silent.calls, std::vector<std::string>{});
  }
  // This runs on the device that can play. After the clear there is no current track, so play
  // reports that nothing was played.
  EXPECT_EQ(Render("<?qcontrol(clear)?><?qcontrol(play)?><?print(qresult)?>"),
            "Nothing was played: the Active Queue has no track there.");
}

TEST_F(TemplateSourcesTest, QueueRowsAndCommandsKeepBothWordsOfAnId) {
  // Entries 4294967311 and 15 differ only in the second word (on the Oru driver: the generation).
  Render("<?qcontrol(clear)?><?qcontrol(enqueue,AUDIOSINGLE,4294967311)?><?qcontrol(enqueue,AUDIOSINGLE,15)?>");
  // No track has the id 15, so its row is filled with "Unknown" and track number 00. Looking only
  // at the low word would mix it up with 4294967311, whose low word is also 15.
  EXPECT_EQ(Render("<?loop(QUEUE)?>[<?print(id)?>|<?print(displayname)?>|<?print(stream_url)?>]<?endloop?>"),
            "[4294967311|Gamma - Three - 03 - Far|/stream/4294967311/Gamma%20-%20Three%20-%2003%20-%20Far.mp3]"
            "[15|Unknown - Unknown - 00 - Unknown|/stream/15/Unknown%20-%20Unknown%20-%2000%20-%20Unknown.mp3]");
  device_.calls.clear();
  // Entry 15 names no track of the player: nothing plays, and the page says so.
  EXPECT_EQ(Render("<?qcontrol(skipto,15)?><?print(qresult)?>"), "Nothing was played: the Active Queue has no track there.");
  // Positions count from 0: entry 4294967311 stands at 0 and entry 15 at 1. The position is that
  // of entry 15 although nothing was played.
  EXPECT_EQ(device_.GetQueuePosition(), 1);
  EXPECT_EQ(Render("<?qcontrol(skipto,4294967311)?><?print(qresult)?>"), "Skipped to: Gamma - Three - 03 - Far.");
  EXPECT_EQ(device_.GetQueuePosition(), 0);
  // The volume box of the page shows the volume just set.
  EXPECT_EQ(Render("<?qcontrol(volume,33)?><?print(volume)?>"), "33");
}

TEST_F(TemplateSourcesTest, QueueCommandsFromTheRequest) {
  // All four parts come from the request. "ENQUEUE" works because commands are lower-cased, and
  // the artist is unescaped before the lookup, which finds tracks 13 and 12.
  EXPECT_EQ(Render("<?qcontrol(from_url,from_url,from_url,from_url)?><?print(qresult)?>",
                   {{"qcmd", "ENQUEUE"}, {"qarg1", "AUDIOBYALBUM"}, {"qarg2", "One"}, {"qarg3", "Alpha &amp; Co"}}),
            "2 track(s) enqueued.");
  // The request's parts of the result are escaped once.
  EXPECT_EQ(Render("<?qcontrol(from_url,from_url)?><?print(qresult)?>", {{"qcmd", "enqueue"}, {"qarg1", "&lt;b&gt;"}}),
            "Unknown enqueue loop type: '&lt;b&gt;'.");
  // The value is turned back to "<b>" and escaped again for the page. Escaping it without turning
  // it back first would print "&amp;lt;b&amp;gt;".
  EXPECT_EQ(Render("<?qcontrol(from_url)?><?print(qresult)?>", {{"qcmd", "&lt;b&gt;"}}),
            "Unknown queue control command: '&lt;b&gt;'.");
  device_.calls.clear();
  // Without a qcmd in the request the command is empty. It still clears qresult, so an old report
  // is not shown again, and it leaves the device alone.
  EXPECT_EQ(Render("<?set(qresult,old)?><?qcontrol(from_url)?>[<?print(qresult)?>]"), "[]");
  EXPECT_TRUE(device_.calls.empty());
  // After the queue was cleared, pausing twice toggles.
  EXPECT_EQ(Render("<?qcontrol(pause)?><?print(qresult)?>|<?qcontrol(pause)?><?print(qresult)?>"),
            "Playback paused.|Playback unpaused.");
}

class SearchTest : public TemplateSourcesTest {
 protected:
  // Returns the condition that the last accepted search stored in the settings.
  std::string LastQuery() {
    return skins_.Values().Get("SQL_LastSearchQuery");
  }
  // The ids a page lists, then its search error.
  std::string Search(const std::string& args) {
    // The loop stands before the print because running it is what sets search_error. With empty
    // `args` the page still has the comma after SEARCH, so the search type is an empty argument.
    return Render("<?loop(SEARCH," + args + ")?><?print(id)?>,<?endloop?>|<?print(search_error)?>");
  }
  // Gives the ids in the order the query returned them, which can differ from the sorted order on
  // the page.
  std::vector<uint64_t> Remembered() {
    std::vector<uint64_t> ids;
    for (const KernelId& id : LastSearchResults()) ids.push_back(id.Number());
    return ids;
  }
};

TEST_F(SearchTest, ModesBuildTheirConditionsAndListSorted) {
  struct Case {
    const char* args;
    const char* listed;
    const char* condition;
  };
  // The simple mode takes artist, album, title and genre by position; blank ones are skipped and
  // the rest trimmed, so "simple, , , , Pop" asks for the genre only. The closing "1=1" keeps the
  // condition valid when no term is given. The quick mode tries one term on four fields: "o"
  // misses only the Gamma track, which has no o in any of them. The "?" operator finds parts of a
  // text without regard to case. In advanced mode "+" stands for a blank, and lengths 60 and 185
  // pass "> 50". Locked track 14 is listed here.
  const Case cases[] = {
      {"simple,Beta", "14,11,|", "artist?'Beta' AND 1=1"},
      {"simple, , , , Pop", "13,12,|", "genre?'Pop' AND 1=1"},
      {"simple,alpha,One,intro,pop", "13,|", "artist?'alpha' AND album?'One' AND title?'intro' AND genre?'pop' AND 1=1"},
      {"simple", "13,12,14,11,4294967311,|", "1=1"},
      {"quick,o", "13,12,14,11,|", "artist?'o' OR album?'o' OR genre?'o' OR title?'o'"},
      {"advanced,length+>+50", "12,11,|", "length > 50"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Search(c.args), c.listed) << c.args;
    EXPECT_EQ(LastQuery(), c.condition) << c.args;
  }
  // The last case was the advanced one. Its condition is left in this variable with ">" already
  // escaped for HTML.
  EXPECT_EQ(variables_["last_sqlquery"], "length &gt; 50");
  // The next page shows the stored condition, escaped.
  EXPECT_EQ(Render("<?print(last_query)?>"), "length &gt; 50");
}

TEST_F(SearchTest, ResultsAreRememberedInResultOrder) {
  // The ORDER BY is accepted, but the page sorts its rows by artist, album and track number
  // anyway. The query's own order shows only in the remembered ids.
  EXPECT_EQ(Search("advanced,1=1 ORDER BY id DESC"), "13,12,14,11,4294967311,|");
  EXPECT_EQ(Remembered(), (std::vector<uint64_t>{4294967311, 14, 13, 12, 11}));
  EXPECT_EQ(Render("<?loop(SEARCHRESULTS)?><?print(id)?>,<?endloop?>"), "4294967311,14,13,12,11,");
  device_.calls.clear();
  EXPECT_EQ(Render("<?qcontrol(enqueue,SEARCHRESULTS)?><?print(qresult)?>"), "5 track(s) enqueued.");
  // Enqueueing the remembered results sorts them again: the first one queued is 13, although the
  // remembered list starts with 4294967311.
  EXPECT_EQ(device_.calls.front(), "AppendToQueue 13");
}

TEST_F(SearchTest, FailuresAreReportedAndRejectionsKeepTheResults) {
  ASSERT_EQ(Search("simple,Beta"), "14,11,|");
  // The query returns 11 before 14; the page above shows 14 first because its track number 1 comes
  // before 2.
  const std::vector<uint64_t> kept = {11, 14};
  struct Case {
    const char* args;
    const char* page;
    bool keeps;  // LastSearchResults unchanged
  };
  // Input that is turned down before a query is run leaves the remembered list as it was. The last
  // two rows get as far as the query, and the list changes even though nothing was found. The type
  // "Simple" fails because types are matched with their case, and an empty type or an empty
  // condition gives neither rows nor a message.
  const Case cases[] = {
      {"simple,O'Brien", "|Search terms cannot contain the ' character.", true},
      {"quick,it's", "|Search terms cannot contain the ' character.", true},
      {"advanced,1=1; DELETE FROM audio", "|Invalid Query: only a condition on the audio table is accepted.", true},
      {"advanced,artist ?", "|Invalid Query: only a condition on the audio table is accepted.", true},
      {"advanced,1=1 FROM data", "|Invalid Query: only a condition on the audio table is accepted.", true},
      {"Simple,Beta", "|Invalid search type: Simple", true},
      {"advanced, ", "|", true},
      {"", "|", true},
      {"simple,Nobody", "|No search results found.", false},
      {"advanced,nosuch = 1", "|SQL Error: No such field.\n\nnosuch\n0", false},
  };
  for (const Case& c : cases) {
    // The search is repeated before each case because a case that does not keep the results would
    // spoil the comparison for the next one.
    ASSERT_EQ(Search("simple,Beta"), "14,11,|");
    EXPECT_EQ(Search(c.args), c.page) << c.args;
    EXPECT_EQ(Remembered() == kept, c.keeps) << c.args;
  }
  // A failed search leaves the last stored condition.
  EXPECT_EQ(LastQuery(), "artist?'Beta' AND 1=1");
}

TEST_F(SearchTest, AMissingParserIsReported) {
  ASSERT_EQ(Search("simple,Beta"), "14,11,|");
  // Registering an empty creator takes the parser away and returns the one registered before,
  // which has to be put back for the tests that follow.
  sqlparser::ParserCreator previous = sqlparser::RegisterParserClass(sqlparser::kParserClassName, {});
  // EXPECT rather than ASSERT: a failure here must not return early, or the parser would stay
  // unregistered.
  EXPECT_EQ(Search("quick,x"), "|Could not initialize search parser.");
  sqlparser::RegisterParserClass(sqlparser::kParserClassName, previous);
  // Unlike a rejected search, this failure empties the remembered results.
  EXPECT_TRUE(LastSearchResults().empty());
}

}  // namespace
