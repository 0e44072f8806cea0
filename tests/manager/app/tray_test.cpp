// The Manager's tray in one process: icons per installed model with ids, pictures and tips, the icons'
// menus and their grey states, and the tray commands (Connect, Disconnect, Open, Browse, About,
// Options), on the fake window system with scripted menus, boxes and sheets.
#include "tests/manager/app/window_harness.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <future>
#include <thread>

#include "core/util/library_class_ids.h"
#include "manager/web/http_server.h"
#include "tests/manager/app/loopback_http.h"

namespace window_test {
namespace {

constexpr uint32_t kDovev = 0x20000, kZezuv = 0x10000, kDazazi = 0x8000, kZuri = 0x4000, kVaraz = 0x2000;

using TrayTest = WindowFixture;

TEST_F(TrayTest, OneIconPerInstalledModelInTableOrder) {
  struct Case {
    uint32_t install;
    std::vector<uint32_t> ids;
  };
  const std::vector<Case> cases = {
      {kDeviceSupportBit | kDovev | kVaraz, {0x20020000, 0x20002000}},
      {kDeviceSupportBit | kVaraz | kZuri | kDazazi | kZezuv | kDovev,
       {0x20020000, 0x20010000, 0x20008000, 0x20004000, 0x20002000}},
      {kDeviceSupportBit, {}},
      // No device support: no driver, no icon.
      {kDovev | kVaraz, {}},
  };
  for (const Case& c : cases) {
    QuorvixManagerWnd& window = Start(c.install);
    std::vector<uint32_t> ids;
    for (const TrayIcon& icon : window.TrayIcons()) ids.push_back(icon.id);
    EXPECT_EQ(ids, c.ids) << std::hex << c.install;
    window.OnClose(false);
    EXPECT_TRUE(window.TrayIcons().empty());
    window_.reset();
  }
}

TEST_F(TrayTest, PicturesAndTipsFollowTheConnectedModel) {
  QuorvixManagerWnd& window = Start(kDeviceSupportBit | kDovev | kVaraz);
  const std::vector<TrayIcon> idle = window.TrayIcons();
  ASSERT_EQ(idle.size(), 2u);
  EXPECT_EQ(idle[0].tip, "Pemmet Manager - Oru Dovev");
  EXPECT_EQ(idle[0].icon, 202);
  EXPECT_EQ(idle[1].tip, "Pemmet Manager - Oru Varaz");
  EXPECT_EQ(idle[1].icon, 194);
  EXPECT_EQ(idle[0].callbackMessage, kTrayNotifyMessage);
  EXPECT_EQ(idle[0].window, window.Window());

  // The Explorer connects: the next timer tick shows it.
  driver_->device.OpenDevice(0);
  window.OnTimer(kTrayTimerId);
  EXPECT_EQ(window.TrayIcons()[0].icon, 201);
  EXPECT_EQ(window.TrayIcons()[1].icon, 194);

  // A device busy on another thread keeps what the icons show; the tray never waits for it.
  std::promise<void> held, release;
  std::thread holder([&] {
    driver_->device.Lock().lock();
    driver_->device.CloseDevice();
    held.set_value();
    release.get_future().wait();
    driver_->device.Lock().unlock();
  });
  held.get_future().wait();
  window.OnTimer(kTrayTimerId);
  EXPECT_EQ(window.TrayIcons()[0].icon, 201);
  release.set_value();
  holder.join();
  window.OnTimer(kTrayTimerId);
  EXPECT_EQ(window.TrayIcons()[0].icon, 202);
}

TEST_F(TrayTest, TaskbarCreatedBringsTheIconsBack) {
  QuorvixManagerWnd& window = Start(kDeviceSupportBit | kDovev | kZuri);
  driver_->device.OpenDevice(0);
  compat::RestartNotifyArea();
  // The timer's modify adds nothing that is missing.
  window.OnTimer(kTrayTimerId);
  EXPECT_TRUE(window.TrayIcons().empty());
  window.WindowProc(compat::RegisterWindowMessage("TaskbarCreated"), 0, 0);
  ASSERT_EQ(window.TrayIcons().size(), 2u);
  EXPECT_EQ(window.TrayIcons()[0].icon, 201);
  EXPECT_EQ(window.TrayIcons()[1].icon, 196);
  EXPECT_EQ(window.TaskbarCreatedMessage(), compat::RegisterWindowMessage("taskbarcreated"));
}

TEST_F(TrayTest, MenuTextsAndGreyStates) {
  QuorvixManagerWnd& window = Start(kDeviceSupportBit | kDovev | kVaraz);
  driver_->device.OpenDevice(0);
  PickFromMenu(kDovev, 0);
  PickFromMenu(kVaraz, 0);
  const std::vector<compat::Menu> shown = picker_.Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].Lines(), (std::vector<std::string>{"Connect Oru Dovev", "Disconnect Oru Dovev", "-",
                                                        "Open Pemmet Explorer Dovev...",
                                                        "Browse Pemmet Zintaro Dovev...", "-",
                                                        "Pemmet Manager Options...", "About Pemmet Manager...", "-",
                                                        "Exit Pemmet Manager"}));
  // Connected Dovev: Connect grey, and Browse while no web server listens; the rest not.
  EXPECT_FALSE(shown[0].Pickable(kTrayConnect));
  EXPECT_FALSE(shown[0].Pickable(kTrayBrowse));
  for (uint32_t id : {kTrayDisconnect, kTrayOpen, kTrayOptions, kTrayAbout, kIdAppExit}) {
    EXPECT_TRUE(shown[0].Pickable(id)) << id;
  }
  // Varaz is not what is attached: no Browse item; Disconnect and Open grey.
  EXPECT_EQ(shown[1].Find(kTrayBrowse), nullptr);
  EXPECT_EQ(shown[1].Lines()[3], "Open Pemmet Explorer Varaz...");
  EXPECT_TRUE(shown[1].Pickable(kTrayConnect));
  EXPECT_FALSE(shown[1].Pickable(kTrayDisconnect));
  EXPECT_FALSE(shown[1].Pickable(kTrayOpen));
  EXPECT_EQ(window.LastMenuIconId, 0x20002000u);
  // An id that is not one of the icons opens nothing.
  window.OnTrayNotify(0x20000200, static_cast<int32_t>(kWmRButtonDown));
  EXPECT_EQ(picker_.Shown().size(), 2u);
}

