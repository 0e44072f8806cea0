// The Manager's tray against the real program, worked with the tray tool as a person would: the icons
// and menus it prints, Connect from the wrong model, Browse through the desktop's opener (grey while the
// web server's port is taken), the icons back after "TaskbarCreated", the option sheet run on the
// Manager's terminal, ending in the web server restarted on the new port (checked with curl), Exit
// answered there, and what the tool is told when no one can answer: a Manager in the background of its
// terminal, or without one.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <stdlib.h>
#include <termios.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "compat/ipc/runtime_dir.h"
#include "compat/win/window_registry.h"
#include "core/util/manager_answer.h"
#include "manager/app/manager_window.h"
#include "tests/manager/app/loopback_http.h"
#include "tests/manager/app/manager_harness.h"
#include "tests/tool_run.h"

namespace manager_test {
namespace {

constexpr const char* kTrayFixture = R"({"model": "Dovev", "open": false, "verify_model": 1})";

class TrayProcessTest : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    tool_ = program_.parent_path().parent_path() / "tools" / "tray" / "ferrow-tray";
  }
  // A new terminal that the next Manager takes as its standard input, held as `role` says; its master
  // side, which the test types on (-1 when none could be made).
  int OpenTerminal(TerminalRole role) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
    input_ = ptsname(master);
    terminal_ = role;
    return master;
  }
  // Types `text` on the terminal whose master side is `master`.
  static void Type(int master, const std::string& text) {
    ASSERT_EQ(write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  test_tools::ToolRun RunTray(const std::vector<std::string>& args) {
    std::vector<std::string> all{tool_.string()};
    all.insert(all.end(), args.begin(), args.end());
    return test_tools::RunTool(all);
  }
  // Runs the tray tool; its exit status.
  int Tray(const std::vector<std::string>& args) {
    std::string command = tool_.string();
    for (const std::string& a : args) command += " '" + a + "'";
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0 ? 0 : 1;
  }

  std::filesystem::path tool_;
};

TEST_F(TrayProcessTest, IconsAndMenusAsTheToolShowsThem) {
  Install(0x20000000 | 0x20000 | 0x2000);
  UseFixture(kTrayFixture);
  ManagerProcess& manager = StartServing();
  const std::string started = manager.Out();
  const size_t dovev = started.find("Tray: Pemmet Manager - Oru Dovev [icon 202, disconnected]\n");
  const size_t varaz = started.find("Tray: Pemmet Manager - Oru Varaz [icon 194, disconnected]\n");
  ASSERT_NE(dovev, std::string::npos) << started;
  ASSERT_NE(varaz, std::string::npos) << started;
  EXPECT_LT(dovev, varaz);

  // The menu on the tool's terminal and on the Manager's.
  const test_tools::ToolRun shown = test_tools::RunTool({tool_.string(), "menu", "varaz"});
  ASSERT_EQ(shown.status, 0);
  const std::string items =
      "  [501] Connect Oru Varaz\n  [502] Disconnect Oru Varaz (grayed)\n  ----\n"
      "  [503] Open Pemmet Explorer Varaz... (grayed)\n  ----\n  [524] Pemmet Manager Options...\n"
      "  [506] About Pemmet Manager...\n  ----\n  [57665] Exit Pemmet Manager\n";
  EXPECT_EQ(shown.out, items);
  EXPECT_TRUE(WaitUntil([&] { return manager.Out().find("Tray menu:\n" + items) != std::string::npos; }))
      << manager.Out();

  // Connect from the wrong icon: the message, which says the player is disconnected now; the tool
  // fails, and the player stays closed.
  ASSERT_EQ(Tray({"Varaz", "connect"}), 1);
  const std::string message =
      "The device currently connected is not a Oru Varaz.\nIt is a 'Dovev'.\n"
      "Please use the appropriate systray icon to connect.\n"
      "The 'Dovev' is disconnected now; an open folder window of it connects it again at once.";
  EXPECT_TRUE(WaitUntil([&] { return manager.Err().find(message) != std::string::npos; })) << manager.Err();
  EXPECT_EQ(Request(2030).IntResult, 0);

  // From its own icon it connects, and the icon shows it.
  ASSERT_EQ(Tray({"Dovev", "connect"}), 0);
  EXPECT_TRUE(WaitUntil([&] { return manager.Out().find("Oru Dovev [icon 201, connected]") != std::string::npos; }));
  EXPECT_EQ(Request(2030).IntResult, 1);
  const std::string connected = test_tools::RunTool({tool_.string(), "menu", "Dovev"}).out;
  EXPECT_EQ(connected.substr(0, connected.find("  ----")),
            "  [501] Connect Oru Dovev (grayed)\n  [502] Disconnect Oru Dovev\n");

  // The taskbar made again: the icons are shown again.
  ASSERT_EQ(Tray({"taskbar-created"}), 0);
  EXPECT_TRUE(WaitUntil([&] { return manager.Out().find("Tray: removed Pemmet Manager - Oru Varaz") != std::string::npos; }));
  EXPECT_TRUE(WaitUntil([&] {
    const std::string out = manager.Out();
    return out.find("Oru Varaz [icon 194, disconnected]", out.find("Tray: removed Pemmet Manager - Oru Varaz")) !=
           std::string::npos;
  })) << manager.Out();

  EXPECT_EQ(Tray({"Nokia", "connect"}), 1);
  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0);
}

