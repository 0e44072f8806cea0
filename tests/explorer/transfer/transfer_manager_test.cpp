#include "explorer/transfer/transfer_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "compat/ui/dialog.h"
#include "compat/ui/ui_services.h"
#include "compat/win/fake_window_system.h"
#include "core/player/watched_tag_read.h"
#include "core/player/watched_tag_write.h"
#include "core/util/settings.h"
#include "explorer/common/command_dialogs.h"
#include "explorer/common/report_files.h"
#include "explorer/common/tag_edit_dialog.h"
#include "tests/explorer/explorer_world.h"

namespace {

namespace fs = std::filesystem;
using explorer_test::World;

// A file's tag as the fake reader gives it.
struct Tag {
  // The defaults let a test give just artist, album and title. The order after them is track,
  // year, seconds, kilobits, genre, comment, so Tag{"Band", "", "", 0, 0, 59, 128} is a 59 second
  // file at 128 kbps without title or album.
  Tag(std::string a, std::string b, std::string t, int32_t n = 0, int32_t y = 0, int32_t seconds = 0, int32_t kbits = 0,
      std::string g = "", std::string c = "")
      : artist(std::move(a)), album(std::move(b)), title(std::move(t)), track(n), year(y), length(seconds),
        bitrate(kbits), genre(std::move(g)), comment(std::move(c)) {}
  std::string artist, album, title;
  int32_t track, year, length, bitrate;
  std::string genre, comment;
};

// What the tag readers see: tags by base name (a missing name has none), and a file whose reads hang
// until released (or far too late). Shared with the reader threads, which may outlive a test.
struct TagTable {
  // Guards the other fields. A hanging read gives the lock up while it waits on `released`, so
  // reads of other files and the test's own changes can go on meanwhile.
  std::mutex mutex;
  std::condition_variable released;
  std::map<std::string, Tag> tags;
  // Compared with the base name of the file being read. While it is empty, no file with a name
  // hangs.
  std::string hanging;  // base name
  bool release = false;
  int reads = 0;
};

// Tag writes into files: the results to give by base name (1 otherwise) and the records written.
class RecordingWriter {
 public:
  // Holds the lock for the whole call, so one write is recorded at a time. The attempt is recorded
  // before the result is looked up, which is why a file set to fail with 0 still shows in
  // Written(). A line reads "name title", with " both" added when writeBoth is not zero.
  int Write(const _AUDIODATA& record, int writeBoth) {
    std::lock_guard lock(mutex_);
    const std::string name = fs::path(record.FileName.str()).filename().string();
    // Runs before the write is recorded and with mutex_ held. The mutex is not recursive, so a
    // hook must not call Written() or Write() on the same writer.
    if (onWrite) onWrite(name);
    written_.push_back(name + " " + record.Title.str() + (writeBoth != 0 ? " both" : ""));
    const auto found = results.find(name);
    return found != results.end() ? found->second : 1;
  }
  std::vector<std::string> Written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }
  // Read under the lock but filled by tests without it, so set this and onWrite before the sheet
  // starts to write.
  std::map<std::string, int> results;
  std::function<void(const std::string& name)> onWrite;  // runs in each write

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> written_;
};

// Hands each dialog line to `next` and then to `seen` (on the thread that changed the dialog).
class ForwardingDialogTrace : public compat::DialogTrace {
 public:
  // Both arguments are kept for the life of the trace, so what `seen` captures by reference must
  // live at least as long; capturing by value avoids the question.
  ForwardingDialogTrace(std::shared_ptr<compat::DialogTrace> next, std::function<void(const std::string&)> seen)
      : next_(std::move(next)), seen_(std::move(seen)) {}
  void Line(const std::string& line) override {
    // The line is recorded first, so the recording already holds it when `seen` reacts.
    next_->Line(line);
    seen_(line);
  }

 private:
  std::shared_ptr<compat::DialogTrace> next_;
  std::function<void(const std::string&)> seen_;
};