TEST_F(TrayTest, ConnectFromTheWrongModelTellsAndLeavesTheDeviceClosed) {
  QuorvixManagerWnd& window = Start(kDeviceSupportBit | kDovev | kVaraz);
  PickFromMenu(kVaraz, kTrayConnect);
  const auto boxes = ui_->MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            "The device currently connected is not a Oru Varaz.\nIt is a 'Dovev'.\n"
            "Please use the appropriate systray icon to connect.\n"
            "The 'Dovev' is disconnected now; an open folder window of it connects it again at once.");
  EXPECT_EQ(boxes[0].flags, compat::kMbIconInformation);
  EXPECT_EQ(driver_->device.IsOpen(), 0);
  EXPECT_EQ(window.TrayIcons()[0].icon, 202);

  // From its own icon the player connects, and the icon shows it.
  PickFromMenu(kDovev, kTrayConnect);
  EXPECT_EQ(ui_->MessageBoxes().size(), 1u);
  EXPECT_EQ(driver_->device.IsOpen(), 1);
  EXPECT_EQ(window.TrayIcons()[0].icon, 201);
}

// The Disconnect holds the Explorer's connects until the user connects or opens the player from the tray.
TEST_F(TrayTest, DisconnectHoldsUntilTheTraysConnectOrOpen) {
  QuorvixManagerWnd& window = Start(kDeviceSupportBit | kDovev);
  driver_->device.OpenDevice(0);
  window.OnTimer(kTrayTimerId);
  EXPECT_EQ(window.TrayIcons()[0].icon, 201);
  PickFromMenu(kDovev, kTrayDisconnect);
  EXPECT_EQ(driver_->device.IsOpen(), 0);
  EXPECT_TRUE(window.Service().Hold().Held());
  EXPECT_EQ(window.TrayIcons()[0].icon, 202);
  PickFromMenu(kDovev, kTrayConnect);
  EXPECT_FALSE(window.Service().Hold().Held());
  EXPECT_EQ(driver_->device.IsOpen(), 1);

  PickFromMenu(kDovev, kTrayDisconnect);
  EXPECT_TRUE(window.Service().Hold().Held());
  window.OnTrayNotify(kDeviceSupportBit | kDovev, static_cast<int32_t>(kWmLButtonDblClk));
  EXPECT_FALSE(window.Service().Hold().Held());
}

TEST_F(TrayTest, OpenAndDoubleClickStartTheShellHostOnTheModel) {
  QuorvixManagerWnd& window = Start(kDeviceSupportBit | kDovev | kZuri);
  driver_->device.OpenDevice(0);
  window.OnTrayNotify(kDeviceSupportBit | kZuri, static_cast<int32_t>(kWmLButtonDblClk));
  PickFromMenu(kDovev, kTrayOpen);
  const auto opened = Opened();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_NE(opened[0].text.find("ferrow-shell"), std::string::npos) << opened[0].text;
  EXPECT_EQ(opened[0].caption, "--model Zuri");
  EXPECT_EQ(opened[1].caption, "--model Dovev");
}