// A command picked from an icon's menu is done without the menu being shown on the Manager's console;
// the menu command shows it there.
TEST_F(TrayProcessTest, APickedItemShowsNoMenuOnTheManagersConsole) {
  Install();
  UseFixture(kTrayFixture);
  ManagerProcess& manager = StartServing();
  EXPECT_EQ(RunTray({"Dovev", "connect"}).out, "Oru Dovev connected\n");
  EXPECT_EQ(Request(2030).IntResult, 1);
  EXPECT_EQ(RunTray({"Dovev", "disconnect"}).out, "Oru Dovev disconnected\n");
  EXPECT_EQ(manager.Out().find("Tray menu:"), std::string::npos) << manager.Out();
  ASSERT_EQ(RunTray({"menu", "Dovev"}).status, 0);
  EXPECT_TRUE(WaitUntil([&] { return manager.Out().find("Tray menu:\n  [501] Connect Oru Dovev\n") != std::string::npos; }))
      << manager.Out();
  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0);
}

// Connect on another model's icon while a player is served: the Manager closes that player while it
// handles the command, so the tool names the player it saw served before it posted the command.
TEST_F(TrayProcessTest, ConnectOnAnotherIconNamesThePlayerServedBefore) {
  Install(0x20000000 | 0x20000 | 0x10000);
  UseFixture(R"({"model": "Dovev", "open": true, "verify_model": 1})");
  ManagerProcess& manager = StartServing();
  const test_tools::ToolRun run = test_tools::RunTool({tool_.string(), "Zezuv", "connect"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Oru Zezuv not connected: the player is an Oru Dovev, disconnected now"), std::string::npos)
      << run.err;
  EXPECT_EQ(Request(2030).IntResult, 0);
  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0);
}

// Browse hands the configured port's address to the desktop's opener. One that finds no browser (xdg-open
// ends with 3): the tool says so and fails, as the Manager's console does; one that opens the pages.
TEST_F(TrayProcessTest, BrowseOpensTheConfiguredPortThroughTheDesktop) {
  Install();
  UseFixture(kTrayFixture);
  // Browse is offered while the server listens.
  const int port = FreePort();
  SetDword("Skr_Disable", 0);
  SetDword("Skr_PortF", static_cast<uint32_t>(port));
  // A stand-in for the desktop's opener records what it was asked to open, and finds a browser once
  // there is one.
  std::filesystem::create_directories(root_ / "bin");
  WriteText(root_ / "bin" / "xdg-open", "#!/bin/sh\necho \"$@\" >> '" + (root_ / "opened").string() + "'\n[ -e '" +
                                            (root_ / "browser").string() + "' ] || exit 3\n");
  std::filesystem::permissions(root_ / "bin" / "xdg-open", std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH");
  setenv("PATH", ((root_ / "bin").string() + ":" + path).c_str(), 1);
  ManagerProcess& manager = StartServing();
  setenv("PATH", path.c_str(), 1);
  Request(2010);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/\n";
  const test_tools::ToolRun none = RunTray({"Dovev", "browse"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err,
            "ferrow-tray: no browser opened the pages of Pemmet Zintaro: the desktop's opener (xdg-open) ended with 3 "
            "(the Manager's console says why).\n");
  EXPECT_NE(manager.Err().find(": the desktop's opener ended with 3.\n"), std::string::npos) << manager.Err();
  EXPECT_EQ(ReadText(root_ / "opened"), url);
  WriteText(root_ / "browser", "");
  const test_tools::ToolRun opened = RunTray({"Dovev", "browse"});
  EXPECT_EQ(opened.status, 0) << opened.err;
  EXPECT_EQ(ReadText(root_ / "opened"), url + url);
  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0);
}

TEST_F(TrayProcessTest, OptionSheetOnTheTerminalRestartsTheServerOnTheNewPort) {
  Install();
  UseFixture(kTrayFixture);
  const int master = OpenTerminal(TerminalRole::kForeground);
  ASSERT_GE(master, 0);
  ManagerProcess& manager = StartServing();
  const int port = FreePort();

  ASSERT_EQ(Tray({"Dovev", "options"}), 0);
  ASSERT_TRUE(WaitUntil([&] { return manager.Out().find("=== Pemmet Manager Options ===") != std::string::npos; }))
      << manager.Out();
  // The Manager goes on serving while its sheet waits for the person.
  EXPECT_EQ(Request(500).ErrorCode, 0);
  Type(master, "page 2\nclick 1000\ntext 1002 " + std::to_string(port) + "\nok\n");
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_TRUE(WaitUntil([&] { return CurlStatus(url) != "000"; })) << manager.Out() << manager.Err();
  EXPECT_EQ(CurlStatus(url).size(), 3u);
  EXPECT_NE(manager.Out().find("[1002] edit \"8048\""), std::string::npos);
  // The console tells where the server listens now, as at the start.
  EXPECT_TRUE(WaitUntil([&] {
    return manager.Out().find("Pemmet Zintaro listens on http://localhost:" + std::to_string(port) + "/\n") !=
           std::string::npos;
  })) << manager.Out();
  EXPECT_EQ(store_->Read(edition_.RegistryRoot, "Skr_PortF").value.number, static_cast<uint32_t>(port));
  EXPECT_EQ(store_->Read(edition_.RegistryRoot, "Skr_Disable").value.number, 0u);

  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0);
  close(master);
}

// While its option sheet waits on the terminal, the Manager serves each request as it comes, also while
// lines keep arriving there (a person typing, here as fast as the terminal takes them): a request waits
// for no pause in the typing.
TEST_F(TrayProcessTest, RequestsAreServedWhileTheSheetReadsTheTerminal) {
  Install();
  UseFixture(kTrayFixture);
  const int master = OpenTerminal(TerminalRole::kForeground);
  ASSERT_GE(master, 0);
  // The lines are not echoed to the master side, which nobody reads.
  termios modes{};
  ASSERT_EQ(tcgetattr(master, &modes), 0);
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ASSERT_EQ(tcsetattr(master, TCSANOW, &modes), 0);
  ManagerProcess& manager = StartServing();
  ASSERT_EQ(Tray({"Dovev", "options"}), 0);
  ASSERT_TRUE(WaitUntil([&] { return manager.Out().find("=== Pemmet Manager Options ===") != std::string::npos; }))
      << manager.Out();
  EXPECT_EQ(Request(500).ErrorCode, 0);

  // Written whenever the terminal takes more, looking at the end of the typing in between.
  const int flags = fcntl(master, F_GETFL);
  ASSERT_EQ(fcntl(master, F_SETFL, flags | O_NONBLOCK), 0);
  std::atomic<bool> typing{true};
  std::atomic<long> typed{0};
  std::thread typist([&] {
    const std::string lines(64, '\n');
    while (typing.load()) {
      pollfd room{master, POLLOUT, 0};
      if (poll(&room, 1, 100) <= 0) continue;
      const ssize_t written = write(master, lines.data(), lines.size());
      if (written < 0 && errno != EINTR && errno != EAGAIN) break;
      if (written > 0) typed += written;
    }
  });
  const auto stop_typing = [&] {
    typing = false;
    if (typist.joinable()) typist.join();
  };
  struct StopTyping {
    const std::function<void()> stop;
    ~StopTyping() { stop(); }
  } stop{stop_typing};
  ASSERT_TRUE(WaitUntil([&] { return typed.load() > 4096; }));
  constexpr int kRequests = 20;
  int served = 0;
  for (int i = 0; i < kRequests; ++i) served += Request(500).ErrorCode == 0 ? 1 : 0;
  EXPECT_EQ(served, kRequests);
  stop_typing();
  ASSERT_EQ(fcntl(master, F_SETFL, flags), 0);
  Type(master, "cancel\n");
  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0);
  close(master);
}

