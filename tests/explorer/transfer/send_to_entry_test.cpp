// The Send-To entry's own messages, in process (no Manager runs: every case ends before a request).
#include "explorer/transfer/send_to_entry.h"

#include <gtest/gtest.h>

#include <fstream>

#include <pthread.h>
#include <sched.h>

#include <filesystem>
#include <future>
#include <thread>

#include "compat/ipc/file_lock.h"
#include "compat/settings/settings_store.h"
#include "compat/ui/dialog.h"
#include "compat/ui/ui_services.h"
#include "compat/win/fake_window_system.h"
#include "core/util/edition.h"
#include "core/util/paths.h"
#include "core/util/settings.h"
#include "explorer/common/list_files.h"
#include "explorer/common/report_files.h"
#include "tests/compat/isolation.h"
#include "tests/explorer/explorer_world.h"

namespace {

namespace fs = std::filesystem;
using compat::ScriptedUiServices;
using explorer_test::World;

// A front whose user is there to answer.
class PersonFront : public compat::ModalFront {
 public:
  void RunDialog(compat::Dialog&) override {}
  void RunSheet(compat::PropertySheet&) override {}
};

class SendToEntryTest : public ::testing::Test {
 protected:
  // The hand-off writes its lists under the launcher's edition.
  SendToEntryTest() { theEdition.InitFromPath(launcher_); }

  std::vector<std::string> Run(const std::string& paths) {
    ui_->Clear();
    RunSendTo(paths, launcher_, client_, dialog_);
    std::vector<std::string> texts;
    for (const auto& box : ui_->MessageBoxes()) texts.push_back(box.text);
    return texts;
  }

  compat_test::ScopedPrefix prefix_{"se"};
  World world_;
  compat::FakeWindowSystem windows_;
  compat::ScopedWindowSystem scopedWindows_{windows_};
  std::shared_ptr<ScriptedUiServices> ui_ = std::make_shared<ScriptedUiServices>();
  compat::ScopedUiServices scopedUi_{ui_};
  KernelDeviceClient client_;
  CTransferDialog dialog_{client_};
  // A launcher whose row opens no device: nothing here needs the Manager.
  std::string launcher_ = "/opt/ferrow/bin/ferrowim";
};

TEST_F(SendToEntryTest, EachWayOutTellsTheUser) {
  using Boxes = std::vector<std::string>;
  EXPECT_EQ(Run(" \"  \" "), (Boxes{"Send To did not receive any filenames."}));
  EXPECT_EQ(Run(GetTempFolder("tx2device") + "/h-gone/_txman.dat"),
            (Boxes{"Transfer setup found no files."}));

  // A list of one empty line: nothing is found; the log opens only when asked.
  {
    struct Person {
      Person() { compat::SetModalFront(std::make_shared<PersonFront>()); }
      ~Person() { compat::SetModalFront(nullptr); }
    } person;
    const ListWriteResult list = WriteAudioList({""});
    ASSERT_TRUE(list.Ok());
    ui_->QueueAnswer(compat::kIdNo);
    EXPECT_EQ(Run(list.path), (Boxes{std::string(kNothingExpandedQuestion) + "\n\n: no such file or folder."}));
    EXPECT_FALSE(fs::exists(list.path));
    ui_->QueueAnswer(compat::kIdYes);
    Run("\"" + (world_.Root() / "none.mp3").string() + "\"");
    const auto calls = ui_->Calls();
    ASSERT_EQ(calls.back().kind, ScriptedUiServices::Kind::kShellOpen);
    EXPECT_EQ(calls.back().text, GetExpansionLogPath());
  }
  // With nobody to ask (no front reaches a user), the log is named and nothing is opened; each path says
  // why it gave nothing.
  const std::string none = (world_.Root() / "none.mp3").string();
  const std::string empty0 = (world_.Root() / "empty.mp3").string();
  std::ofstream{empty0};
  EXPECT_EQ(Run("\"" + none + "\"\"" + empty0 + "\""),
            (Boxes{std::string(kNothingExpandedMessage) + "  The expansion log is " + GetExpansionLogPath() + ".\n\n" +
                   none + ": no such file or folder.\n" + empty0 + ": File contains 0 bytes...skipping."}));
  for (const auto& call : ui_->Calls()) EXPECT_NE(call.kind, ScriptedUiServices::Kind::kShellOpen) << call.text;

  // A list without any line leaves no path, which the expansion refuses.
  const ListWriteResult empty = WriteAudioList({});
  ASSERT_TRUE(empty.Ok());
  EXPECT_EQ(Run(empty.path), (Boxes{std::string(kSendToFailedPrefix) + "There are no paths to expand."}));

  launcher_ = "/opt/ferrow/bin/ferrowzz";
  const Boxes invalid = Run("/x.mp3");
  ASSERT_EQ(invalid.size(), 1u);
  EXPECT_EQ(invalid[0].rfind("Send To was called with an invalid command-line:\n", 0), 0u) << invalid[0];
  EXPECT_EQ(dialog_.Window(), compat::kNoWindow) << "no dialog was left behind";
}

// The processors the user set for the launcher's edition pin the whole process, a thread it had before
// too, though the library started under its own name (another edition).
TEST_F(SendToEntryTest, TheLaunchersAffinityMaskPinsEveryThread) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  int first = -1;
  for (int cpu = 0; cpu < 32 && first < 0; ++cpu) {
    if (CPU_ISSET(cpu, &before)) first = cpu;
  }
  ASSERT_GE(first, 0);
  ASSERT_EQ(compat::CurrentSettingsStore()->CreateKey(theEdition.RegistryRoot), compat::kSettingsOk);
  ASSERT_EQ(WriteRegistryDword("Zev_SMPAffinity", 1u << first), 0);
  // The library started under another edition's name, which has no mask.
  theEdition.InitFromPath("vantrel");
  std::promise<void> sent;
  std::promise<int> processors;
  std::thread other([&, asked = sent.get_future()]() mutable {
    asked.wait();
    cpu_set_t own;
    processors.set_value(pthread_getaffinity_np(pthread_self(), sizeof own, &own) == 0 ? CPU_COUNT(&own) : -1);
  });
  EXPECT_EQ(Run(" \"  \" "), std::vector<std::string>{"Send To did not receive any filenames."});
  sent.set_value();
  EXPECT_EQ(processors.get_future().get(), 1);
  other.join();
  cpu_set_t after;
  ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
  EXPECT_EQ(CPU_COUNT(&after), 1);
  EXPECT_TRUE(CPU_ISSET(first, &after));
  sched_setaffinity(0, sizeof before, &before);
}

TEST_F(SendToEntryTest, ASecondTransferIsRefusedWhileTheLockIsHeld) {
  std::optional<compat::FileLock> held = compat::FileLock::TryAcquire(compat::FileLock::NamedPath(kTransferLockName));
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(Run("/x.mp3"), (std::vector<std::string>{kTransferRunningMessage}));
  held.reset();
  EXPECT_NE(Run(" "), (std::vector<std::string>{kTransferRunningMessage}));
}

}  // namespace