// The shell host finds a model's library by the name alone: the one whose class the model's table row names.
TEST(TrayModels, EachModelsLibraryServesTheModelsClass) {
  for (const ManagerProfile* profile : {&BuildManagerProfile(), &ClassicManagerProfile()}) {
    for (const TrayModel& model : profile->Models) {
      const std::optional<std::string> library = LibraryForModel(model.Key);
      ASSERT_TRUE(library.has_value()) << model.Key;
      EXPECT_EQ(ClassIdForLibrary(*library), compat::GuidFromString(model.ClassId())) << model.Key;
    }
  }
  EXPECT_EQ(TrayModelNames("pemdok").size(), BuildManagerProfile().Models.size());
  EXPECT_EQ(TrayModelNames("pempdok").size(), ClassicManagerProfile().Models.size());
  EXPECT_EQ(TrayModelNames().size(), BuildManagerProfile().Models.size() + ClassicManagerProfile().Models.size());
  // The classic S-series model is every classic player that is no Zidu.
  EXPECT_TRUE(PlayerMatchesModel("Vir OD 300", "SB"));
  EXPECT_FALSE(PlayerMatchesModel("Oru Zidu 20", "SB"));
  EXPECT_TRUE(PlayerMatchesModel("Oru Zidu 20", "Zidu"));
  EXPECT_FALSE(PlayerMatchesModel("Oru Dovev", "Varaz"));
  EXPECT_EQ(LibraryForModel("dOVEV"), "pemmetkm");
  EXPECT_EQ(LibraryForModel("Dove"), std::nullopt);
}

TEST_F(TrayTest, BrowseOpensTheLocalServerOnTheConfiguredPort) {
  SetDword("Skr_Disable", 0);
  SetDword("Skr_PortF", manager_test::FreePort());
  QuorvixManagerWnd& window = Start(kDeviceSupportBit | kDovev);
  ASSERT_NE(window.WebPort(), 0);
  driver_->device.OpenDevice(0);
  window.OnTimer(kTrayTimerId);
  const std::vector<std::pair<std::optional<uint32_t>, std::string>> cases = {
      {0, "http://127.0.0.1:8048/"},     {9000, "http://127.0.0.1:9000/"}, {70000, "http://127.0.0.1:8048/"},
      {65535, "http://127.0.0.1:65535/"}, {std::nullopt, "http://127.0.0.1:8048/"},
  };
  for (const auto& [port, url] : cases) {
    if (port) {
      SetDword("Skr_PortF", *port);
    } else {
      store_->Delete(theEdition.RegistryRoot, "Skr_PortF");
    }
    ui_->Clear();
    PickFromMenu(kDovev, kTrayBrowse);
    const auto opened = Opened();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].text, url);
    EXPECT_EQ(opened[0].caption, "");
  }
}

TEST_F(TrayTest, AboutShowsTheAboutPageOnlyWithADevice) {
  QuorvixManagerWnd& window = Start(kDeviceSupportBit | kDovev);
  PickFromMenu(kDovev, kTrayAbout);
  EXPECT_EQ(front_->sheets, 1);
  EXPECT_EQ(front_->last_caption, "Pemmet Manager Options");
  EXPECT_EQ(front_->last_pages, std::vector<std::string>{"About"});
  window.OnClose(false);
  window_.reset();

  // Installed without device support: no device, no sheet.
  QuorvixManagerWnd& bare = Start(kDovev);
  bare.LastMenuIconId = kDeviceSupportBit | kDovev;
  bare.OnTrayCommand(kTrayAbout);
  EXPECT_EQ(front_->sheets, 1);
}

TEST_F(TrayTest, OptionsSheetHoldsThePagesOfTheInstallation) {
  QuorvixManagerWnd& window = Start(kDeviceSupportBit | kDovev);
  bool apply_button = true;
  front_->sheet = [&](compat::PropertySheet& sheet) { apply_button = sheet.HasApplyButton(); };
  PickFromMenu(kDovev, kTrayOptions);
  EXPECT_EQ(front_->last_caption, "Pemmet Manager Options");
  EXPECT_EQ(front_->last_pages,
            (std::vector<std::string>{"General", "Oru Devices", "Zintaro HTTP Options", "About"}));
  EXPECT_FALSE(apply_button);
  window.OnClose(false);
  window_.reset();

  // Without device support only General is there.
  QuorvixManagerWnd& bare = Start(kDovev);
  bare.OnTrayCommand(kTrayOptions);
  EXPECT_EQ(front_->last_pages, std::vector<std::string>{"General"});
}