// Started in the background of its terminal ("pemdok &" in a shell), the Manager never reads it: the tool
// is told why Options, About and Exit are not shown and how to answer them, and the Manager, with a line
// typed on the terminal for the shell in front, goes on serving.
TEST_F(TrayProcessTest, InTheBackgroundOfItsTerminalTheToolIsToldHowToAnswer) {
  Install();
  UseFixture(kTrayFixture);
  const int master = OpenTerminal(TerminalRole::kBackground);
  ASSERT_GE(master, 0);
  ManagerProcess& manager = StartServing();
  const std::string how =
      "Pemmet Manager runs in the background of its terminal: bring it to the foreground there (fg) to answer, "
      "or start it on a desktop.\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"options", "ferrow-tray: \"Pemmet Manager Options...\" not shown: " + how},
      {"about", "ferrow-tray: \"About Pemmet Manager...\" not shown: " + how},
      {"exit", "ferrow-tray: Pemmet Manager not closed, its question was not asked: " + how},
  };
  for (const auto& [command, told] : cases) {
    const test_tools::ToolRun run = RunTray({"Dovev", command});
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_EQ(run.err, told);
    Type(master, "ls\n");
    EXPECT_EQ(Request(500).ErrorCode, 0) << command;
  }
  ASSERT_EQ(RunTray({"Dovev", "connect"}).status, 0);
  EXPECT_EQ(Request(2030).IntResult, 1);
  EXPECT_NE(manager.Err().find("Pemmet Manager: not closed: its question could not be asked: " + how),
            std::string::npos)
      << manager.Err();
  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0);
  close(master);
}

