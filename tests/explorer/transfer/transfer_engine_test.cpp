#include "explorer/transfer/transfer_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "compat/ui/ui_services.h"
#include "compat/win/fake_window_system.h"
#include "core/device/audio_type.h"
#include "core/player/watched_tag_read.h"
#include "core/player/watched_tag_write.h"
#include "core/util/edition.h"
#include "core/util/paths.h"
#include "core/util/printf.h"
#include "core/util/settings.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "explorer/common/last_transfer.h"
#include "explorer/common/player_answer.h"
#include "explorer/common/short_digest.h"
#include "explorer/transcode/codec_probe.h"
#include "explorer/transcode/transcode_jobs.h"
#include "explorer/transcode/transcode_rules.h"
#include "explorer/transfer/synchronisation.h"
#include "explorer/transfer/transfer_conversion.h"
#include "explorer/transfer/transfer_manager.h"
#include "tests/explorer/explorer_world.h"
#include "testsupport/memory_device.h"

namespace {

namespace fs = std::filesystem;
using explorer_test::World;
using compat::ScriptedUiServices;

// What the device answers for one file, by its base name.
struct Answer {
  int32_t upload = 0;       // UploadTrack's result
  bool present = false;     // IsTrackOnDevice
  int32_t done = 0;         // the completion's result of an upload answered 0
  uint32_t word = 0;        // the new item's first id word
  std::vector<uint32_t> progress;  // percents sent before the completion
};
Answer Says(int32_t upload, bool present = false, int32_t done = 0, uint32_t word = 0, std::vector<uint32_t> progress = {}) {
  Answer answer;
  answer.upload = upload;
  answer.present = present;
  answer.done = done;
  answer.word = word;
  answer.progress = std::move(progress);
  return answer;
}

// A device whose uploads answer from a script and complete on a worker thread, recording the
// requests the engine makes.
class ScriptedDevice : public MemoryDevice {
 public:
  ~ScriptedDevice() override {
    for (std::thread& worker : workers_) worker.join();
  }
  std::map<std::string, Answer> Script;
  std::vector<std::string> Requests;
  std::vector<int32_t> ProgressAnswers;
  std::function<void()> OnUpload;  // runs inside each upload request
  int32_t TransferErrorCode = 0;   // the error detail of the last upload
  std::string TransferErrorText;

  int32_t GetTransferErrorCode() override { return TransferErrorCode; }
  std::string GetTransferErrorText() override { return TransferErrorText; }
  std::string GetDeviceId() override {
    ++DeviceIdRequests;
    return MemoryDevice::GetDeviceId();
  }
  int DeviceIdRequests = 0;
  // The Manager ends during the uploads: they start and never complete, and the second look for the
  // Manager finds it gone.
  bool ManagerEnds = false;
  bool PeerGone() override {
    if (held_ && HoldDoneUntil()) {
      Answer done = *held_;
      held_.reset();
      done.progress.clear();
      Complete(done);
    }
    return ManagerEnds && ++peerLooks_ > 1;
  }
  // Set: an upload answered 0 reports its progress at once and completes once this gives true (asked
  // on the engine's thread at each of its looks for the Manager).
  std::function<bool()> HoldDoneUntil;

  // The request that finds the Manager stopped ("SelectMemorySegment", "IsTrackOnDevice"), as the client
  // tells it.
  std::string StoppedAt;
  void ThrowWhenStopped(const std::string& request) const {
    if (request == StoppedAt) throw ManagerSilentException(ManagerSilence{4321, true});
  }

  int32_t SelectMemorySegment(const KernelId& id) override {
    Requests.push_back("SelectMemorySegment " + std::to_string(id.Id[0]));
    ThrowWhenStopped("SelectMemorySegment");
    return 1;
  }
  int32_t IsTrackOnDevice(const _AUDIODATA& record) override {
    Requests.push_back("IsTrackOnDevice " + record.Title.str());
    ThrowWhenStopped("IsTrackOnDevice");
    return Of(record.FileName.str()).present ? 1 : 0;
  }
  int32_t SetProgressWindow(compat::Hwnd window) override {
    window_ = window;
    Requests.push_back("SetProgressWindow");
    return 1;
  }
  int32_t UploadTrack(const char* path, const _AUDIODATA& record, KernelId& out) override {
    Requests.push_back("UploadTrack " + fs::path(path).filename().string() + " " + record.Artist.str() + "/" +
                       record.Album.str() + "/" + record.Title.str());
    if (OnUpload) OnUpload();
    if (ManagerEnds) return kUploadStarted;
    // Unscripted files are stored as the in-memory player stores them.
    if (!Scripted(path)) return MemoryDevice::UploadTrack(path, record, out);
    const Answer answer = Of(path);
    out = {};
    out.Id[0] = static_cast<int32_t>(answer.word);
    if (answer.upload == 0 && HoldDoneUntil) {
      held_ = answer;
      Complete(answer, false);
    } else if (answer.upload == 0) {
      Complete(answer);
    }
    return answer.upload;
  }
  int32_t UploadDataFile(const char* path, const KernelId& folder, KernelId& out) override {
    Requests.push_back("UploadDataFile " + fs::path(path).filename().string() + " " + std::to_string(folder.Id[0]));
    const Answer answer = Of(path);
    out = {};
    out.Id[0] = static_cast<int32_t>(answer.word);
    if (answer.upload == 0) Complete(answer);
    return answer.upload;
  }
  int32_t CommitChanges() override {
    Requests.push_back("CommitChanges");
    return 0;
  }

 private:
  Answer Of(const std::string& path) const {
    const auto found = Script.find(fs::path(path).filename().string());
    return found != Script.end() ? found->second : Says(kUploadDone);
  }
  bool Scripted(const std::string& path) const { return Script.count(fs::path(path).filename().string()) != 0; }
  // As the Manager does: progress and completion sent from its own thread after the request returned.
  // (`done` false: the progress only.)
  void Complete(const Answer& answer, bool done = true) {
    const compat::Hwnd window = window_;
    workers_.emplace_back([this, window, answer, done] {
      compat::WindowSystem& windows = compat::TheWindowSystem();
      for (const uint32_t percent : answer.progress)
        ProgressAnswers.push_back(windows.SendMessage(window, kKernelProgressMessage, percent, 0, kNotifySendTimeout).value);
      if (done) windows.SendMessage(window, kKernelDoneMessage, answer.word, answer.done, kNotifySendTimeout);
    });
  }

  std::optional<Answer> held_;  // the upload whose completion waits for HoldDoneUntil
  compat::Hwnd window_ = compat::kNoWindow;
  std::vector<std::thread> workers_;
  int peerLooks_ = 0;
};

class TransferEngineTest : public ::testing::Test {
 protected:
  TransferEngineTest() {
    dialog_.SetTickClock([this] { return now_ += 250; });
    EXPECT_TRUE(dialog_.Create());
    device_.LoadJson(R"({"model": "Zuri 20", "device_id": "DEV-7", "capabilities": {"HasTrackDatabase": 1, "HasPlaylists": 1}})");
    // Tags come from this table: "artist/album/title" by base name; a missing name has no tag.
    SetTagReadFunctions({[table = tagTable_](const std::string& path, _AUDIODATA& record) {
                           ++table->reads;
                           const auto found = table->tags.find(fs::path(path).filename().string());
                           if (found == table->tags.end()) return 0;
                           const std::string& t = found->second;
                           const std::size_t a = t.find('/'), b = t.find('/', a + 1);
                           record.FileName.Assign(path);
                           record.Artist.Assign(t.substr(0, a));
                           record.Album.Assign(t.substr(a + 1, b - a - 1));
                           record.Title.Assign(t.substr(b + 1));
                           record.Size = 1000;
                           return 1;
                         },
                         {},
                         [](const std::string& path, _AUDIODATA& record) {
                           record.Artist.Assign("Path Artist");
                           record.Title.Assign(fs::path(path).stem().string());
                         }});
    // The reads and writes meant to end well are never cut off on a busy machine.
    SetWatchedReadLimit(explorer_test::kFarTooLate);
    SetWatchedWriteLimit(explorer_test::kFarTooLate);
  }
  ~TransferEngineTest() override {
    dialog_.DestroyWindow();
    SetTagReadFunctions({});
    SetTransferShellServices({});
    SetTranscodeJobs(nullptr);
    SetCodecProbe(nullptr);
    SetTagWriteFunction(nullptr);
    SetWatchedReadLimit(std::chrono::milliseconds(0));
    SetWatchedWriteLimit(std::chrono::milliseconds(0));
  }