// A port another program holds: the server does not listen, a notice says so (a desktop shows it; the
// console has its line), and Browse stays grey. The tray tool learns the port from the window.
TEST_F(TrayTest, ATakenPortIsToldInANoticeAndGreysBrowse) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);
  SetDword("Skr_Disable", 0);
  SetDword("Skr_PortF", static_cast<uint32_t>(port));

  QuorvixManagerWnd& window = Start(kDeviceSupportBit | kDovev);
  EXPECT_EQ(window.WebPort(), 0);
  EXPECT_EQ(window.WindowProc(kTrayStateMessage, kTrayStateWebPort, 0), 0);
  std::vector<compat::ScriptedUiServices::Call> notices;
  for (const auto& call : ui_->Calls()) {
    if (call.kind == compat::ScriptedUiServices::Kind::kNotice) notices.push_back(call);
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].caption, "Pemmet Manager");
  EXPECT_EQ(notices[0].text, "Pemmet Zintaro could not listen on port " + std::to_string(port) +
                                 " (it is taken); its pages are off until another port is chosen in Pemmet Manager "
                                 "Options.");
  driver_->device.OpenDevice(0);
  PickFromMenu(kDovev, kTrayBrowse);
  EXPECT_FALSE(picker_.Shown().back().Pickable(kTrayBrowse));
  EXPECT_TRUE(Opened().empty());
  window.OnClose(false);
  window_.reset();
  ::close(holder);

  // Free again: the next start listens, tells nothing and offers Browse.
  ui_->Clear();
  QuorvixManagerWnd& again = Start(kDeviceSupportBit | kDovev);
  EXPECT_EQ(again.WindowProc(kTrayStateMessage, kTrayStateWebPort, 0), port);
  EXPECT_TRUE(ui_->Calls().empty());
  driver_->device.OpenDevice(0);
  again.OnTrayNotify(kDeviceSupportBit | kDovev, static_cast<int32_t>(kWmRButtonDown));
  EXPECT_TRUE(picker_.Shown().back().Pickable(kTrayBrowse));
}

// Sheets and the exit question are put only to a user the front reaches now; the window tells the tray
// tool what the front's reach is and what Exit came to.
TEST_F(TrayTest, SheetsAndTheExitQuestionReachOnlyAUserWhoCanBeAsked) {
  struct Case {
    compat::UserReach reach;
    int sheets;                // after Options and About
    std::optional<int32_t> answer;  // to the exit question, when it is asked
    CloseOutcome outcome;
  };
  const std::vector<Case> cases = {
      {compat::UserReach::kPresent, 2, compat::kIdNo, CloseOutcome::kKept},
      {compat::UserReach::kPresent, 2, compat::kIdYes, CloseOutcome::kClosed},
      {compat::UserReach::kAway, 0, std::nullopt, CloseOutcome::kNotAsked},
      // No one to ask at all: the question takes its default answer, Yes.
      {compat::UserReach::kAbsent, 0, compat::kIdYes, CloseOutcome::kClosed},
  };
  for (const Case& c : cases) {
    front_->reach = c.reach;
    front_->sheets = 0;
    ui_->Clear();
    QuorvixManagerWnd& window = Start(kDeviceSupportBit | kDovev);
    EXPECT_EQ(window.WindowProc(kTrayStateMessage, kTrayStateUserReach, 0), static_cast<int32_t>(c.reach));
    // Straight to the commands: the closed window before left its quit in the loop.
    window.LastMenuIconId = kDeviceSupportBit | kDovev;
    window.OnTrayCommand(kTrayOptions);
    window.OnTrayCommand(kTrayAbout);
    EXPECT_EQ(front_->sheets, c.sheets);
    if (c.answer && c.reach == compat::UserReach::kPresent) ui_->QueueAnswer(*c.answer);
    const int32_t outcome = window.WindowProc(compat::kWmCommand, kIdAppExit, 0);
    EXPECT_EQ(outcome, static_cast<int32_t>(c.outcome));
    EXPECT_EQ(ui_->MessageBoxes().size(), c.answer ? 1u : 0u);
    EXPECT_EQ(window.Closed(), c.outcome == CloseOutcome::kClosed);
    window.OnClose(false);
    window_.reset();
  }
}

TEST_F(TrayTest, ExitFromTheMenuAsksFirst) {
  QuorvixManagerWnd& window = Start(kDeviceSupportBit | kDovev);
  ui_->QueueAnswer(compat::kIdNo);
  PickFromMenu(kDovev, static_cast<int>(kIdAppExit));
  EXPECT_FALSE(window.Closed());
  ui_->QueueAnswer(compat::kIdNo);
  PickFromMenu(kDovev, static_cast<int>(kIdAppExit));
  // The answer is not remembered: asked again.
  EXPECT_EQ(ui_->MessageBoxes().size(), 2u);
  ui_->QueueAnswer(compat::kIdYes);
  PickFromMenu(kDovev, static_cast<int>(kIdAppExit));
  EXPECT_TRUE(window.Closed());
  EXPECT_TRUE(window.TrayIcons().empty());
}

}  // namespace
}  // namespace window_test