class TransferManagerTest : public ::testing::Test {
 protected:
  TransferManagerTest() {
    menus_.Install();
    // The function holds its own shared pointer to the writer, not a pointer to the fixture, so a
    // late call still finds a live object. The tag reader below does the same with the table.
    SetTagWriteFunction(
        [writer = writer_](const _AUDIODATA& record, int writeBoth) { return writer->Write(record, writeBoth); });
    // The first function reads a tag and returns 1, or 0 for a file without an entry in the table.
    // The second is left empty. The third fills a record from the path, and touches only an empty
    // artist or title.
    SetTagReadFunctions({[table = table_](const std::string& path, _AUDIODATA& record) {
                           std::unique_lock lock(table->mutex);
                           ++table->reads;
                           const std::string name = fs::path(path).filename().string();
                           // The wait ends when the fixture's destructor sets `release`, or after
                           // kFarTooLate. The read then goes on and answers normally, so it acts
                           // as a very slow file and not as a failed one.
                           if (name == table->hanging)
                             table->released.wait_for(lock, explorer_test::kFarTooLate, [&] { return table->release; });
                           // Set before the lookup, so the record names its file even when there
                           // is no tag and 0 is returned.
                           record.FileName.Assign(path);
                           const auto found = table->tags.find(name);
                           if (found == table->tags.end()) return 0;
                           const Tag& t = found->second;
                           record.Artist.Assign(t.artist);
                           record.Album.Assign(t.album);
                           record.Title.Assign(t.title);
                           record.Genre.Assign(t.genre);
                           record.Comment.Assign(t.comment);
                           record.TrackNumber = t.track;
                           record.Year = t.year;
                           record.Length = t.length;
                           record.Bitrate = t.bitrate;
                           return 1;
                         },
                         {},
                         [](const std::string& path, _AUDIODATA& record) {
                           // The album is left alone, which lets a test tell a record filled from
                           // the path from a complete one. The title is the file name without its
                           // extension: "b.mp3" gives "b".
                           if (record.Artist.empty()) record.Artist.Assign("Path Artist");
                           if (record.Title.empty()) record.Title.Assign(fs::path(path).stem().string());
                         }});
    // The reads and writes meant to end well are never cut off on a busy machine.
    SetWatchedReadLimit(explorer_test::kFarTooLate);
    SetWatchedWriteLimit(explorer_test::kFarTooLate);
  }
  // Wakes a hanging read first so its thread can finish, then resets the hooks. This runs before
  // any member is destroyed, so the menu picker is cleared while menus_ still exists.
  ~TransferManagerTest() override {
    {
      // The flag changes under the lock: a reader that has just tested it and is about to sleep
      // would otherwise miss the notification and wait out the full time.
      std::lock_guard lock(table_->mutex);
      table_->release = true;
    }
    table_->released.notify_all();
    SetTagReadFunctions({});
    SetWatchedReadLimit({});
    SetWatchedWriteLimit({});
    SetTagWriteFunction(nullptr);
    compat::SetMenuPicker(nullptr);
    compat::ClearModalScripts();
    compat::ClearSheetScripts();
  }

  // Creates the file, with any folders in `name`, under the world's "music" folder and returns its
  // full path. The tag is stored by base name only, so two files of the same name in different
  // folders share one tag. Without a tag argument the table is left as it is.
  std::string File(const std::string& name, std::optional<Tag> tag = {}) {
    const fs::path path = world_.Root() / "music" / name;
    fs::create_directories(path.parent_path());
    World::Write(path, "x");
    if (tag) {
      std::lock_guard lock(table_->mutex);
      table_->tags.insert_or_assign(fs::path(name).filename().string(), *tag);
    }
    return path.string();
  }
  // Changes what later reads give without touching the file. `name` must be the base name, and a
  // record the sheet has already read does not change by itself.
  void SetTag(const std::string& name, const Tag& tag) {
    std::lock_guard lock(table_->mutex);
    table_->tags.insert_or_assign(name, tag);
  }
  int Reads() {
    std::lock_guard lock(table_->mutex);
    return table_->reads;
  }
  std::vector<std::string> Boxes() const {
    std::vector<std::string> texts;
    for (const auto& box : ui_->MessageBoxes()) texts.push_back(box.text);
    return texts;
  }
  // The lines of the write-back log after its time line.
  std::vector<std::string> WriteBackLog() const {
    const std::string text = World::Read(GetTagWriteBackLogPath());
    std::vector<std::string> lines;
    // `at` stands on the line break before the current line and `next` on the one after it, so
    // starting at the first break skips the time line. For "T\r\nA\r\n" at is 1 and next is 4, and
    // the piece from 3 of length 1 is "A". Text after the last break is not returned.
    for (std::size_t at = text.find("\r\n"); at != std::string::npos;) {
      const std::size_t next = text.find("\r\n", at + 2);
      if (next == std::string::npos) break;
      lines.push_back(text.substr(at + 2, next - at - 2));
      at = next;
    }
    return lines;
  }

  // Selects exactly `rows` of a page's list.
  static void Select(compat::Dialog& page, const std::vector<int>& rows) {
    compat::ListViewModel& list = *page.ListView(kPageList);
    // Every row is cleared first, or rows left selected by an earlier command would be edited too.
    // An empty `rows` therefore means no selection.
    for (int row = 0; row < list.ItemCount(); ++row)
      page.ListSetItemState(kPageList, row, 0, compat::kItemSelected | compat::kItemFocused);
    for (const int row : rows) page.ListSetItemState(kPageList, row, compat::kItemSelected, compat::kItemSelected);
  }
  // The user picks `command` from the context menu over the selected rows.
  void Pick(compat::Dialog& page, const std::vector<int>& rows, int command) {
    Select(page, rows);
    // The choice is queued before the click, because the click is what opens the menu. For the
    // same reason a command that opens a dialog needs its modal script pushed before Pick is
    // called. With no rows the click lands on -1, outside the items.
    menus_.Queue(command);
    page.ListRightClick(kPageList, rows.empty() ? -1 : rows.front());
  }
  static std::vector<std::string> Column(compat::Dialog& page, int column) {
    const compat::ListViewModel& list = *page.ListView(kPageList);
    std::vector<std::string> texts;
    for (int row = 0; row < list.ItemCount(); ++row) texts.push_back(list.ItemText(row, column));
    return texts;
  }
  // Runs the sheet over the files with `script`; the sheet is kept for the test to look at.
  int RunSheet(std::vector<std::string> files, const compat::PropertySheet::Script& script) {
    // Replaces the sheet of an earlier run, so results such as the work list must be taken before
    // the next call. The sheet works on groups_ itself, and changes to the map carry over from one
    // run to the next.
    sheet_.emplace(std::move(files), groups_, compat::kNoWindow);
    return sheet_->Run(script);
  }