  std::string File(const std::string& name, const std::string& tag = "") {
    const fs::path path = world_.Root() / "music" / name;
    fs::create_directories(path.parent_path());
    World::Write(path, std::string(1000, 'x'));
    if (!tag.empty()) tags_[path.filename().string()] = tag;
    return path.string();
  }
  // Runs the direct loop over the files; the log's lines without its time line.
  std::string Run(std::vector<std::string> paths, const PlaylistSourceMap& groups = {}) {
    std::deque<std::string> files(paths.begin(), paths.end());
    TempFile log((world_.Root() / "txlog.txt").string());
    log.Begin();
    RunDirectTransfer(dialog_, log, segment_, files, groups, false, true);
    const std::string text = World::Read(world_.Root() / "txlog.txt");
    return text.substr(text.find("\r\n") + 2);
  }
  // The lines of the dialog's file list.
  std::vector<std::string> ListedFiles() const {
    std::vector<std::string> lines;
    for (const auto& entry : dialog_.GetControl(kFileResultsList)->entries) lines.push_back(entry.text);
    return lines;
  }
  std::vector<std::string> Boxes() const {
    std::vector<std::string> texts;
    for (const auto& box : ui_->MessageBoxes()) texts.push_back(box.text);
    return texts;
  }

  World world_;
  compat::FakeWindowSystem windows_;
  compat::ScopedWindowSystem scopedWindows_{windows_};
  std::shared_ptr<ScriptedUiServices> ui_ = std::make_shared<ScriptedUiServices>();
  compat::ScopedUiServices scopedUi_{ui_};
  ScriptedDevice device_;
  CTransferDialog dialog_{device_};
  KernelId segment_{};
  int64_t now_ = 0;
  // Read by the tag reader's worker, which a read past its limit leaves behind: shared with it.
  struct TagTable {
    std::map<std::string, std::string> tags;
    std::atomic<int> reads{0};
  };
  std::shared_ptr<TagTable> tagTable_ = std::make_shared<TagTable>();
  std::map<std::string, std::string>& tags_ = tagTable_->tags;
  std::atomic<int>& tagReads_ = tagTable_->reads;
};

TEST_F(TransferEngineTest, FiveFilesWithALateCompletionAnExistingFileAndAFullPlayerAnsweredNo) {
  const std::vector<std::string> paths = {File("a.mp3", "Art/Alb/One"), File("b.mp3", "Art/Alb/Two"),
                                          File("c.mp3", "Art/Alb/Three"), File("d.mp3", "Art/Alb/Four"),
                                          File("e.mp3", "Art/Alb/Five")};
  device_.Script["a.mp3"] = Says(kUploadStarted, false, 0, 41, {50, 100});
  device_.Script["b.mp3"] = Says(kUploadDone, true);
  device_.Script["c.mp3"] = Says(kUploadMemoryFull);
  ui_->QueueAnswer(compat::kIdOk);  // "Memory is full."
  ui_->QueueAnswer(compat::kIdNo);  // go on?
  segment_.Id[0] = 1;

  const std::string log = Run(paths);

  const std::string dir = (world_.Root() / "music").string();
  EXPECT_EQ(log, "Transferring to Device\r\n"
                 "Transfer target is Zuri 20 and memory segment 1.\r\n"
                 "Auto-completing incomplete tags.\r\n"
                 "File: " + dir + "/a.mp3.\r\n"
                 "File is audio...reading tag...tag is good...a(Art)b(Alb)t(One)...starting transfer...complete.\r\n"
                 "File: " + dir + "/b.mp3.\r\n"
                 "File is audio...reading tag...tag is good...a(Art)b(Alb)t(Two)...already exists...skipped.\r\n"
                 "File: " + dir + "/c.mp3.\r\n"
                 "File is audio...reading tag...tag is good...a(Art)b(Alb)t(Three)...starting transfer...memory is full.\r\n"
                 "User opted to abandon transfer.\r\n"
                 "Not sent: " + dir + "/d.mp3.\r\n"
                 "Not sent: " + dir + "/e.mp3.\r\n");
  EXPECT_EQ(device_.Requests,
            (std::vector<std::string>{"SelectMemorySegment 1", "IsTrackOnDevice One", "SetProgressWindow",
                                      "UploadTrack a.mp3 Art/Alb/One", "IsTrackOnDevice Two", "IsTrackOnDevice Three",
                                      "SetProgressWindow", "UploadTrack c.mp3 Art/Alb/Three", "CommitChanges"}));
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Memory is full.",
                                               "Would you like to try to transfer the remaining files anyway?"}));
  EXPECT_EQ(dialog_.CompletedCount, 1);
  EXPECT_EQ(dialog_.AlreadyPresentCount, 1);
  EXPECT_EQ(dialog_.SkippedForTagCount, 0);
  EXPECT_EQ(dialog_.FileNumber, 3);
  EXPECT_TRUE(dialog_.CancelFlag);
  // The two files not tried: the run broke off there, and the counts hold each of the five once.
  EXPECT_EQ(dialog_.NotSentCount, 2);
  EXPECT_TRUE(dialog_.RunBroken);
  EXPECT_EQ(dialog_.ConsoleSummary(),
            "1 sent, 1 skipped, 1 failed, 0 playlists made; 2 not sent: stopped after a failure");
  EXPECT_EQ(dialog_.Results, std::vector<KernelId>{KernelId(41)});
  EXPECT_EQ(device_.ProgressAnswers, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(dialog_.BytesCompleted, 1000);
  EXPECT_EQ(dialog_.GetItemText(kTransferredCount), "1");
  EXPECT_EQ(dialog_.GetItemText(kAlreadyPresentCount), "1");
  // The results as the Last Transfer folder reads them, under the player's id, which the run asked once.
  EXPECT_EQ(device_.DeviceIdRequests, 1);
  uint32_t bytes[4] = {};
  uint32_t count = sizeof bytes;
  ASSERT_EQ(ReadRegistryBinary("Zev_Tx_LastTransfer" + ShortDigest("DEV-7"), bytes, count), 1);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(bytes[0], 41u);
}

// Three files, each sent in less than a second: the finished dialog shows the throughput of their
// bytes over their uploads' time (the clock moves 250 ms at each look).
TEST_F(TransferEngineTest, FilesSentWithinASecondShowTheirThroughput) {
  device_.Script["b.mp3"] = Says(kUploadStarted, false, 0, 42, {100});
  Run({File("a.mp3", "Art/Alb/One"), File("b.mp3", "Art/Alb/Two"), File("c.mp3", "Art/Alb/Three")});
  EXPECT_EQ(dialog_.CompletedCount, 3);
  EXPECT_EQ(dialog_.BytesCompleted, 3000);
  ASSERT_GT(dialog_.UploadMs, 0);
  EXPECT_LT(dialog_.UploadMs, 3000);
  const int64_t hundredths = dialog_.BytesCompleted * 8 / (dialog_.UploadMs * 10);
  EXPECT_GT(hundredths, 0);
  EXPECT_EQ(dialog_.LastThroughput, hundredths);
  EXPECT_EQ(dialog_.GetItemText(kThroughputText), Printf("0.%02lld Mbit/s", static_cast<long long>(hundredths)));
  EXPECT_FALSE(dialog_.UploadInCourse);
}