// Without a terminal no sheet can be shown: the tool says so; Exit's question takes its default answer.
TEST_F(TrayProcessTest, WithoutATerminalSheetsAreRefusedAndExitCloses) {
  Install();
  UseFixture(kTrayFixture);
  ManagerProcess& manager = StartServing();
  const test_tools::ToolRun options = RunTray({"Dovev", "options"});
  EXPECT_EQ(options.status, 1);
  EXPECT_EQ(options.err,
            "ferrow-tray: \"Pemmet Manager Options...\" not shown: Pemmet Manager has no terminal or desktop to ask "
            "on: start it on a terminal, in the foreground, or on a desktop.\n");
  EXPECT_EQ(RunTray({"Dovev", "exit"}).status, 0);
  EXPECT_EQ(manager.Wait(), 0);
  EXPECT_FALSE(WindowUp());
}

// Exit on the Manager's own terminal waits for the person's answer there; the tool tells what it came to.
TEST_F(TrayProcessTest, ExitAnsweredOnTheTerminalIsWhatTheToolReports) {
  Install();
  UseFixture(kTrayFixture);
  const int master = OpenTerminal(TerminalRole::kForeground);
  ASSERT_GE(master, 0);
  ManagerProcess& manager = StartServing();
  for (const std::string answer : {"n", "y"}) {
    const size_t asked_before = manager.Err().size();
    std::future<test_tools::ToolRun> exit = std::async(std::launch::async, [&] { return RunTray({"Dovev", "exit"}); });
    ASSERT_TRUE(WaitUntil([&] { return manager.Err().find("(Yes/No) [Yes] ", asked_before) != std::string::npos; }))
        << manager.Err();
    Type(master, answer + "\n");
    const test_tools::ToolRun run = exit.get();
    if (answer == "n") {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "ferrow-tray: Pemmet Manager goes on: its question was answered No.\n");
      EXPECT_EQ(Request(500).ErrorCode, 0);
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(manager.Wait(), 0);
    }
  }
  close(master);
}