  // Members are destroyed in reverse order, so the sheet goes first, while the groups, the
  // scripted services and the world still exist. Keep each scoped object after the object it is
  // given.
  World world_;
  compat::FakeWindowSystem windows_;
  compat::ScopedWindowSystem scopedWindows_{windows_};
  std::shared_ptr<compat::ScriptedUiServices> ui_ = std::make_shared<compat::ScriptedUiServices>();
  compat::ScopedUiServices scopedUi_{ui_};
  std::shared_ptr<compat::RecordingDialogTrace> trace_ = std::make_shared<compat::RecordingDialogTrace>();
  compat::ScopedDialogTrace scopedTrace_{compat::DialogTraces(), trace_};
  compat::ScriptedMenuPicker menus_;
  std::shared_ptr<TagTable> table_ = std::make_shared<TagTable>();
  std::shared_ptr<RecordingWriter> writer_ = std::make_shared<RecordingWriter>();
  PlaylistSourceMap groups_;
  // Empty until RunSheet is called for the first time.
  std::optional<CTransferManagerSheet> sheet_;
};

// Four files give two audio rows and one data row: untagged.mp3 has no entry in the table, its
// read returns 0, and with the setting below it gets no row on either page.
TEST_F(TransferManagerTest, TheAudioPageShowsOneRowPerReadableAudioFileAndTheDataPageTheRest) {
  world_.SetNumber("JB_EnableTimedTagReads", 1);  // a file without a tag is left out
  const std::vector<std::string> files = {
      File("a.mp3", Tag{"Band", "Live", "Intro", 3, 2001, 185, 192, "Rock", "first"}),
      File("notes.txt"),
      File("untagged.mp3"),
      File("b.mp3", Tag{"Band", "", "", 0, 0, 59, 128}),
  };
  RunSheet(files, [&](compat::PropertySheet& sheet) {
    compat::Dialog& audio = *sheet.Page(0);
    const compat::ListViewModel& list = *audio.ListView(kPageList);
    std::vector<std::string> headings;
    for (int c = 0; c < list.ColumnCount(); ++c)
      headings.push_back(list.Column(c)->title + " " + std::to_string(list.Column(c)->width));
    EXPECT_EQ(headings, (std::vector<std::string>{"Artist 125", "Album 125", "# 30", "Title 125", "Year 40", "Genre 65",
                                                  "Comment 150", "Length 65", "Bitrate 65"}));
    EXPECT_EQ(list.Column(2)->format, compat::kColumnRight);
    ASSERT_EQ(list.ItemCount(), 2);
    // 185 seconds are 3 * 60 + 5, shown as "3:05". The seconds keep two digits, and a length under
    // a minute still shows its zero minutes, as in "0:59".
    EXPECT_EQ(list.Item(0)->texts,
              (std::vector<std::string>{"Band", "Live", "3", "Intro", "2001", "Rock", "first", "3:05", "192 Kbps"}));
    // An empty title comes from the path; the album stays empty: the incomplete image.
    EXPECT_EQ(list.Item(1)->texts, (std::vector<std::string>{"Band", "", "0", "b", "0", "", "", "0:59", "128 Kbps"}));
    EXPECT_EQ(list.Item(0)->image, kCompleteTagImage);
    EXPECT_EQ(list.Item(1)->image, kIncompleteTagImage);

    // The path of a single selection shows above the list.
    Select(audio, {1});
    // Row 1 is files[3], because the two files between have no audio row. List rows and input
    // positions are not the same numbers.
    EXPECT_EQ(audio.GetItemText(kAudioPathEdit), files[3]);
    Select(audio, {0, 1});
    EXPECT_EQ(audio.GetItemText(kAudioPathEdit), "");

    sheet.SetActivePage(1);
    compat::Dialog& data = *sheet.Page(1);
    EXPECT_EQ(data.ListView(kPageList)->Item(0)->texts, (std::vector<std::string>{"notes.txt", files[1]}));
    EXPECT_EQ(data.ListView(kPageList)->Item(0)->image, kDataFileImage);
    sheet.PressOK();
  });
  std::vector<std::string> sent;
  for (const ReviewedFile& file : sheet_->TakeWorkList()) sent.push_back(fs::path(file.Path).filename().string());
  // Audio files come before data files, so notes.txt is last here although it was second in the
  // input.
  EXPECT_EQ(sent, (std::vector<std::string>{"a.mp3", "b.mp3", "notes.txt"}));
  // The progress window while the tags are read.
  const std::vector<std::string> lines = trace_->Lines();
  // A trace line gives the kind of change, the dialog, then the control where there is one, and
  // the value. The range of 0 to 4 counts all the input files, and the name of untagged.mp3
  // appears although it ends up without a row.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "caption 513 Reading tag information..."), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "range 513 1002 0 4"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "text 513 1001 untagged.mp3"), lines.end());
}