// A long upload whose device reports 40 % once: the bars show it, and the elapsed time runs on the
// whole time, with no further report.
TEST_F(TransferEngineTest, WhileAFileIsSentTheTimesRunAndTheBarsShowTheProgressReported) {
  device_.Script["a.mp3"] = Says(kUploadStarted, false, 0, 41, {40});
  std::vector<std::string> elapsed;
  int fileBar = 0;
  int overallBar = 0;
  int looks = 0;
  device_.HoldDoneUntil = [&] {
    // The window system's timers follow a clock of the test's own: a quarter of a second per look.
    windows_.AdvanceTime(std::chrono::milliseconds(250));
    fileBar = dialog_.GetPos(kFileBar);
    overallBar = dialog_.GetPos(kOverallBar);
    const std::string shown = dialog_.GetItemText(kElapsedText);
    if (elapsed.empty() || elapsed.back() != shown) elapsed.push_back(shown);
    return (fileBar == 40 && elapsed.size() >= 4) || ++looks > 400;
  };
  Run({File("a.mp3", "Art/Alb/One")});
  EXPECT_GE(elapsed.size(), 4u) << ::testing::PrintToString(elapsed);
  EXPECT_EQ(fileBar, 40);
  EXPECT_EQ(overallBar, 400);
  EXPECT_EQ(dialog_.CompletedCount, 1);
}