// Ctrl-C on the Manager's terminal answers the question open there, as No or Cancel: the sheets are
// cancelled, the close question is answered No, and the Manager serves on. With no question open, Ctrl-C
// ends the Manager in order.
TEST_F(TrayProcessTest, CtrlCAnswersTheQuestionOnTheTerminalAndOtherwiseEndsTheManager) {
  Install();
  UseFixture(kTrayFixture);
  const int master = OpenTerminal(TerminalRole::kForeground);
  ASSERT_GE(master, 0);
  ManagerProcess& manager = StartServing();
  const struct {
    const char* command;
    const char* asked;     // the question's first words on the console
    const char* prompt;    // written once the question waits for its answer
    const char* answered;  // what the console says of Ctrl-C there
  } questions[] = {
      {"options", "=== Pemmet Manager Options ===", "> ", "Ctrl-C: cancel"},
      {"about", "== About ==", "> ", "Ctrl-C: cancel"},
      {"exit", "Do you still want to close Pemmet Manager?", "(Yes/No) [Yes] ", "Ctrl-C: "},
  };
  for (const auto& question : questions) {
    SCOPED_TRACE(question.command);
    const auto said = [&] { return manager.Out() + manager.Err(); };
    const std::size_t out_before = manager.Out().size();
    const std::size_t err_before = manager.Err().size();
    const auto since = [&] { return manager.Out().substr(out_before) + manager.Err().substr(err_before); };
    std::future<test_tools::ToolRun> asked =
        std::async(std::launch::async, [&] { return RunTray({"Dovev", question.command}); });
    ASSERT_TRUE(WaitUntil([&] {
      const std::string now = since();
      const std::size_t at = now.find(question.asked);
      return at != std::string::npos && now.find(question.prompt, at) != std::string::npos;
    })) << said();
    Type(master, "\x03");
    ASSERT_TRUE(WaitUntil([&] { return since().find(question.answered) != std::string::npos || !manager.Running(); }))
        << said();
    const test_tools::ToolRun run = asked.get();
    if (std::string(question.command) == "exit") {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "ferrow-tray: Pemmet Manager goes on: its question was answered No.\n");
    }
    ASSERT_TRUE(manager.Running()) << said();
    EXPECT_EQ(Request(500).ErrorCode, 0);
  }
  Type(master, "\x03");
  EXPECT_EQ(manager.Wait(), 0);
  EXPECT_FALSE(WindowUp());
  close(master);
}

// A stopped Manager (Ctrl-Z): every command is told which process does not answer and how to resume it,
// before anything is asked of it (resumed, it finds none of their messages: no menu, no Exit); resumed, it
// serves again.
TEST_F(TrayProcessTest, AStoppedManagerIsToldAtOnce) {
  Install(0x20000000 | 0x20000 | 0x2000);
  UseFixture(R"({"model": "Dovev", "open": true, "verify_model": 1})");
  ManagerProcess& manager = StartServing();
  manager.Signal(SIGSTOP);
  ASSERT_TRUE(WaitUntil([&] { return ProcessStopped(manager.Pid()); }));
  const std::size_t stopped_at = manager.Out().size();
  const std::string told = "ferrow-tray: Pemmet Manager (pid " + std::to_string(manager.Pid()) +
                           ") does not answer: it is stopped (resume it with fg";
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"Dovev", "disconnect"}, {"menu", "Dovev"}, {"Varaz", "connect"}, {"Dovev", "exit"}}) {
    const test_tools::ToolRun run = RunTray(command);
    EXPECT_EQ(run.status, 1) << command[0] << " " << command[1];
    EXPECT_EQ(run.err.rfind(told, 0), 0u) << run.err;
  }
  manager.Signal(SIGCONT);
  // The command's own messages come behind anything the stopped Manager had been posted: once it is done,
  // nothing of the refused commands has run (no menu shown since the stop, no exit).
  EXPECT_EQ(RunTray({"Dovev", "disconnect"}).out, "Oru Dovev disconnected\n");
  EXPECT_TRUE(manager.Running());
  const std::string since = manager.Out().substr(stopped_at);
  std::size_t menus = 0;
  for (std::size_t at = since.find("Tray menu:\n"); at != std::string::npos; at = since.find("Tray menu:\n", at + 1)) {
    ++menus;
  }
  EXPECT_EQ(menus, 0u) << since;
  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0);
}