// The steps work on one list and build on each other, so moving or removing one changes what the
// later ones expect. The rows start with titles T1, Intro, T3 and T4 and track number 3 in each.
TEST_F(TransferManagerTest, TheMenuCommandsEditTheSelectedRecords) {
  std::vector<std::string> files;
  for (const char* name : {"1.mp3", "2.mp3", "3.mp3", "4.mp3"})
    files.push_back(File(name, Tag{"Art", "Alb", std::string("T") + name[0], 3, 1999, 0, 0, "Pop", "c"}));
  // Replaces the tag stored by the loop before the sheet reads it. Row 1 then has its own artist,
  // which the tag editor step below needs.
  SetTag("2.mp3", Tag{"Other", "Alb", "Intro", 3, 1999, 0, 0, "Pop", "c"});
  RunSheet(files, [&](compat::PropertySheet& sheet) {
    compat::Dialog& page = *sheet.Page(0);
    // Columns count from 0: artist, album, track, title, year, genre, comment. The two lists of
    // the field dialog use the same numbers.
    const auto titles = [&] { return Column(page, 3); };

    // Nothing selected.
    Pick(page, {}, kPrependTrackCommand);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{kNoItemsSelected}));

    Pick(page, {1}, kPrependTrackCommand);
    // The track number is padded to two digits, so 3 becomes "03 - Intro". Only the selected row
    // changes.
    EXPECT_EQ(titles(), (std::vector<std::string>{"T1", "03 - Intro", "T3", "T4"}));
    Pick(page, {0}, kPrependArtistCommand);
    EXPECT_EQ(titles()[0], "Art - T1");

    // Numbering from 5 by 2, in list order.
    compat::PushModalScript(kAutoFillTemplate, [](compat::Dialog& d) {
      d.EditText(kAutoFillStartEdit, "5");
      d.EditText(kAutoFillIncrementEdit, "2");
      d.PressEnter();
    });
    Pick(page, {0, 2, 3}, kAutoFillCommand);
    // Rows 0, 2 and 3 get 5, 7 and 9. Row 1 is not selected, so it keeps its 3 and uses up no
    // number.
    EXPECT_EQ(Column(page, 2), (std::vector<std::string>{"5", "3", "7", "9"}));

    // Copy the album into the comment; swap artist and year.
    compat::PushModalScript(kFieldSwapTemplate, [](compat::Dialog& d) {
      EXPECT_EQ(d.Caption(), "Copy Tag Field");
      EXPECT_EQ(d.GetItemText(kFieldSwapFirstLabel), "Copy this field...");
      EXPECT_EQ(d.GetItemText(kFieldSwapSecondLabel), "to this field:");
      // Entry 1 is the album and entry 6 the comment, so row 3's comment "c" becomes "Alb".
      d.SelectEntry(kFieldSwapFirstList, 1);
      d.SelectEntry(kFieldSwapSecondList, 6);
      d.PressEnter();
    });
    Pick(page, {3}, kCopyFieldCommand);
    EXPECT_EQ(Column(page, 6)[3], "Alb");
    compat::PushModalScript(kFieldSwapTemplate, [](compat::Dialog& d) {
      EXPECT_EQ(d.Caption(), "Swap Tag Fields");
      EXPECT_EQ(d.GetItemText(kFieldSwapSecondLabel), "with this field:");
      // Entry 0 is the artist and entry 4 the year, so row 2's artist becomes the text "1999".
      d.SelectEntry(kFieldSwapFirstList, 0);
      d.SelectEntry(kFieldSwapSecondList, 4);
      d.PressEnter();
    });
    Pick(page, {2}, kSwapFieldsCommand);
    EXPECT_EQ(Column(page, 0)[2], "1999");

    // The tag editor shows what the selection shares; on Save the marked fields change, except that
    // an emptied artist, album, title or genre stays as it was (the comment is emptied).
    compat::PushModalScript(kTagEditTemplate, [](compat::Dialog& d) {
      auto& editor = dynamic_cast<TagEditDlg&>(d);
      // A field starts marked when the selected rows agree on it. The artist differs and has to be
      // marked by a click before its new text counts; album, year and comment are shared and are
      // already marked.
      EXPECT_EQ(editor.Checks[kTagArtist], 0);  // "Art" and "Other"
      EXPECT_EQ(editor.Checks[kTagAlbum], 1);
      EXPECT_EQ(d.GetItemText(kTagEdits[kTagAlbum]), "Alb");
      d.Click(kTagChecks[kTagArtist]);
      d.EditText(kTagEdits[kTagArtist], "New");
      d.EditText(kTagEdits[kTagAlbum], "");
      d.EditText(kTagEdits[kTagComment], "");
      d.EditText(kTagEdits[kTagYear], "2020");
      d.PressEnter();
    });
    Pick(page, {0, 1}, kEditTagsCommand);
    EXPECT_EQ(Column(page, 0), (std::vector<std::string>{"New", "New", "1999", "Art"}));
    EXPECT_EQ(Column(page, 1), (std::vector<std::string>{"Alb", "Alb", "Alb", "Alb"}));
    // Row 2 still shows 1999 although its year was swapped with the artist "Art": that text did
    // not take the place of the number.
    EXPECT_EQ(Column(page, 4), (std::vector<std::string>{"2020", "2020", "1999", "1999"}));
    EXPECT_EQ(Column(page, 6), (std::vector<std::string>{"", "", "c", "Alb"}));

    // Re-reading takes the tag as it is now, without filling from the path; reparsing takes the path.
    SetTag("1.mp3", Tag{"", "Disc", "", 1, 0, 0, 0});
    // The new tag has no artist and no title. Both come back empty, where a fill from the path
    // would have given "Path Artist" and "1".
    Pick(page, {0}, kRereadTagCommand);
    EXPECT_EQ(page.ListView(kPageList)->Item(0)->texts[0] + "/" + Column(page, 1)[0] + "/" + titles()[0], "/Disc/");
    // Row 1 loses its album "Alb" as well, since the path function supplies only artist and title.
    // The old record is dropped and not merely completed.
    Pick(page, {1}, kReparseCommand);
    EXPECT_EQ(Column(page, 0)[1] + "/" + Column(page, 1)[1] + "/" + titles()[1], "Path Artist//2");

    // Remove from the menu and with the Delete key.
    Pick(page, {0, 2}, kRemoveCommand);
    // Rows 1 and 3 are left and move up, so the next selection of row 1 means "T4".
    EXPECT_EQ(titles(), (std::vector<std::string>{"2", "T4"}));
    Select(page, {1});
    page.ListKeyDown(kPageList, compat::kVkDelete);
    EXPECT_EQ(titles(), (std::vector<std::string>{"2"}));
    // Activating a row opens the tag editor; cancelling it changes nothing.
    compat::PushModalScript(kTagEditTemplate, [](compat::Dialog& d) { d.PressEscape(); });
    Select(page, {0});
    page.ListActivate(kPageList, 0);
    EXPECT_EQ(titles(), (std::vector<std::string>{"2"}));
    sheet.PressCancel();
  });
  // Every command came from menu 598.
  const std::vector<compat::Menu> shown = menus_.Shown();
  ASSERT_FALSE(shown.empty());
  // The first menu shown was the one opened with nothing selected, so the full menu is offered
  // even then.
  EXPECT_EQ(shown.front().Lines(), AudioPageMenu().Lines());
  EXPECT_EQ(AudioPageMenu().Lines(),
            (std::vector<std::string>{"Edit Tag(s)...", "-", "Copy Field to Field...", "Swap Two Tag Fields...",
                                      "Auto-Fill Track Numbers...", "-", "Prepend Artist to Title",
                                      "Prepend Track Number to Title", "-", "Re-Read Fields from Tag",
                                      "Reparse Fields from Filename", "-", "Remove from Transfer List"}));
}