TEST_F(TransferEngineTest, EachUploadResultIsLoggedCountedAndRecordedAsItsRowSays) {
  struct Case {
    Answer answer;
    std::string tail;
    int completed, others;
    std::vector<KernelId> results;
    std::vector<std::string> boxes;
  };
  const std::vector<Case> cases = {
      {Says(kUploadDone, false, 0, 77), "starting transfer...synchronous...complete.", 1, 0, {KernelId(77)}, {}},
      {Says(kUploadStarted, false, 0, 78), "starting transfer...complete.", 1, 0, {KernelId(78)}, {}},
      {Says(kUploadStarted, false, 5, 79), "starting transfer...error (0x5)(0x0).", 0, 1, {},
       {"Could not send file:\nx.mp3\n\nError code: 5\n\nDescription:The player did not take the file."}},
      {Says(kUploadSkipped), "starting transfer...skipped.", 0, 1, {}, {}},
      {Says(kUploadNotActivated, false, 0, 80), "starting transfer...not activated for transfer...skipped.", 0, 1, {},
       {"This protected file has not yet been activated for use on this computer.\nIt will not be "
        "transferred.\n\nTry activating this file and transferring again."}},
      {Says(kUploadUnreadable), "starting transfer...could not read source file...skipped.", 0, 1, {}, {}},
      {Says(kUploadRefusedType), "starting transfer...error (0xd)(0x0).", 0, 1, {},
       {"Could not send file:\nx.mp3\n\nDescription:The player does not accept MP3 files. To convert "
        "them on the way, run ferrow-setup set Xc2_On --dword 1 (the setting Xc2_S02 holds the rule for MP3 files)."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    ui_->Clear();
    device_.Script["x.mp3"] = c.answer;
    const std::string log = Run({File("x.mp3", "A/B/C")});
    EXPECT_NE(log.find("a(A)b(B)t(C)..." + c.tail + "\r\n"), std::string::npos) << log;
    EXPECT_EQ(dialog_.CompletedCount, c.completed);
    EXPECT_EQ(dialog_.OtherSkippedCount, c.others);
    EXPECT_EQ(dialog_.Results, c.results);
    EXPECT_EQ(Boxes(), c.boxes);
    // No file remains to be tried: nothing asks whether to go on.
    EXPECT_EQ(log.find("User opted"), std::string::npos) << log;
  }
}

// A completion message carries the new track's first word alone: the last transfer keeps the whole id
// that the player lists for it, beside the first words that every reader of the first value takes.
TEST_F(TransferEngineTest, TheLastTransferKeepsTheWholeIdOfAnUploadThatCompletesLater) {
  _AUDIODATA stored;
  stored.Title.Assign("C");
  device_.AddTrack(stored, -1, KernelId(78, 4, 0, 0));
  device_.Script["x.mp3"] = Says(kUploadStarted, false, 0, 78);
  Run({File("x.mp3", "A/B/C")});
  EXPECT_EQ(dialog_.Results, std::vector<KernelId>{KernelId(78, 4, 0, 0)});
  const StoredLastTransfer last = ReadLastTransfer("DEV-7");
  EXPECT_TRUE(last.whole);
  EXPECT_EQ(last.ids, dialog_.Results);
  uint32_t words[2] = {};
  uint32_t count = sizeof words;
  ASSERT_EQ(ReadRegistryBinary("Zev_Tx_LastTransfer" + ShortDigest("DEV-7"), words, count), 1);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(words[0], 78u);
}

// A refused upload's error code and text are the device's, whatever the device is.
TEST_F(TransferEngineTest, AFailedUploadShowsTheErrorDetailTheDeviceGives) {
  device_.Script["x.mp3"] = Says(-2);
  device_.TransferErrorCode = 0x70;
  device_.TransferErrorText = "The player's disk is full.";
  const std::string log = Run({File("x.mp3", "A/B/C")});
  EXPECT_NE(log.find("a(A)b(B)t(C)...starting transfer...error (0xfffffffe)(0x70).\r\n"), std::string::npos) << log;
  EXPECT_EQ(Boxes(), (std::vector<std::string>{
                         "Could not send file:\nx.mp3\n\nError code: 112\n\nDescription:The player's disk is full."}));
}

TEST_F(TransferEngineTest, CancelIsPassedOnAndAFileTheManagerStillCompletesCounts) {
  // The user cancels while the first upload is pending: its progress is answered -1; the Manager
  // still completes it (counted and recorded), and the loop ends before the next file, which is named
  // as not sent.
  const std::vector<std::string> paths = {File("a.mp3", "A/B/One"), File("b.mp3", "A/B/Two")};
  device_.Script["a.mp3"] = Says(kUploadStarted, false, 0, 51, {10});
  device_.OnUpload = [this] { dialog_.OnCancelTransfer(); };
  std::string log = Run(paths);
  EXPECT_NE(log.find("t(One)...starting transfer...complete.\r\nTransfer canceled.\r\n"), std::string::npos) << log;
  EXPECT_EQ(device_.ProgressAnswers, (std::vector<int32_t>{-1}));
  EXPECT_EQ(dialog_.CompletedCount, 1);
  EXPECT_EQ(dialog_.Results, std::vector<KernelId>{KernelId(51)});
  EXPECT_EQ(log.find("File: " + paths[1]), std::string::npos) << log;
  EXPECT_NE(log.find("Not sent: " + paths[1] + "."), std::string::npos) << log;
  EXPECT_EQ(dialog_.NotSentCount, 1);
  EXPECT_EQ(dialog_.Caption(), "Transfer canceled.");
  EXPECT_EQ(dialog_.GetItemText(kCancelTransferButton), "Cancel");

  // A cancelled upload the Manager ends with a failure is neither counted nor recorded.
  device_.Script["a.mp3"].done = 0x80004004;
  log = Run(paths);
  EXPECT_NE(log.find("t(One)...starting transfer...canceled.\r\nTransfer canceled.\r\n"), std::string::npos) << log;
  EXPECT_EQ(dialog_.CompletedCount, 0);
  EXPECT_TRUE(dialog_.Results.empty());
  EXPECT_TRUE(ui_->MessageBoxes().empty());
}

TEST_F(TransferEngineTest, AManagerThatEndsDuringAnUploadIsNoticedWithoutAnyMessage) {
  // The upload's wait sleeps until a message comes or it is time to look for the Manager again: with
  // no message at all, the next look finds the Manager gone and the run breaks off, asking nothing: both
  // files are not sent because the Manager ended, and none failed.
  const std::vector<std::string> paths = {File("a.mp3", "A/B/One"), File("b.mp3", "A/B/Two")};
  device_.ManagerEnds = true;
  const std::string log = Run(paths);
  EXPECT_NE(log.find("t(One)...starting transfer...error (the Manager ended before the upload completed).\r\n"
                     "Transfer broken off: the Manager ended.\r\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(dialog_.RunBroken);
  EXPECT_TRUE(dialog_.ManagerEnded);
  EXPECT_EQ(dialog_.FailedCount, 0);
  EXPECT_EQ(dialog_.NotSentCount, 2);
  EXPECT_EQ(dialog_.ConsoleSummary(),
            "0 sent, 0 skipped, 0 failed, 0 playlists made; 2 not sent: " + theEdition.ManagerTitle +
                " ended during the transfer");
  EXPECT_TRUE(dialog_.Results.empty());
  // The dialog says that the run broke off, which files were not sent and why; its bars stay where the
  // run stopped.
  EXPECT_EQ(dialog_.Caption(), "Transfer broken off: " + theEdition.ManagerTitle + " ended.");
  EXPECT_EQ(dialog_.GetItemText(kFileNumberText),
            "Broken off: 2 not sent: " + theEdition.ManagerTitle + " ended during the transfer.");
  const std::vector<std::string> listed = ListedFiles();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(listed[0].starts_with("a.mp3: ") &&
              listed[0].ends_with("error (the Manager ended before the upload completed)."))
      << listed[0];
  EXPECT_EQ(listed[1], "b.mp3: not sent.");
  EXPECT_LT(dialog_.GetPos(kOverallBar), 1000);
  EXPECT_NE(log.find("Transfer broken off: the Manager ended.\r\nNot sent: " + paths[1] + ".\r\n"), std::string::npos)
      << log;
}

// A Manager found stopped as the run starts, or as the first file is looked up: nothing is asked of the
// user; every file is counted and named as not sent, with the Manager's silence as the reason, and the
// end says that the transfer could not start.
TEST_F(TransferEngineTest, AManagerStoppedBeforeTheFirstFileLeavesEveryFileCountedAsNotSent) {
  const std::vector<std::string> paths = {File("a.mp3", "A/B/One"), File("b.mp3", "A/B/Two")};
  const std::string silence = ManagerSilence{4321, true}.Text();
  for (const char* request : {"SelectMemorySegment", "IsTrackOnDevice"}) {
    SCOPED_TRACE(request);
    device_.StoppedAt = request;
    const std::string log = Run(paths);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(dialog_.RunBroken);
    EXPECT_TRUE(dialog_.EndedInFailure());
    EXPECT_EQ(dialog_.ConsoleSummary(), "0 sent, 0 skipped, 0 failed, 0 playlists made; 2 not sent: " + silence);
    EXPECT_EQ(dialog_.Caption(), "Transfer could not start: " + silence + ".");
    EXPECT_EQ(dialog_.GetItemText(kFileNumberText), "Broken off: 2 not sent: " + silence + ".");
    EXPECT_EQ(ListedFiles(), (std::vector<std::string>{"a.mp3: not sent.", "b.mp3: not sent."}));
    EXPECT_NE(log.find("Not sent: " + paths[0] + ".\r\nNot sent: " + paths[1] + ".\r\n"), std::string::npos) << log;
  }
  EXPECT_TRUE(std::none_of(device_.Requests.begin(), device_.Requests.end(),
                           [](const std::string& request) { return request.starts_with("UploadTrack"); }));
}

TEST_F(TransferEngineTest, TagRulesSkipFillOrAskAndAnAlreadyPresentTrackKeepsItsKey) {
  struct Case {
    const char* name;
    uint32_t skip, fill;
    std::optional<int32_t> dialogAnswer;  // the tag-fill dialog's OK (1) or cancel (0)
    std::string tail;
    int skippedForTag, filled;
  };
  const std::vector<Case> cases = {
      {"both", 1, 1, {}, "some required tag fields are missing...autoskipping...skipped.", 1, 0},
      {"fill", 0, 1, {}, "some required tag fields are missing...autofilling...starting transfer...synchronous...complete.", 0, 1},
      {"ask ok", 0, 0, 1, "some required tag fields are missing...manual fill...starting transfer...synchronous...complete.", 0, 0},
      {"ask no", 0, 0, 0, "some required tag fields are missing...user wanted to skip...skipped.", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_.SetNumber("JB_Tx_ITagSkip", c.skip);
    world_.SetNumber("JB_Tx_ITagFill", c.fill);
    std::vector<std::string> asked;
    SetTransferShellServices({{}, {}, {}, [&](const std::string& name, _AUDIODATA&) {
                                asked.push_back(name);
                                return c.dialogAnswer.value_or(0) == 1;
                              }});
    device_.Requests.clear();
    const std::string log = Run({File("No Album.MP3", "Art//")});
    EXPECT_NE(log.find("File is audio...reading tag..." + c.tail + "\r\n"), std::string::npos) << log;
    EXPECT_EQ(dialog_.SkippedForTagCount, c.skippedForTag);
    EXPECT_EQ(dialog_.TagsFilledCount, c.filled);
    EXPECT_EQ(asked.size(), c.dialogAnswer ? 1u : 0u);
    if (c.filled + (c.dialogAnswer.value_or(0) == 1 ? 1 : 0) > 0) {
      // The empty title takes the file name; album and genre the fill text.
      EXPECT_EQ(device_.Requests[device_.Requests.size() - 2], "UploadTrack No Album.MP3 Art/<Unknown>/No Album");
    }
  }
  // With both settings the header names both (one line with a line break inside).
  world_.SetNumber("JB_Tx_ITagSkip", 1);
  world_.SetNumber("JB_Tx_ITagFill", 1);
  EXPECT_NE(Run({File("x.mp3", "A/B/C")}).find("Auto-skipping files with incomplete tags.\r\nAuto-completing incomplete tags.\r\n"),
            std::string::npos);
}

TEST_F(TransferEngineTest, UnreadableTagsSkipOrFallBackToThePathAsTheSettingSays) {
  const std::string path = File("Untagged.mp3");
  std::string log = Run({path});
  EXPECT_NE(log.find("File is audio...reading tag...some required tag fields are missing...autofilling...starting "
                     "transfer...synchronous...complete.\r\n"),
            std::string::npos) << log;
  EXPECT_EQ(device_.Requests.back(), "CommitChanges");
  EXPECT_NE(std::find(device_.Requests.begin(), device_.Requests.end(), "UploadTrack Untagged.mp3 Path Artist/<Unknown>/Untagged"),
            device_.Requests.end());
  world_.SetNumber("JB_EnableTimedTagReads", 1);
  log = Run({path});
  EXPECT_NE(log.find("File is audio...reading tag...tag could not be read, file may be corrupted...skipped.\r\n"),
            std::string::npos) << log;
  EXPECT_EQ(dialog_.CompletedCount, 0);
  EXPECT_EQ(dialog_.SkippedForTagCount, 1);
}

TEST_F(TransferEngineTest, CommitsAfterEveryFiftiethCompletedUploadAndAfterSkipsBeforeTheFirst) {
  std::vector<std::string> paths = {File("skip1.mp3"), File("skip2.mp3")};
  world_.SetNumber("JB_EnableTimedTagReads", 1);
  for (int i = 0; i < 100; ++i) paths.push_back(File("t" + std::to_string(i) + ".mp3", "A/B/T" + std::to_string(i)));
  Run(paths);
  std::vector<std::size_t> at;  // uploads made before each commit
  std::size_t uploads = 0;
  for (const std::string& request : device_.Requests) {
    if (request.rfind("UploadTrack", 0) == 0) ++uploads;
    if (request == "CommitChanges") at.push_back(uploads);
  }
  // After each skipped file (0 completed), after uploads 50 and 100, and at the end.
  EXPECT_EQ(at, (std::vector<std::size_t>{0, 0, 50, 100, 100}));
  EXPECT_EQ(dialog_.CompletedCount, 100);
}

TEST_F(TransferEngineTest, AnEmptyListIsReportedAndSendsNothing) {
  EXPECT_EQ(Run({}), "Transferring to Device\r\nFile queue was empty.  No files transferred.\r\n");
  EXPECT_TRUE(dialog_.CancelFlag);
  EXPECT_TRUE(device_.Requests.empty());
}

TEST_F(TransferEngineTest, DataFilesGoToTheSegmentAndTheDataTransferWalksFolders) {
  const std::string notes = File("notes.txt");
  File("docs/b.txt");
  File("docs/A.txt");
  std::string log = Run({notes});
  EXPECT_NE(log.find("File is data...starting transfer...synchronous...complete.\r\n"), std::string::npos) << log;
  EXPECT_EQ(device_.Requests.back(), "CommitChanges");

  device_.Requests.clear();
  KernelId folder{};
  folder.Id[0] = 12;
  TempFile dataLog((world_.Root() / "datalog.txt").string());
  dataLog.Begin();
  RunDataTransfer(dialog_, dataLog, folder, KernelId{}, {(world_.Root() / "music" / "docs").string(), notes}, true);
  EXPECT_EQ(device_.Requests,
            (std::vector<std::string>{"SelectMemorySegment 0", "SetProgressWindow", "UploadDataFile A.txt 12",
                                      "SetProgressWindow", "UploadDataFile b.txt 12", "SetProgressWindow",
                                      "UploadDataFile notes.txt 12", "CommitChanges"}));
  EXPECT_EQ(dialog_.CompletedCount, 3);
}

// A FLAC file the player does not play goes as data; its line says how conversion would convert it, in
// the words of the front: the option page on a desktop, the set-up tool's command on a console.
TEST_F(TransferEngineTest, AnUnplayedAudioTypeSentAsDataSaysHowToConvertIt) {
  struct Case {
    bool desktop;
    uint32_t conversion;
    const char* line;
  };
  const Case cases[] = {
      {false, 0,
       "File is data (the player does not play FLAC files; to convert them, run ferrow-setup set Xc2_On --dword 1)..."},
      {true, 0,
       "File is data (the player does not play FLAC files; to convert them, turn on \"Enable Vornish during "
       "Transfers\" on the Vornish page of the Options)..."},
      // Conversion on, but the rule of FLAC files sends them as they are.
      {true, 1, "File is data (the player does not play FLAC files, and their Vornish rule does not convert them)..."},
  };
  const std::string flac = File("a.flac");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ui_->SetDesktopWords(c.desktop);
    world_.SetNumber("Xc2_On", c.conversion);
    world_.SetNumber("Xc2_S11", MakeTranscodeRule(kTranscodeUnchanged, AudioTypeFlac));
    const std::string log = Run({flac});
    EXPECT_NE(log.find(std::string(c.line) + "starting transfer...synchronous...complete.\r\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Xc2_On 1"), std::string::npos) << log;
  }
  ui_->SetDesktopWords(false);
}

TEST_F(TransferEngineTest, AutomaticPlaylistsFromTheGroupsOfTheUploadedTracks) {
  world_.SetNumber("JB_EnableTimedTagReads", 1);
  const std::string a = File("Live/a.mp3", "Band/Live/One"), b = File("Live/b.mp3"),
                    c = File("Live/Disc 1/c.mp3", "Band/Live/Three"), d = File("Live/d.mp3", "Band/Old/Four"),
                    root = File("root.mp3", "Band/X/Root");
  device_.Script["d.mp3"] = Says(kUploadDone, true);  // already there: its track is still found
  PlaylistSourceMap groups;
  for (const std::string& path : {a, b, d}) groups.Add("Live/", path);
  groups.Add("Live/Disc 1/", c);
  groups.Add("", root);
  groups.Add("Party", c);
  groups.Add("Party", a);
  std::vector<std::pair<std::string, std::vector<int32_t>>> made;
  TransferShellServices services;
  services.createPlaylist = [&](const std::string& name, const std::vector<KernelId>& tracks) {
    std::vector<int32_t> words;
    for (const KernelId& id : tracks) words.push_back(id.Id[0]);
    made.emplace_back(name, words);
    if (name == "Live - Disc 1") return kPlaylistRefused;  // the player refused it
    return name == "Party" ? -1 : static_cast<int>(tracks.size());
  };
  SetTransferShellServices(services);
  device_.LoadJson(R"({"model": "Zuri 20", "device_id": "DEV-7", "capabilities": {"HasTrackDatabase": 1, "HasPlaylists": 1},
                       "tracks": [{"id": 900, "artist": "Band", "album": "Old", "title": "Four"}]})");

  const std::string log = Run({a, b, c, d, root}, groups);

  const std::string tail = log.substr(log.find("\r\n\r\nAttempting"));
  EXPECT_EQ(tail, "\r\n\r\nAttempting to automatically build playlist 'Live/'.\r\n"
                  "Added: Band - Live - One\r\n"
                  "Could not find matching track for " + b + "...skipping.\r\n"
                  "Added: Band - Old - Four\r\n"
                  "Playlist 'Live' created with 2 items.\r\n"
                  "\r\nAttempting to automatically build playlist 'Live/Disc 1/'.\r\n"
                  "Added: Band - Live - Three\r\n"
                  "Playlist 'Live - Disc 1' was not created with its tracks: the player refused it.\r\n"
                  "\r\nAttempting to automatically build playlist 'Party'.\r\n"
                  "Added: Band - Live - Three\r\n"
                  "Added: Band - Live - One\r\n"
                  "Playlist 'Party' was not created, either because of an error, or because it already exists.\r\n");
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made[0].first, "Live");
  EXPECT_EQ(made[0].second[1], 900);
  EXPECT_EQ(made[2].second, (std::vector<int32_t>{made[1].second[0], made[0].second[0]}));
  EXPECT_EQ(dialog_.PlaylistsCreatedCount, 1);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{
                         "Directories and/or playlists were transferred.  Would you like to generate playlists out of them?"}));

  // Declined, or not asked at all.
  ui_->Clear();
  ui_->QueueAnswer(compat::kIdNo);
  EXPECT_EQ(Run({a}, groups).find("Attempting"), std::string::npos);
  EXPECT_EQ(dialog_.PlaylistsCreatedCount, 0);
  world_.SetNumber("JB_Tx_DisableAskAutoPlaylistCreation", 1);
  ui_->Clear();
  EXPECT_EQ(Run({a}, groups).find("Attempting"), std::string::npos);
  EXPECT_TRUE(ui_->MessageBoxes().empty());
  // Only the root group: nothing to ask.
  world_.SetNumber("JB_Tx_DisableAskAutoPlaylistCreation", 0);
  PlaylistSourceMap rootOnly;
  rootOnly.Add("", root);
  EXPECT_EQ(Run({root}, rootOnly).find("Attempting"), std::string::npos);
  EXPECT_TRUE(ui_->MessageBoxes().empty());
}