// The window registry's entry of the Manager's window naming another process, a stopped one: the tray tool,
// ferrow-shell and the request tool all serve the healthy Manager, and once the Manager itself is stopped,
// each names the Manager's process. A mark of a question left by a Manager that ended is gone once a new
// one runs.
TEST_F(TrayProcessTest, EveryToolNamesTheProcessThatOwnsTheManagersWindow) {
  Install(0x20000000 | 0x20000 | 0x2000);
  UseFixture(R"({"model": "Dovev", "open": true, "verify_model": 1})");
  const std::filesystem::path stale = compat::RuntimeDir() / "manager-asking-999999";
  WriteText(stale, "");
  ManagerProcess& manager = StartServing();
  EXPECT_FALSE(std::filesystem::exists(stale));

  const pid_t other = fork();
  if (other == 0) {
    for (;;) pause();
  }
  ASSERT_GT(other, 0);
  struct End {
    pid_t pid;
    ~End() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } end{other};
  kill(other, SIGSTOP);
  ASSERT_TRUE(WaitUntil([&] { return ProcessStopped(other); }));
  const compat::Hwnd window = windows_->FindWindow(edition_.WindowClassName);
  compat::WindowRegistry registry(compat::WindowRegistryFolder());
  std::optional<compat::WindowEntry> entry = registry.Read(window);
  ASSERT_TRUE(entry.has_value());
  entry->pid = other;
  registry.Add(*entry);

  const std::filesystem::path bin = program_.parent_path().parent_path();
  const std::vector<std::string> shell = {(bin / "tools" / "ferrow-shell" / "ferrow-shell").string(), "--model",
                                          "Dovev", "ls", "/"};
  const std::vector<std::string> request = {tool_program_.string(), "--edition", "pemmetkm", "GetModelName"};
  const test_tools::ToolRun menu = RunTray({"menu", "Dovev"});
  EXPECT_EQ(menu.status, 0) << menu.err;
  const test_tools::ToolRun listed = test_tools::RunTool(shell);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out.substr(0, listed.out.find('\t')), "Name");
  const test_tools::ToolRun answered = test_tools::RunTool(request);
  EXPECT_EQ(answered.status, 0) << answered.err;
  EXPECT_EQ(answered.out, "text: Dovev\n");

  manager.Signal(SIGSTOP);
  ASSERT_TRUE(WaitUntil([&] { return ProcessStopped(manager.Pid()); }));
  const std::string told =
      "Pemmet Manager (pid " + std::to_string(manager.Pid()) + ") does not answer: it is stopped (resume it with fg";
  for (const test_tools::ToolRun& run :
       {RunTray({"menu", "Dovev"}), test_tools::RunTool(shell), test_tools::RunTool(request)}) {
    EXPECT_EQ(run.status, 1);
    EXPECT_NE((run.out + run.err).find(told), std::string::npos) << run.out << run.err;
    // A failure that has no code of its own shows none.
    EXPECT_EQ((run.out + run.err).find("0x0"), std::string::npos) << run.out << run.err;
  }
  manager.Signal(SIGCONT);
  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0);
}