// Each drag is a begin, a move and a button release, as the page receives them. The cases share
// one list that is not reset between them.
TEST_F(TransferManagerTest, DraggingARowInsertsItBeforeTheRowItIsDroppedOn) {
  std::vector<std::string> files;
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) files.push_back(File(name, Tag{"A", "B", name}));
  RunSheet(files, [&](compat::PropertySheet& sheet) {
    auto& page = static_cast<CTMAudioPage&>(*sheet.Page(0));
    // Gives a point inside the row: rows are 17 high starting at 20, and 8 is about the middle.
    // Rows 0, 1 and 2 give 28, 45 and 62.
    const auto rowY = [](int row) { return 20 + 17 * row + 8; };
    struct Case {
      int from, onto;
      std::vector<std::string> order;
    };
    // Each case starts from the order the one before left. From a, b, c, dropping row 0 on row 1
    // puts a before b, which is where it was; dropping it on row 2 gives b, a, c; then row 2
    // dropped on row 0 puts c first and gives c, b, a.
    for (const Case& c : std::vector<Case>{{0, 1, {"a.mp3", "b.mp3", "c.mp3"}},   // onto the row below
                                           {0, 0, {"a.mp3", "b.mp3", "c.mp3"}},   // onto itself
                                           {0, 2, {"b.mp3", "a.mp3", "c.mp3"}},   // first onto third
                                           {2, 0, {"c.mp3", "b.mp3", "a.mp3"}}}) {  // upwards
      page.ListBeginDrag(kPageList, c.from);
      page.OnMouseMove(5, rowY(c.onto));
      // The row under the pointer is marked as the target during the move, also when it is the
      // dragged row itself.
      EXPECT_EQ(page.ListView(kPageList)->ItemState(c.onto, compat::kItemDropHilited), compat::kItemDropHilited);
      page.OnLButtonUp(5, rowY(c.onto));
      EXPECT_EQ(Column(page, 3), c.order);
      // The search from -1 covers the whole list, so no row may keep the mark after the drop.
      // DraggedRow() is back at -1, the value for no drag.
      EXPECT_EQ(page.ListView(kPageList)->NextItem(-1, compat::kItemDropHilited), -1);
      EXPECT_EQ(page.DraggedRow(), -1);
    }
    // Without a drag the pointer does nothing.
    page.OnLButtonUp(5, rowY(0));
    EXPECT_EQ(Column(page, 3), (std::vector<std::string>{"c.mp3", "b.mp3", "a.mp3"}));
    sheet.PressCancel();
  });
}