TEST_F(TransferEngineTest, SynchronisationSendsWhatThePlayerLacks) {
  RunSynchronisation(dialog_);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{kNoSyncFoldersMessage}));

  const std::string a = File("A/one.mp3", "Band/X/One"), b = File("A/two.mp3", "Band/X/Two"),
                    c = File("B/three.mp3", "Band/Y/Three");
  File("B/notes.txt");
  device_.Script["one.mp3"] = Says(kUploadDone, true);
  const std::string folderA = (world_.Root() / "music" / "A").string(), folderB = (world_.Root() / "music" / "B").string();
  world_.SetText("JB_Tx_SyncFolderList", folderA + "|" + folderB + "|");
  world_.SetNumber("JB_Tx_SyncLogging", 1);
  world_.SetNumber("Gen_Tx_AutoCloseDialog", 1);
  ui_->Clear();
  device_.Requests.clear();
  RunSynchronisation(dialog_);

  EXPECT_TRUE(Boxes().empty()) << "no playlists are offered after a synchronisation";
  const std::string sync = World::Read(GetSyncLogPath());
  EXPECT_EQ(sync.substr(sync.find("\r\n") + 2),
            "Folder: " + folderA + ".\r\nFolder: " + folderB + ".\r\nOn the device: " + a + ".\r\nTo be sent: " + b +
                ".\r\nTo be sent: " + c + ".\r\n2 files to send, 1 already on the device.\r\n");
  std::vector<std::string> uploads;
  for (const std::string& request : device_.Requests)
    if (request.rfind("Upload", 0) == 0) uploads.push_back(request);
  EXPECT_EQ(uploads, (std::vector<std::string>{"UploadTrack two.mp3 Band/X/Two", "UploadTrack three.mp3 Band/Y/Three"}));
  const std::string log = World::Read(GetTransferLogPath());
  EXPECT_NE(log.find("Synchronizing Device to PC\r\n"), std::string::npos) << log;
  EXPECT_EQ(dialog_.Window(), compat::kNoWindow);
}