// A Manager that waits on its user's answer to a question shows it in the runtime folder meanwhile: a
// tool's watch waits on past its limit (here none), as it does not for a Manager that shows nothing.
TEST_F(TrayProcessTest, AQuestionOnTheTerminalKeepsTheToolWaiting) {
  Install();
  UseFixture(kTrayFixture);
  const int master = OpenTerminal(TerminalRole::kForeground);
  ASSERT_GE(master, 0);
  ManagerProcess& manager = StartServing();
  const compat::Hwnd window = windows_->FindWindow(edition_.WindowClassName);
  EXPECT_EQ(windows_->WindowProcess(window), manager.Pid());
  const std::optional<ManagerSilence> silent = ManagerAnswerWatch(std::chrono::milliseconds(0)).Check(window);
  ASSERT_TRUE(silent.has_value());
  EXPECT_EQ(silent->pid, manager.Pid());
  EXPECT_FALSE(silent->stopped);

  std::future<test_tools::ToolRun> exit = std::async(std::launch::async, [&] { return RunTray({"Dovev", "exit"}); });
  ASSERT_TRUE(WaitUntil([&] { return manager.Err().find("(Yes/No) [Yes] ") != std::string::npos; })) << manager.Err();
  EXPECT_TRUE(ManagerAsking(manager.Pid()));
  EXPECT_FALSE(ManagerAnswerWatch(std::chrono::milliseconds(0)).Check(window).has_value());
  Type(master, "n\n");
  const test_tools::ToolRun run = exit.get();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "ferrow-tray: Pemmet Manager goes on: its question was answered No.\n");
  EXPECT_TRUE(WaitUntil([&] { return !ManagerAsking(manager.Pid()); }));
  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0);
  close(master);
}

// A connect that outlasts the tool's limit (a player of many tracks; here the fixture holds it) is work,
// not silence: the Manager shows that it connects, a tool's watch waits on (here with no limit at all),
// and the tool reports the player connected once it is, never a Manager that does not answer.
TEST_F(TrayProcessTest, AConnectLongerThanTheToolsLimitIsWaitedFor) {
  Install();
  const std::filesystem::path log = root_ / "requests.log";
  const std::filesystem::path release = root_ / "release";
  UseFixture(R"({"model": "Dovev", "open": false, "verify_model": 1, "manager_test": {"extended_wait": {"2000": 1},
                 "hold_until": ")" + release.string() + R"(", "request_log": ")" + log.string() + R"("}})");
  ManagerProcess& manager = StartServing();
  const compat::Hwnd window = windows_->FindWindow(edition_.WindowClassName);
  std::future<test_tools::ToolRun> connect =
      std::async(std::launch::async, [&] { return RunTray({"Dovev", "connect"}); });
  ASSERT_TRUE(WaitUntil([&] { return ReadText(log).find("VerifyDevice 5\n") != std::string::npos; })) << ReadText(log);
  EXPECT_TRUE(ManagerConnecting(manager.Pid()));
  EXPECT_FALSE(ManagerAnswerWatch(std::chrono::milliseconds(0)).Check(window).has_value())
      << "a Manager that connects was taken for one that does not answer";
  // Held until the tool's own limit is well past (its watch starts as it posts the connect), or until
  // the tool gave up.
  connect.wait_for(kManagerAnswerLimit + std::chrono::seconds(3));
  WriteText(release, "");
  const test_tools::ToolRun run = connect.get();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Oru Dovev connected\n");
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(ManagerConnecting(manager.Pid()));
  EXPECT_EQ(Request(2030).IntResult, 1);
  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0);
}

// A port another program holds: the Manager says so, and Browse is grey in the tool's menu as in its own.
TEST_F(TrayProcessTest, ATakenPortGreysBrowse) {
  Install();
  UseFixture(kTrayFixture);
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);
  SetDword("Skr_Disable", 0);
  SetDword("Skr_PortF", static_cast<uint32_t>(port));
  ManagerProcess& manager = StartServing();
  EXPECT_NE(manager.Out().find("Pemmet Zintaro could not listen on port " + std::to_string(port) + " (it is taken)"),
            std::string::npos)
      << manager.Out();
  Request(2010);
  const test_tools::ToolRun menu = RunTray({"menu", "Dovev"});
  EXPECT_NE(menu.out.find("  [503] Open Pemmet Explorer Dovev...\n  [504] Browse Pemmet Zintaro Dovev... (grayed)\n"),
            std::string::npos)
      << menu.out;
  const test_tools::ToolRun browse = RunTray({"Dovev", "browse"});
  EXPECT_EQ(browse.status, 1);
  EXPECT_EQ(browse.err, "ferrow-tray: \"Browse Pemmet Zintaro Dovev...\" is not available now.\n");
  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0);
  close(holder);
}

}  // namespace
}  // namespace manager_test