TEST_F(TransferManagerTest, TheDataPageRemovesFilesOrLeavesThemAllOut) {
  const std::vector<std::string> files = {File("a.mp3", Tag{"A", "B", "C"}), File("x.txt"), File("y.pdf"), File("z.doc")};
  // A data page the user never opens still hands over its files.
  RunSheet(files, [](compat::PropertySheet& sheet) { sheet.PressOK(); });
  // One audio file and three data files.
  EXPECT_EQ(sheet_->TakeWorkList().size(), 4u);

  RunSheet(files, [&](compat::PropertySheet& sheet) {
    sheet.SetActivePage(1);
    compat::Dialog& page = *sheet.Page(1);
    // Only "Remove" acts here.
    Pick(page, {0}, kAutoFillCommand);
    // The command before this one has no dialog script and must leave the rows alone. Rows 0 and 2
    // are x.txt and z.doc, and removing both in one command leaves y.pdf.
    Pick(page, {0, 2}, kRemoveCommand);
    EXPECT_EQ(Column(page, 0), (std::vector<std::string>{"y.pdf"}));
    sheet.PressOK();
  });
  EXPECT_EQ(menus_.Shown().front().Lines(),
            (std::vector<std::string>{"Auto-Fill Track Numbers...", "-", "Prepend Artist to Title",
                                      "Prepend Track Number to Title", "-", "Re-Read Fields from Tag",
                                      "Reparse Fields from Filename", "-", "Remove from Transfer List"}));
  std::vector<ReviewedFile> work = sheet_->TakeWorkList();
  // The audio file is entry 0 and y.pdf entry 1. A data file also carries a record, with its path
  // as the file name.
  ASSERT_EQ(work.size(), 2u);
  EXPECT_EQ(work[1].Path, files[2]);
  EXPECT_EQ(work[1].Record.FileName.str(), files[2]);

  RunSheet(files, [&](compat::PropertySheet& sheet) {
    sheet.SetActivePage(1);
    sheet.Page(1)->Click(kSkipDataCheck);
    sheet.PressOK();
  });
  // The check box leaves out the three data files without removing their rows one by one, so only
  // a.mp3 remains.
  EXPECT_EQ(sheet_->TakeWorkList().size(), 1u);
}

TEST_F(TransferManagerTest, ThePlaylistPageKeepsOnlyTheTickedGroups) {
  // A key ending in "/" is a folder and one without it a playlist file, so "Album/" and "Album"
  // are two groups. The value lists the paths, each closed by "|".
  groups_.Set("Album/", "/m/Album/1.mp3|/m/Album/2.mp3|");
  groups_.Set("Album", "/m/p/1.mp3|/m/p/2.mp3||/m/p/3.mp3|");  // the count stops at the empty piece
  groups_.Set("Live/Disc 1/", "/m/Live/Disc 1/a.mp3|");
  // The group with the empty key gets no row, and it is gone from the map after OK.
  groups_.Set("", "/m/top.mp3|");
  groups_.Set("Party", "/m/x.mp3|");
  world_.SetNumber("JB_Tx_OverwritePlaylists", 1);
  const std::vector<std::string> files = {File("a.mp3", Tag{"A", "B", "C"})};
  RunSheet(files, [&](compat::PropertySheet& sheet) {
    sheet.SetActivePage(2);
    compat::Dialog& page = *sheet.Page(2);
    // The kind is added only where two groups would show the same name. "Live/Disc 1/" and "Party"
    // have no twin and get no addition.
    EXPECT_EQ(Column(page, 0),
              (std::vector<std::string>{"Album (folder)", "Album (playlist file)", "Live/Disc 1", "Party"}));
    EXPECT_EQ(Column(page, 1), (std::vector<std::string>{"2", "2", "1", "1"}));
    EXPECT_EQ(page.IsChecked(kOverwritePlaylistsCheck), 1);
    const compat::ListViewModel& list = *page.ListView(kPageList);
    EXPECT_TRUE(list.Checked(0) && list.Checked(1) && list.Checked(2) && list.Checked(3));
    // Deselect All from the menu, Select All from its button; then two rows cleared by hand.
    menus_.Queue(kDeselectAllButton);
    page.ListRightClick(kPageList, -1);
    EXPECT_FALSE(list.Checked(0) || list.Checked(1) || list.Checked(2) || list.Checked(3));
    page.Click(kSelectAllButton);
    EXPECT_TRUE(list.Checked(0) && list.Checked(3));
    // Rows 1 and 3 are the playlist file "Album" and "Party".
    page.ListToggleCheck(kPageList, 1);
    page.ListToggleCheck(kPageList, 3);
    page.Click(kOverwritePlaylistsCheck);
    sheet.PressOK();
  });
  // Only the playlist file "Album" goes: the folder of that name stays.
  std::vector<std::string> keys;
  for (const auto& [key, value] : groups_.Entries()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Album/", "Live/Disc 1/"}));
  // Starts at 1 so that the variable's own first value cannot satisfy the check for 0.
  uint32_t overwrite = 1;
  ReadRegistryDword("JB_Tx_OverwritePlaylists", overwrite);
  EXPECT_EQ(overwrite, 0u);
  EXPECT_EQ(menus_.Shown().front().Lines(), (std::vector<std::string>{"Select All", "Deselect All"}));

  // A single row keeps its plain name. With the question turned off nothing is ticked, and a page the
  // user never opens leaves no group either.
  world_.SetNumber("JB_Tx_DisableAskAutoPlaylistCreation", 1);
  // This run works on the two groups the first one left. "Album/" no longer shares its name with
  // another group, so its row reads "Album" without the kind.
  RunSheet(files, [&](compat::PropertySheet& sheet) {
    EXPECT_EQ(sheet_->PlaylistPage().Rows().front().Name, "Album");
    EXPECT_FALSE(sheet_->PlaylistPage().Rows().front().Ticked);
    sheet.PressOK();
  });
  EXPECT_TRUE(groups_.Empty());

  // Cancel leaves the map as it was.
  groups_.Set("Kept/", "/m/k.mp3|");
  RunSheet(files, [](compat::PropertySheet& sheet) { sheet.PressCancel(); });
  // The question is still turned off here, so OK would have dropped the unticked group.
  EXPECT_EQ(groups_.Size(), 1u);
}

TEST_F(TransferManagerTest, OkWithWriteBackOffLogsOnlyThatItIsOff) {
  const std::vector<std::string> files = {File("a.mp3", Tag{"A", "B", "C"})};
  // The title is edited on purpose: there is a change that could be written, and the writer must
  // still receive nothing.
  RunSheet(files, [&](compat::PropertySheet& sheet) {
    Pick(*sheet.Page(0), {0}, kPrependArtistCommand);
    sheet.PressOK();
  });
  const std::string text = World::Read(GetTagWriteBackLogPath());
  EXPECT_EQ(text.substr(text.find("\r\n") + 2), "Tag WriteBack is disabled.\r\n");
  // Only the length of the time line is compared, since its value depends on when the test runs.
  EXPECT_EQ(text.substr(0, text.find("\r\n")).size(), std::string("12:00:00 AM  2000-01-01").size()) << text;
  EXPECT_TRUE(writer_->Written().empty());
  const std::vector<std::string> lines = trace_->Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "caption 513 Updating tag information..."), lines.end());
}