TEST(TagFillDefaults, EmptyAndBlankFieldsTakeTheFillText) {
  World world;
  const auto fill = [] {
    _AUDIODATA record;
    record.Artist.Assign("  Band ");
    record.Album.Assign("   ");
    record.Title.Assign(" T ");
    ApplyTagFillDefaults(record);
    return record.Artist.str() + "|" + record.Album.str() + "|" + record.Genre.str() + "|" + record.Title.str();
  };
  EXPECT_EQ(fill(), "Band|<Unknown>|<Unknown>| T ");
  world.SetText("JB_Tx_ITagFillWith", "");
  EXPECT_EQ(fill(), "Band|<Unknown>|<Unknown>| T ");
  world.SetText("JB_Tx_ITagFillWith", "?");
  EXPECT_EQ(fill(), "Band|?|?| T ");
}

TEST(AutoPlaylistName, FolderKeysBecomeDashedNames) {
  EXPECT_EQ(AutoPlaylistName("Live/Disc 1/"), "Live - Disc 1");
  EXPECT_EQ(AutoPlaylistName("  Album/ "), "Album");
  EXPECT_EQ(AutoPlaylistName("Party"), "Party");
  EXPECT_EQ(AutoPlaylistName("a//"), "a - ");
}

// Every type has a decoder and an encoder.
class AllCodecs : public CodecProbe {
 public:
  bool HasDecoder(int, std::string& name) override {
    name = "decoder";
    return true;
  }
  bool HasEncoder(int, std::string& name) override {
    name = "encoder";
    return true;
  }
};

// Conversion jobs that copy their input, or fail with a code.
class CopyJobs : public TranscodeJobs {
 public:
  int32_t decodeError = 0, encodeError = 0;
  std::vector<std::string> calls;
  bool StartDecodeJob(const std::string& source, const std::string& wav, TranscodeEventFn events, void* owner) override {
    calls.push_back("decode " + fs::path(source).filename().string() + " -> " + fs::path(wav).filename().string());
    fs::copy_file(source, wav, fs::copy_options::overwrite_existing);
    std::thread([=, this] { End(events, owner, decodeError); }).detach();
    return true;
  }
  bool StartEncodeJob(const std::string& wav, const std::string& target, int type, bool vbr, int32_t value,
                      TranscodeEventFn events, void* owner) override {
    calls.push_back("encode " + fs::path(target).filename().string() + " " + std::to_string(type) + " " +
                    (vbr ? "vbr " : "cbr ") + std::to_string(value));
    fs::copy_file(wav, target, fs::copy_options::overwrite_existing);
    End(events, owner, encodeError);
    return true;
  }
  // The tag writer of the watched write; the engine waits for it, so it may note its call here.
  int WriteTag(const _AUDIODATA& record, int writeBoth) {
    calls.push_back("tag " + fs::path(record.FileName.str()).filename().string() + " " + record.Title.str() + " " +
                    std::to_string(writeBoth));
    return 1;
  }

 private:
  static void End(TranscodeEventFn events, void* owner, int32_t error) {
    events(owner, kTranscodeStarted, 0, 100);
    if (error != 0)
      events(owner, kTranscodeFailed, error, error);
    else
      events(owner, kTranscodeDone, 100, 100);
  }
};

TEST_F(TransferEngineTest, ConversionByRuleWithItsStepsAndTheTemporaryWavRemoved) {
  SetCodecProbe(std::make_shared<AllCodecs>());
  auto jobs = std::make_shared<CopyJobs>();
  SetTranscodeJobs(jobs);
  SetTagWriteFunction([jobs](const _AUDIODATA& record, int writeBoth) { return jobs->WriteTag(record, writeBoth); });
  world_.SetNumber("Xc2_On", 1);
  world_.SetNumber("Xc_MP3_CBRBitrate", 192);
  SetTranscodeRule(AudioTypeFlac, MakeTranscodeRule(1, AudioTypeMp3));
  const std::string flac = File("Song.flac", "A/B/Song");
  EXPECT_EQ(NeedsTranscode(flac), 1);
  EXPECT_EQ(NeedsTranscode(File("plain.mp3", "A/B/Plain")), 0);

  std::string log = Run({flac});
  EXPECT_NE(log.find("tag is good...a(A)b(B)t(Song)...Vornishing to MP3 CBR 192...starting transfer...synchronous...complete."),
            std::string::npos) << log;
  EXPECT_EQ(jobs->calls, (std::vector<std::string>{"decode Song.flac -> conv-0.wav", "encode conv-0.mp3 2 cbr 192", "tag Song.mp3 Song 1"}));
  EXPECT_EQ(device_.Requests.back(), "CommitChanges");
  EXPECT_NE(std::find(device_.Requests.begin(), device_.Requests.end(), "UploadTrack Song.mp3 A/B/Song"), device_.Requests.end());
  const fs::path xcode = GetTempFolder("xcode");
  EXPECT_TRUE(fs::is_empty(xcode)) << "temporary and converted files are deleted";

  for (const auto& [decode, encode, text] : std::vector<std::tuple<int, int, std::string>>{
           {-3, 0, "Vornish decoding error -3...skipped."}, {0, -4, "Vornishing to MP3 CBR 192...Vornish encoding error -4...skipped."}}) {
    jobs->decodeError = decode;
    jobs->encodeError = encode;
    log = Run({flac});
    EXPECT_NE(log.find("t(Song)..." + text + "\r\n"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_empty(xcode));
    EXPECT_EQ(dialog_.OtherSkippedCount, 1);
  }
  // Without jobs the conversion fails at once.
  SetTranscodeJobs(nullptr);
  EXPECT_NE(Run({flac}).find("Vornish decoding error -1...skipped."), std::string::npos);
  // An already present track is never converted: the device is asked about the file the upload would send.
  jobs->calls.clear();
  SetTranscodeJobs(jobs);
  device_.Script["Song.mp3"] = Says(kUploadDone, true);
  EXPECT_NE(Run({flac}).find("already exists...skipped."), std::string::npos);
  EXPECT_TRUE(jobs->calls.empty());
}

TEST_F(TransferEngineTest, AConvertedFileALateTagWriterHoldsIsNeitherSentNorDeleted) {
  SetCodecProbe(std::make_shared<AllCodecs>());
  SetTranscodeJobs(std::make_shared<CopyJobs>());
  world_.SetNumber("Xc2_On", 1);
  SetTranscodeRule(AudioTypeFlac, MakeTranscodeRule(1, AudioTypeMp3));
  // The late writer outlives its write's limit: what it touches is shared with it.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool ended = false;
  };
  const auto gate = std::make_shared<Gate>();
  SetWatchedWriteLimit(std::chrono::milliseconds(100));
  SetTagWriteFunction([gate](const _AUDIODATA&, int) {
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->changed.wait(lock, [&] { return gate->open; });
    gate->ended = true;
    gate->changed.notify_all();
    return 1;
  });
  const std::string flac = File("Song.flac", "A/B/Song");
  const std::string target = (fs::path(GetTempFolder("xcode")) / "Song.mp3").string();

  std::string log = Run({flac});
  EXPECT_NE(log.find("Vornishing to MP3 CBR 128...tag write timed out...skipped."), std::string::npos) << log;
  EXPECT_EQ(dialog_.OtherSkippedCount, 1);
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(TagWriteHolds(target));
  // A new conversion of the same name must not replace the held file either.
  log = Run({flac});
  EXPECT_NE(log.find("t(Song)...tag write still running...skipped."), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(target));
  // Nor is a held source file sent as it is.
  const std::string mp3 = File("Held.mp3", "A/B/Held");
  _AUDIODATA held;
  held.FileName.Assign(mp3);
  EXPECT_EQ(WriteTagWithTimeout(held, 0), 0);
  log = Run({mp3});
  EXPECT_NE(log.find("tag write still running...skipped."), std::string::npos) << log;
  for (const std::string& request : device_.Requests) EXPECT_EQ(request.find("UploadTrack"), std::string::npos) << request;

  {
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->open = true;
    gate->changed.notify_all();
    ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::minutes(2), [&] { return gate->ended; }));
  }
  // Two minutes only bound a failure.
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       (TagWriteHolds(target) || TagWriteHolds(mp3)) && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(fs::exists(target)) << "the last writer deletes the abandoned conversion";
  EXPECT_TRUE(fs::exists(mp3)) << "a source file is never deleted";
}