// Six files take the different ways through the write-back: unchanged, written as MP3, written as
// WMA, unreadable, failing, and one after the failure that is never reached.
TEST_F(TransferManagerTest, WriteBackWritesChangedMp3AndWmaFilesAndStopsAtAnError) {
  world_.SetNumber("ATM_TWB_Enable", 1);
  world_.SetNumber("ATM_TWB_UseV2", 1);
  // Only the read of gone.mp3 runs under a short limit: it is cut by the write of the file before it and
  // made long again when the progress shows gone.mp3, which it does once the file's line is logged.
  writer_->onWrite = [](const std::string& name) {
    if (name == "edited.wma") SetWatchedReadLimit(std::chrono::milliseconds(100));
  };
  // The trace line of the progress text when it turns to gone.mp3, built from the dialog and
  // control numbers and compared as a whole.
  const std::string goneShown =
      "text " + std::to_string(kDeleteDialogTemplate) + " " + std::to_string(kDeleteText) + " gone.mp3";
  const auto restore = [goneShown](const std::string& line) {
    if (line == goneShown) SetWatchedReadLimit(explorer_test::kFarTooLate);
  };
  // Takes the place of the fixture's trace but still passes each line on to it. As a local of the
  // test it is destroyed before the fixture's members.
  compat::ScopedDialogTrace limits(compat::DialogTraces(), std::make_shared<ForwardingDialogTrace>(trace_, restore));
  std::vector<std::string> files;
  // Only MP3 and WMA reach this edition's players as they are (other types are converted or sent as data).
  for (const char* name : {"same.mp3", "edited.mp3", "edited.wma", "gone.mp3", "failing.mp3", "after.mp3"})
    files.push_back(File(name, Tag{"A", "B", name}));
  writer_->results["failing.mp3"] = 0;
  RunSheet(files, [&](compat::PropertySheet& sheet) {
    // Row 0, same.mp3, is left out so that its record still equals the tag in the file.
    Pick(*sheet.Page(0), {1, 2, 3, 4, 5}, kPrependArtistCommand);
    {
      // The tag of this file can no longer be read in time.
      std::lock_guard lock(table_->mutex);
      // Set once the sheet has filled its list. If it were set earlier, the first read of the file
      // would hang too, under the long limit, and the row could not be edited.
      table_->hanging = "gone.mp3";
    }
    sheet.PressOK();
  });
  // An unreadable tag skips only its own file and the next one is still handled. A failed write
  // ends the pass, so after.mp3 has no line at all.
  EXPECT_EQ(WriteBackLog(), (std::vector<std::string>{
                                "Tag WriteBack is enabled.",
                                "ID3V1 format is disabled.",
                                "ID3V2 format is enabled.",
                                files[0] + ":",
                                "Tag data did not change...skipping.",
                                files[1] + ":",
                                "File type is .mp3...writing...done.",
                                files[2] + ":",
                                "File type is .wma...writing...done.",
                                files[3] + ":",
                                "Tag data could not be read from file, it may be a corrupt file...skipping.",
                                files[4] + ":",
                                "File type is .mp3...writing...error.",
                            }));
  // failing.mp3 is listed because the writer records attempts. No entry ends in " both", as only
  // the ID3v2 setting is on.
  EXPECT_EQ(writer_->Written(), (std::vector<std::string>{"edited.mp3 A - edited.mp3", "edited.wma A - edited.wma",
                                                          "failing.mp3 A - failing.mp3"}));

  // A path longer than the record holds is never written through a cut path.
  const std::string deep = File(std::string(200, 'd') + "/" + std::string(100, 'n') + ".mp3", Tag{"A", "B", "C"});
  RunSheet({deep}, [&](compat::PropertySheet& sheet) {
    Pick(*sheet.Page(0), {0}, kPrependArtistCommand);
    sheet.PressOK();
  });
  EXPECT_EQ(WriteBackLog().back(), "File type is .mp3...writing...error.");
  // Still the three writes of the first run: the error was logged without calling the writer.
  EXPECT_EQ(writer_->Written().size(), 3u);

  // Neither version chosen: ID3v1 by default.
  world_.SetNumber("ATM_TWB_UseV2", 0);
  // Nothing is edited, so the log shows the choice of format and a skipped file. The whole log is
  // compared, which also shows that it starts anew with each run.
  RunSheet({files[0]}, [](compat::PropertySheet& sheet) { sheet.PressOK(); });
  EXPECT_EQ(WriteBackLog(), (std::vector<std::string>{"Tag WriteBack is enabled.", "ID3V1 format is disabled.",
                                                      "ID3V2 format is disabled.",
                                                      "Defaulting to ID3V1 format for write-back.", files[0] + ":",
                                                      "Tag data did not change...skipping."}));
}

TEST_F(TransferManagerTest, TheSheetHasItsPagesHelpAndAMinimumSize) {
  RunSheet({File("a.mp3", Tag{"A", "B", "C"})}, [&](compat::PropertySheet& sheet) {
    // Without an address Help says which settings hold it.
    sheet.PressHelp();
    EXPECT_EQ(Boxes(), (std::vector<std::string>{
                           "Could not read url for help page from the registry.\n\nNo address of the page is set: "
                           "the setting URL_HelpATM or URL_Help holds it (set one with: ferrow-setup set URL_HelpATM "
                           "--text ADDRESS)."}));
    sheet.PressCancel();
  });
  // Only the general address is set at first. The first press of Help below opens it, and the
  // second opens the more specific URL_HelpATM, which takes precedence once it exists.
  world_.SetText("URL_Help", "https://help.example/");
  RunSheet({File("a.mp3", Tag{"A", "B", "C"})}, [&](compat::PropertySheet& sheet) {
    auto& manager = static_cast<CTransferManagerSheet&>(sheet);
    std::vector<std::string> titles;
    for (int i = 0; i < sheet.PageCount(); ++i) titles.push_back(sheet.Page(i)->Title());
    EXPECT_EQ(titles, (std::vector<std::string>{"Audio Tracks", "Data Files", "Playlists", "Options"}));
    EXPECT_EQ(sheet.Caption(), kTransferManagerTitle);
    EXPECT_FALSE(sheet.HasApplyButton());
    EXPECT_TRUE(sheet.HasHelpButton());
    EXPECT_EQ(CTransferManagerSheet::TabImages(), (std::vector<int>{9, 10, 13, 22}));

    sheet.PressHelp();
    // Changed while the sheet is open, so the address has to be looked up at each press and not
    // once at the start.
    world_.SetText("URL_HelpATM", "https://help.example/atm");
    sheet.PressHelp();

    // The lists fill their pages below the band; growing the sheet grows the pages, and it never
    // becomes smaller than at the start.
    auto& audio = manager.AudioPage();
    // With x, y, width and height, the list keeps 10 free at the left, right and bottom and starts
    // at 30. The path box above it runs from 4 to 26, so the two do not overlap.
    EXPECT_EQ(audio.ListRect(), (PageRect{10, 30, kPageWidth - 20, kPageHeight - 40}));
    EXPECT_EQ(audio.PathRect(), (PageRect{10, 4, kPageWidth - 20, 22}));
    const int width = manager.PageWidth() + 100, height = manager.PageHeight() + 50;
    // The sheet is 14 wider and 72 higher than its pages, so this size gives pages of exactly
    // `width` by `height`.
    manager.Resize(width + 14, height + 72);
    EXPECT_EQ(audio.ListRect(), (PageRect{10, 30, width - 20, height - 40}));
    manager.Resize(10, 10);
    // The request for 10 by 10 is raised to the starting size, and the list returns to its first
    // rectangle.
    EXPECT_EQ(audio.ListRect(), (PageRect{10, 30, kPageWidth - 20, kPageHeight - 40}));
    sheet.PressCancel();
  });
  std::vector<std::string> opened;
  // The services record other calls as well, such as the message box of the first run, so only the
  // opened addresses are picked out, in order.
  for (const auto& call : ui_->Calls())
    if (call.kind == compat::ScriptedUiServices::Kind::kShellOpen) opened.push_back(call.text);
  EXPECT_EQ(opened, (std::vector<std::string>{"https://help.example/", "https://help.example/atm"}));
}

}  // namespace