TEST_F(TransferEngineTest, ReducingTheBitrateOnlyAboveTheThreshold) {
  SetCodecProbe(std::make_shared<AllCodecs>());
  world_.SetNumber("Xc2_On", 1);
  SetTranscodeRule(AudioTypeMp3, MakeTranscodeRule(2, AudioTypeMp3));
  const std::string path = File("r.mp3", "A/B/R");
  for (const auto& [bitrate, threshold, expected] : std::vector<std::tuple<int, uint32_t, int>>{
           {192, 128, 1}, {128, 128, 0}, {96, 128, 0}, {160, 159, 1}}) {
    world_.SetNumber("Xc2_RThr", threshold);
    TagReadFunctions functions;
    functions.readTagForFile = [bitrate = bitrate](const std::string&, _AUDIODATA& record) {
      record.Bitrate = bitrate;
      return 1;
    };
    SetTagReadFunctions(functions);
    EXPECT_EQ(NeedsTranscode(path), expected) << bitrate << " " << threshold;
  }
}

// Conversion jobs on threads of their own that take `hold` each, counting how many run at once; a
// source named in `failing` fails its decoding with -3. With `overlap` set a job does not end before a
// second one has started (or far too late).
class TimedJobs : public TranscodeJobs, public std::enable_shared_from_this<TimedJobs> {
 public:
  std::chrono::milliseconds hold{30};
  bool overlap = false;
  std::set<std::string> failing;
  bool StartDecodeJob(const std::string& source, const std::string& wav, TranscodeEventFn events, void* owner) override {
    const bool fails = failing.count(fs::path(source).filename().string()) != 0;
    Run([=] {
      if (!fails) fs::copy_file(source, wav, fs::copy_options::overwrite_existing);
      return fails ? -3 : 0;
    }, events, owner);
    return true;
  }
  bool StartEncodeJob(const std::string& wav, const std::string& target, int, bool, int32_t, TranscodeEventFn events,
                      void* owner) override {
    Run([=] {
      fs::copy_file(wav, target, fs::copy_options::overwrite_existing);
      return 0;
    }, events, owner);
    return true;
  }
  int MostAtOnce() const {
    std::lock_guard lock(mutex_);
    return most_;
  }
  int Started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  template <typename Work>
  void Run(Work work, TranscodeEventFn events, void* owner) {
    {
      std::lock_guard lock(mutex_);
      ++started_;
      most_ = std::max(most_, ++running_);
    }
    changed_.notify_all();
    std::thread([self = shared_from_this(), work, events, owner] {
      std::this_thread::sleep_for(self->hold);
      const int32_t error = work();
      {
        std::unique_lock lock(self->mutex_);
        if (self->overlap)
          self->changed_.wait_for(lock, explorer_test::kFarTooLate, [&] { return self->started_ > 1; });
        --self->running_;
      }
      events(owner, kTranscodeStarted, 0, 100);
      if (error != 0)
        events(owner, kTranscodeFailed, error, error);
      else
        events(owner, kTranscodeDone, 100, 100);
    }).detach();
  }
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0, most_ = 0, started_ = 0;
};

class ConversionAheadTest : public TransferEngineTest {
 protected:
  ConversionAheadTest() {
    SetCodecProbe(std::make_shared<AllCodecs>());
    SetTranscodeJobs(jobs_);
    world_.SetNumber("Xc2_On", 1);
    SetTranscodeRule(AudioTypeFlac, MakeTranscodeRule(1, AudioTypeMp3));
  }
  std::vector<std::string> Album(int count) {
    std::vector<std::string> files;
    for (int i = 1; i <= count; ++i) {
      const std::string name = "T" + std::to_string(i);
      files.push_back(File(name + ".flac", "A/B/" + name));
    }
    return files;
  }
  // The log's per-file lines, in order.
  static std::vector<std::string> FileLines(const std::string& log) {
    std::vector<std::string> lines;
    for (std::size_t at = log.find("File is audio"); at != std::string::npos; at = log.find("File is audio", at + 1))
      lines.push_back(log.substr(at, log.find("\r\n", at) - at));
    return lines;
  }
  std::vector<std::string> Uploads() const {
    std::vector<std::string> uploads;
    for (const std::string& request : device_.Requests)
      if (request.rfind("UploadTrack ", 0) == 0) uploads.push_back(request.substr(12, request.find(' ', 12) - 12));
    return uploads;
  }

  std::shared_ptr<TimedJobs> jobs_ = std::make_shared<TimedJobs>();
};

// The files after the current one are converted meanwhile, yet each file's line, its upload and a
// failed conversion come in the file's own turn, and nothing of the conversions is left.
TEST_F(ConversionAheadTest, FilesAreToldAndSentInTheirOrderAndAFailureInItsTurn) {
  jobs_->failing = {"T3.flac"};
  // With more than one worker the first conversion still runs when the second starts, however slow the
  // loop that starts them.
  const bool overlaps = ConversionsAhead::WorkersForThisMachine() > 1;
  jobs_->overlap = overlaps;
  const std::string log = Run(Album(6));
  const std::string sent = "...Vornishing to MP3 CBR 128...starting transfer...synchronous...complete.";
  std::vector<std::string> expected;
  for (int i = 1; i <= 6; ++i) {
    const std::string name = "T" + std::to_string(i);
    expected.push_back("File is audio...reading tag...tag is good...a(A)b(B)t(" + name + ")" +
                       (i == 3 ? "...Vornish decoding error -3...skipped." : sent));
  }
  EXPECT_EQ(FileLines(log), expected) << log;
  EXPECT_EQ(Uploads(), (std::vector<std::string>{"T1.mp3", "T2.mp3", "T4.mp3", "T5.mp3", "T6.mp3"}));
  EXPECT_EQ(dialog_.CompletedCount, 5);
  EXPECT_EQ(dialog_.OtherSkippedCount, 1);
  if (overlaps) {
    EXPECT_GT(jobs_->MostAtOnce(), 1) << "conversions overlap";
  }
  EXPECT_TRUE(fs::is_empty(GetTempFolder("xcode")));
}

// Files the player already holds are converted neither ahead nor in their turn; the others are, and are sent.
TEST_F(ConversionAheadTest, OnlyFilesToBeSentAreConverted) {
  for (const char* held : {"T2.mp3", "T3.mp3", "T5.mp3"}) device_.Script[held] = Says(kUploadAlreadyThere, true);
  const std::string log = Run(Album(6));
  EXPECT_EQ(Uploads(), (std::vector<std::string>{"T1.mp3", "T4.mp3", "T6.mp3"}));
  EXPECT_EQ(jobs_->Started(), 3 * 2) << "a decoding and an encoding per file sent";
  const std::vector<std::string> lines = FileLines(log);
  ASSERT_EQ(lines.size(), 6u) << log;
  for (const int held : {1, 2, 4}) {
    const std::string name = "T" + std::to_string(held + 1);
    EXPECT_TRUE(lines[held].ends_with("t(" + name + ")...already exists...skipped.")) << lines[held];
  }
  EXPECT_TRUE(fs::is_empty(GetTempFolder("xcode")));
}

// A failed upload asks whether to go on in its turn; after No the conversions made ahead are dropped.
TEST_F(ConversionAheadTest, AFailureAskedInItsTurnEndsTheRunAndDropsWhatWasConvertedAhead) {
  device_.Script["T2.mp3"] = Says(kUploadMemoryFull);
  ui_->QueueAnswer(compat::kIdOk);
  ui_->QueueAnswer(compat::kIdNo);
  const std::string log = Run(Album(8));
  EXPECT_EQ(Uploads(), (std::vector<std::string>{"T1.mp3", "T2.mp3"}));
  EXPECT_EQ(FileLines(log).size(), 2u) << log;
  EXPECT_NE(log.find("User opted to abandon transfer."), std::string::npos) << log;
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Memory is full.", "Would you like to try to transfer the remaining files anyway?"}));
  EXPECT_TRUE(fs::is_empty(GetTempFolder("xcode")));
}

// No more conversions run at once than the machine has processors, and no more results wait than
// that: a look-ahead of two holds two running and two finished, and takes them in order.
TEST_F(ConversionAheadTest, ConversionsAreBoundedByTheWorkers) {
  const std::vector<std::string> album = Album(12);
  Run(album);
  EXPECT_EQ(jobs_->Started(), 24) << "a decoding and an encoding per file";
  EXPECT_LE(jobs_->MostAtOnce(), static_cast<int>(ConversionsAhead::WorkersForThisMachine()));

  jobs_ = std::make_shared<TimedJobs>();
  SetTranscodeJobs(jobs_);
  const std::string folder = GetTempFolder("xcode");
  {
    ConversionsAhead ahead(folder, 2);
    std::size_t started = 0;
    // Started while there is room, until every one started has ended with no room left (or all are
    // started); the bound only ends a hang.
    for (const auto end = std::chrono::steady_clock::now() + explorer_test::kFarTooLate;
         std::chrono::steady_clock::now() < end;) {
      while (started < album.size() && ahead.Room()) ahead.Start(album[started++], {AudioTypeMp3, false, 128});
      // With none running the room stays as it is.
      if (started == album.size() || (ahead.Running() == 0 && !ahead.Room())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(ahead.Running(), 0u);
    EXPECT_EQ(started, 4u) << "two running and two waiting, none taken";
    for (std::size_t i = 0; i < album.size(); ++i) {
      if (i >= 4) ahead.StartNow(album[i], {AudioTypeMp3, false, 128}, [] {});
      const AheadResult result = ahead.Take(album[i], [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
      ASSERT_EQ(result.DecodeError, 0);
      EXPECT_EQ(World::Read(result.Output), World::Read(album[i]));
      fs::remove(result.Output);
    }
    // A conversion never taken is deleted with the look-ahead.
    ahead.Start(album[0], {AudioTypeMp3, false, 128});
  }
  EXPECT_LE(jobs_->MostAtOnce(), 2);
  EXPECT_TRUE(fs::is_empty(folder));
}

// ---- The managed loop (the Transfer Manager first)

class ManagedTransferTest : public TransferEngineTest {
 protected:
  ManagedTransferTest() { world_.SetNumber("JB_Tx_UseATM", 1); }
  ~ManagedTransferTest() override { compat::ClearSheetScripts(); }
  // StartTransfer over the files; the log's lines without its time line.
  std::string Start(std::vector<std::string> paths, const PlaylistSourceMap& groups = {}, bool synchronising = false) {
    std::deque<std::string> files(paths.begin(), paths.end());
    TempFile log((world_.Root() / "txlog.txt").string());
    log.Begin();
    StartTransfer(dialog_, log, segment_, files, groups, synchronising, true);
    const std::string text = World::Read(world_.Root() / "txlog.txt");
    return text.substr(text.find("\r\n") + 2);
  }
};

TEST_F(ManagedTransferTest, TheReviewedRecordsAreSentWithoutReadingTheirTagsAgain) {
  const std::string a = File("a.mp3", "Art/Alb/One"), b = File("b.mp3", "Art/Alb/Two"), notes = File("notes.txt"),
                    untagged = File("Band - Three.mp3");
  PlaylistSourceMap groups;
  groups.Add("Live/", a);
  groups.Add("Live/", b);
  groups.Add("Party", b);
  std::vector<std::string> made;
  TransferShellServices services;
  services.createPlaylist = [&](const std::string& name, const std::vector<KernelId>& tracks) {
    made.push_back(name + " " + std::to_string(tracks.size()));
    return static_cast<int>(tracks.size());
  };
  SetTransferShellServices(services);
  int readsAtOk = -1;
  compat::PushSheetScript(kTransferManagerTitle, [&](compat::PropertySheet& sheet) {
    auto& audio = static_cast<CTMAudioPage&>(*sheet.Page(0));
    EXPECT_EQ(audio.Records().size(), 3u);
    audio.ListClick(kPageList, 0);
    audio.RunCommand(kPrependArtistCommand);
    // What the file says now never reaches the player: the record as reviewed does.
    tags_["a.mp3"] = "Changed/Changed/Changed";
    sheet.SetActivePage(2);
    sheet.Page(2)->ListToggleCheck(kPageList, 1);  // no playlist "Party"
    sheet.PressOK();
    readsAtOk = tagReads_.load();
  });

  const std::string log = Start({a, b, untagged, notes}, groups);

  EXPECT_EQ(tagReads_.load(), readsAtOk);
  const std::string dir = (world_.Root() / "music").string();
  EXPECT_EQ(log.substr(0, log.find("\r\n\r\nAttempting")),
            "Transferring to Device\r\n"
            "Transfer target is Zuri 20 and memory segment 0.\r\n"
            "File: " + a + ".\r\n"
            "File is audio...starting transfer...synchronous...complete.\r\n"
            "File: " + b + ".\r\n"
            "File is audio...starting transfer...synchronous...complete.\r\n"
            "File: " + untagged + ".\r\n"
            "File is audio...starting transfer...synchronous...complete.\r\n"
            "File: " + notes + ".\r\n"
            "File is data...starting transfer...synchronous...complete.") << log;
  EXPECT_EQ(device_.Requests,
            (std::vector<std::string>{"SelectMemorySegment 0", "IsTrackOnDevice Art - One", "SetProgressWindow",
                                      "UploadTrack a.mp3 Art/Alb/Art - One", "IsTrackOnDevice Two",
                                      "SetProgressWindow", "UploadTrack b.mp3 Art/Alb/Two",
                                      "IsTrackOnDevice Band - Three", "SetProgressWindow",
                                      "UploadTrack Band - Three.mp3 Path Artist//Band - Three", "SetProgressWindow",
                                      "UploadDataFile notes.txt 0", "CommitChanges"}));
  // Playlists of the ticked groups, without a question.
  EXPECT_EQ(made, (std::vector<std::string>{"Live 2"}));
  EXPECT_TRUE(ui_->MessageBoxes().empty());
  EXPECT_EQ(dialog_.CompletedCount, 4);
  EXPECT_EQ(dialog_.PlaylistsCreatedCount, 1);
  EXPECT_EQ(dialog_.GetItemText(kInformationText), "");
}

TEST_F(ManagedTransferTest, AFailureAsksWhetherToGoOnAsTheDirectLoopDoes) {
  const std::string a = File("a.mp3", "A/B/One"), b = File("b.mp3", "A/B/Two");
  device_.Script["a.mp3"] = Says(kUploadMemoryFull);
  for (const bool goOn : {true, false}) {
    SCOPED_TRACE(goOn);
    ui_->Clear();
    ui_->QueueAnswer(compat::kIdOk);
    ui_->QueueAnswer(goOn ? compat::kIdYes : compat::kIdNo);
    compat::PushSheetScript(kTransferManagerTitle, [](compat::PropertySheet& sheet) { sheet.PressOK(); });
    const std::string log = Start({a, b});
    EXPECT_EQ(log.find("reading tag"), std::string::npos);
    EXPECT_NE(log.find("File is audio...starting transfer...memory is full.\r\n" +
                       std::string(goOn ? "User opted to try to transfer the remaining files.\r\nFile: " + b
                                        : "User opted to abandon transfer.\r\n")),
              std::string::npos)
        << log;
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Memory is full.",
                                                 "Would you like to try to transfer the remaining files anyway?"}));
    EXPECT_EQ(dialog_.CompletedCount, goOn ? 1 : 0);
  }
}

TEST_F(ManagedTransferTest, NothingIsSentAfterCancelAndTheSheetOnlyOpensForATagDatabase) {
  const std::string a = File("a.mp3", "A/B/One");
  compat::PushSheetScript(kTransferManagerTitle, [](compat::PropertySheet& sheet) { sheet.PressCancel(); });
  EXPECT_EQ(Start({a}), "");
  EXPECT_TRUE(device_.Requests.empty());

  // A synchronisation and a player without a tag database take the direct loop.
  bool opened = false;
  compat::PushSheetScript(kTransferManagerTitle, [&](compat::PropertySheet& sheet) {
    opened = true;
    sheet.PressCancel();
  });
  EXPECT_NE(Start({a}, {}, true).find("reading tag...tag is good"), std::string::npos);
  device_.LoadJson(R"({"model": "Zuri 20", "device_id": "DEV-7", "capabilities": {"HasTrackDatabase": 0}})");
  EXPECT_NE(Start({a}).find("reading tag..."), std::string::npos);
  EXPECT_FALSE(opened);
}

}  // namespace
