// The Manager program as a separate process: start-up, one instance per edition, the request service
// through the real channel, the tray's Disconnect, the ways it ends, its working folders and its port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <future>

#include "compat/ipc/runtime_dir.h"
#include "core/device/device_exception.h"
#include "manager/app/manager_window.h"
#include "tests/manager/app/loopback_http.h"
#include "tests/manager/app/manager_harness.h"

namespace manager_test {
namespace {

constexpr const char* kManagerFixtureName = "FERROW_MANAGER_FIXTURE";

constexpr const char* kFixture = R"({
  "model": "Dovev", "open": false,
  "tracks": [ { "id": 5, "title": "One", "artist": "A" } ],
  "manager_test": { "fail": { "2070": "The hardware could not be asked." },
                    "extended_wait": { "2080": 120000 } }
})";

using ManagerStart = ManagerFixture;

TEST_F(ManagerStart, WithoutInstallationSettingShowsMessageAndEnds) {
  // The installation test comes before the skin option.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-s", "x.psk"}}) {
    ManagerProcess& manager = Start(args);
    EXPECT_EQ(manager.Wait(), 1);
    const std::string err = manager.Err();
    EXPECT_NE(err.find("Pemmet Manager could not start.  No device support options were detected.\n\n"
                       "Pemmet may not have been properly installed.  Please run ferrow-setup install as the "
                       "user\nwho runs Pemmet Manager (pemdok).\n\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("and refer to error code 629 so we can help you get the problem resolved."), std::string::npos);
    EXPECT_FALSE(ChannelObjectsExist());
    EXPECT_FALSE(WindowUp());
  }
}

TEST_F(ManagerStart, SkinOptionRegistersTheFileAndEnds) {
  Install();
  WriteText(root_ / "Blue.PSK", "zip bytes");
  WriteText(root_ / "notes.txt", "text");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"-s", (root_ / "Blue.PSK").string()}, 0, "Zintaro Skin \"Blue.psk\" has been registered."},
      {{"-s", (root_ / "notes.txt").string()}, 1, "does not appear to be a valid Pemmet Zintaro Skin file."},
      {{"-s", (root_ / "missing.psk").string()}, 1, "Zintaro Skin \"missing.psk\" could not be registered."},
  };
  for (const Case& c : cases) {
    ManagerProcess& manager = Start(c.args);
    EXPECT_EQ(manager.Wait(), c.exit_code) << c.args[1];
    EXPECT_NE(manager.Err().find(c.message), std::string::npos) << manager.Err();
    EXPECT_FALSE(ChannelObjectsExist());
  }
  // The skins folder was made for the first one.
  EXPECT_EQ(ReadText(root_ / "data" / "skins" / "Blue.psk"), "zip bytes");
  EXPECT_FALSE(std::filesystem::exists(root_ / "data" / "skins" / "notes.txt"));

  // Registering the skin that is in the skins folder already: registered, and the file is kept.
  ManagerProcess& again = Start({"-s", (root_ / "data" / "skins" / "Blue.psk").string()});
  EXPECT_EQ(again.Wait(), 0) << again.Err();
  EXPECT_NE(again.Err().find("Zintaro Skin \"Blue.psk\" has been registered."), std::string::npos) << again.Err();
  EXPECT_EQ(ReadText(root_ / "data" / "skins" / "Blue.psk"), "zip bytes");
}

TEST_F(ManagerStart, OtherArgumentsAreRefusedWithTheUsage) {
  Install();
  UseFixture(kFixture);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--skins"}, {"x-s.psk"}, {"-s"}}) {
    ManagerProcess& manager = Start(args);
    EXPECT_EQ(manager.Wait(), 2) << args[0];
    EXPECT_NE(manager.Err().find("usage: pemdok-fixture [--console] [-s SKINFILE]"), std::string::npos) << manager.Err();
    EXPECT_FALSE(WindowUp());
    EXPECT_FALSE(std::filesystem::exists(root_ / "data" / "skins"));
  }
}

TEST_F(ManagerStart, SecondInstanceEndsAndTheFirstKeepsServing) {
  Install();
  UseFixture(kFixture);
  ManagerProcess& first = StartServing();
  ManagerProcess& second = Start();
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_NE(second.Err().find("Pemmet Manager is already running."), std::string::npos) << second.Err();
  EXPECT_TRUE(first.Running());
  const Reply reply = Request(500);
  EXPECT_EQ(reply.ErrorCode, 0);
  EXPECT_FALSE(reply.TextResult.empty());
}

TEST_F(ManagerStart, WorkingFoldersAreEmptyAfterStart) {
  Install();
  const std::filesystem::path work = WorkingFolder();
  const std::filesystem::path outside = root_ / "outside";
  std::filesystem::create_directories(outside);
  WriteText(outside / "keep.txt", "keep");
  for (const char* folder : {"tx2pc", "flumera", "rushcast", "skin"}) {
    std::filesystem::create_directories(work / folder / "sub");
    WriteText(work / folder / "sub" / "old.bin", "old");
    std::filesystem::create_symlink(outside, work / folder / "link");
  }
  ManagerProcess& manager = StartServing();
  for (const char* folder : {"tx2pc", "flumera", "rushcast", "skin"}) {
    EXPECT_TRUE(std::filesystem::is_directory(work / folder)) << folder;
    EXPECT_TRUE(std::filesystem::is_empty(work / folder)) << folder;
  }
  // The clean-up removed the links, not what they point to.
  EXPECT_EQ(ReadText(outside / "keep.txt"), "keep");
  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0);
}

TEST_F(ManagerStart, PortOutsideTheValidRangeGivesTheDefault) {
  Install();
  UseFixture(kFixture);
  // Whether 8048 is free here or not, the Manager names the port it tried.
  for (const std::optional<uint32_t>& port : {std::optional<uint32_t>(0), std::optional<uint32_t>(70000),
                                              std::optional<uint32_t>()}) {
    SetDword("Skr_Disable", 0);
    if (port) {
      SetDword("Skr_PortF", *port);
    } else {
      DeleteValue("Skr_PortF");
    }
    ManagerProcess& manager = StartServing();
    ASSERT_TRUE(WaitUntil([&] { return manager.Out().find("8048") != std::string::npos; })) << manager.Out();
    manager.Signal(SIGTERM);
    EXPECT_EQ(manager.Wait(), 0);
  }
}

using ManagerRequests = ManagerFixture;

TEST_F(ManagerRequests, VersionTextAndErrorReplies) {
  Install();
  UseFixture(kFixture);
  StartServing();

  const Reply version = Request(500);
  EXPECT_EQ(version.ErrorCode, 0);
  EXPECT_FALSE(version.TextResult.empty());

  // Another family: the no-device reply.
  const Reply other = Request(500, 6);
  EXPECT_EQ(static_cast<uint32_t>(other.ErrorCode), 0x8007048Fu);
  EXPECT_EQ(other.ErrorSource, "Device Connection");
  EXPECT_EQ(other.ErrorDetail, "Pemmet Manager has no device connected.");
  EXPECT_TRUE(other.TextResult.empty());

  // An operation that throws completes with the error reply, and the next request is served.
  const Reply failed = Request(2070);
  EXPECT_EQ(static_cast<uint32_t>(failed.ErrorCode), 0x80004005u);
  EXPECT_EQ(failed.ErrorSource, "Manager");
  EXPECT_EQ(failed.ErrorDetail, "The hardware could not be asked.");
  EXPECT_EQ(Request(2060).TextResult, "Dovev");
}

// An error reply carries nothing of the fields the client (or an earlier request) left in the record.
TEST_F(ManagerRequests, ErrorRepliesClearTheOtherReplyFields) {
  Install();
  UseFixture(kFixture);
  StartServing();
  const auto stale = [](KernelRequest& record) {
    record.IntResult = 77;
    record.TextResult.Assign("stale text");
    record.InfoFlag = -1;
    record.InfoText.Assign("stale notice");
  };
  struct Case {
    int32_t code;
    int32_t family;
    uint32_t error;
  };
  for (const Case& c : {Case{500, 6, 0x8007048Fu}, Case{2070, 9, 0x80004005u}}) {
    const Reply reply = Request(c.code, stale, c.family);
    EXPECT_EQ(static_cast<uint32_t>(reply.ErrorCode), c.error) << c.code;
    EXPECT_EQ(reply.IntResult, 0) << c.code;
    EXPECT_EQ(reply.TextResult, "") << c.code;
    EXPECT_EQ(reply.InfoFlag, 0) << c.code;
    EXPECT_EQ(reply.InfoText, "") << c.code;
  }
}

// The request tool takes the library of the player the Manager serves when no edition is named, or an
// edition's own library (pemmet) is; its help names the operations.
TEST_F(ManagerRequests, TheRequestToolTakesTheServedPlayersLibraryUnlessADeviceLibraryIsNamed) {
  Install();
  UseFixture(R"({"model": "Dovev", "open": true})");
  StartServing();
  for (const std::vector<std::string>& edition : {std::vector<std::string>{}, {"--edition", "pemmet"},
                                                   {"--edition", "pemmetkm"}}) {
    std::vector<std::string> args = edition;
    args.push_back("IsOpen");
    const auto [code, out] = RunRequestTool(args);
    EXPECT_EQ(code, 0) << (edition.empty() ? "" : edition[1]) << ": " << out;
    EXPECT_EQ(out, "result: 1\n") << (edition.empty() ? "" : edition[1]);
  }
  EXPECT_EQ(RunRequestTool({"--edition", "nosuch", "IsOpen"}).first, 2);
  const auto [code, out] = RunRequestTool({"--help"});
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("Operations:\n  GetVersionText ShowInterfaceNotice VerifyDevice OpenDevice"), std::string::npos)
      << out;
  EXPECT_NE(out.find(" GetModelName "), std::string::npos) << out;
}

// A device path that does not fit the reply field is refused, never handed out cut.
TEST_F(ManagerRequests, ReplyPathsTooLongForTheirFieldAreRefused) {
  Install();
  const std::string fits = "/media/" + std::string(248, 'p');  // 255 bytes
  const std::string too_long = fits + "/x";
  UseFixture(R"({"model": "Dovev", "storage_path": ")" + too_long + R"(", "vorn_folder": ")" + too_long +
             R"(", "tracks": [ { "id": 5, "artwork": ")" + too_long + R"(" },
                                { "id": 6, "artwork": ")" + fits + R"(" } ]})");
  StartServing();
  const std::string refused =
      "code: 0x800700CE\nsource: Request\ndetail: The path is too long (at most 255 bytes).\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"GetStoragePath"},
                                               {"GetVornListFolder"}, {"GetArtworkPath", "5,0,0,0"}}) {
    std::vector<std::string> all{"--edition", "pemmetcb"};
    all.insert(all.end(), args.begin(), args.end());
    const auto [code, out] = RunRequestTool(all);
    EXPECT_EQ(code, 1) << args[0];
    EXPECT_EQ(out, refused) << args[0];
  }
  const auto [code, out] = RunRequestTool({"--edition", "pemmetcb", "GetArtworkPath", "6,0,0,0"});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "text: " + fits + "\n");
}

TEST_F(ManagerRequests, WithoutDeviceEveryRequestGetsTheNoDeviceReply) {
  // Installed without device support: no driver, no device, no web server.
  Install(0x2000);
  UseFixture(kFixture);
  StartServing();
  const Reply reply = Request(500);
  EXPECT_EQ(static_cast<uint32_t>(reply.ErrorCode), 0x8007048Fu);
  EXPECT_EQ(reply.ErrorDetail, "Pemmet Manager has no device connected.");
}

TEST_F(ManagerRequests, ExtendedWaitReleasesCompleteFirst) {
  Install();
  UseFixture(kFixture);
  StartServing();
  const Reply reply = Request(2080);
  EXPECT_TRUE(reply.Extended);
  EXPECT_EQ(reply.ExtendedWaitMs, 120000u);
  EXPECT_EQ(reply.ErrorCode, 0);
  // Requests without a wait complete as before.
  EXPECT_FALSE(Request(500).Extended);
}

// The tray's Disconnect holds: a folder window that was open (a client thread that asked to connect
// before) connects no more, neither by VerifyDevice, which connects first, nor by OpenDevice, however
// often it asks; a program that opens the player anew (the request tool) connects it, and after another
// Disconnect the tray's Connect ends the hold.
TEST_F(ManagerRequests, TheTraysDisconnectHoldsUntilThePlayerIsOpenedAnew) {
  Install();
  UseFixture(R"({"model": "Dovev", "open": false, "verify_model": 1})");
  StartServing();
  constexpr int32_t kWindowThread = 4242;
  const auto from_window = [](KernelRequest& r) { r.CallerThreadId = kWindowThread; };
  const auto verify_dovev = [](KernelRequest& r) {
    r.CallerThreadId = kWindowThread;
    r.DriverId.Id[0] = 5;
  };
  const auto disconnect = [&] {
    ASSERT_TRUE(PostToManager(kTrayNotifyMessage, kDeviceSupportBit | 0x20000, kWmRButtonDown));
    ASSERT_TRUE(PostToManager(compat::kWmCommand, kTrayDisconnect, 0));
    EXPECT_EQ(Request(2030).IntResult, 0);
  };
  Request(2000, verify_dovev);
  Request(2010, from_window);
  EXPECT_EQ(Request(2030).IntResult, 1);

  disconnect();
  for (int again = 0; again < 3; ++again) {
    EXPECT_EQ(Request(2000, verify_dovev).IntResult, 1) << "no player of another model";
    Request(2010, from_window);
    EXPECT_EQ(Request(2030).IntResult, 0) << again;
  }
  const auto [code, out] = RunRequestTool({"--edition", "pemmetcb", "OpenDevice", "0"});
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(Request(2030).IntResult, 1);

  disconnect();
  Request(2010, from_window);
  EXPECT_EQ(Request(2030).IntResult, 0);
  ASSERT_TRUE(PostToManager(compat::kWmCommand, kTrayConnect, 0));
  EXPECT_EQ(Request(2030).IntResult, 1);
  Request(2020, from_window);
  Request(2010, from_window);
  EXPECT_EQ(Request(2030).IntResult, 1);
}

// A tray Disconnect empties the device's indexes; after Connect they are built again from its tracks.
TEST_F(ManagerRequests, TheIndexesComeBackAfterATrayDisconnectAndConnect) {
  Install();
  UseFixture(R"({ "model": "Dovev", "open": false,
                  "tracks": [ { "id": 5, "title": "One", "artist": "Ann", "album": "Road", "genre": "Jazz" },
                              { "id": 6, "title": "Two", "artist": "Bob", "album": "Sea", "genre": "Rock" } ] })");
  StartServing();
  Request(2010);
  const auto names = [&](const std::string& first) {
    std::vector<std::string> args{"--edition", "pemmetcb", first};
    if (first == "FirstAlbum") args.push_back("");  // of every artist
    const auto [code, out] = RunRequestTool(args);
    EXPECT_EQ(code, 0) << out;
    return out;
  };
  const std::string artists = names("FirstArtist"), albums = names("FirstAlbum"), genres = names("FirstGenre");
  EXPECT_NE(artists.find("Ann"), std::string::npos) << artists;
  EXPECT_NE(albums.find("Road"), std::string::npos) << albums;
  EXPECT_NE(genres.find("Jazz"), std::string::npos) << genres;

  ASSERT_TRUE(PostToManager(kTrayNotifyMessage, kDeviceSupportBit | 0x20000, kWmRButtonDown));
  ASSERT_TRUE(PostToManager(compat::kWmCommand, kTrayDisconnect, 0));
  EXPECT_EQ(Request(2030).IntResult, 0);
  ASSERT_TRUE(PostToManager(kTrayNotifyMessage, kDeviceSupportBit | 0x20000, kWmRButtonDown));
  ASSERT_TRUE(PostToManager(compat::kWmCommand, kTrayConnect, 0));
  ASSERT_TRUE(WaitUntil([&] { return Request(2030).IntResult == 1; }));
  EXPECT_EQ(names("FirstArtist"), artists);
  EXPECT_EQ(names("FirstAlbum"), albums);
  EXPECT_EQ(names("FirstGenre"), genres);
}

// The product program carries no test support: no in-memory device, no fixture driver, and the
// fixture variable changes nothing.
using ManagerProduct = ManagerFixture;

TEST_F(ManagerProduct, ProgramHoldsNoTestSupport) {
  const std::string program = ReadText(product_program_);
  ASSERT_GT(program.size(), 100000u);
  for (const char* name : {"MemoryDevice", "FixtureDriver", "FixtureDevice", kManagerFixtureName, "EmulatedPlayer",
                           "FERROW_ORU_EMULATOR"}) {
    EXPECT_EQ(program.find(name), std::string::npos) << name;
  }
  // It carries the Oru players' driver and device.
  EXPECT_NE(program.find("KernelDeviceOruSDK2"), std::string::npos);
  // The test build does carry the test support (the search would find it).
  EXPECT_NE(ReadText(program_).find("FixtureDriver"), std::string::npos);
  EXPECT_NE(ReadText(program_).find("EmulatedPlayer"), std::string::npos);
}

TEST_F(ManagerProduct, FixtureVariableChangesNothing) {
  Install();
  UseFixture(kFixture);
  setenv("FERROW_ORU_EMULATOR", "/nonexistent/players.json", 1);
  ManagerProcess& manager = StartServingProgram(product_program_);
  unsetenv("FERROW_ORU_EMULATOR");
  // The product serves the Oru driver's device, which finds no player here: neither the fixture's
  // device nor an emulated one.
  Request(2010);
  EXPECT_EQ(Request(2030).IntResult, 0);
  const Reply model = Request(2060);
  EXPECT_EQ(model.ErrorCode, 0);
  EXPECT_EQ(model.TextResult, "");
  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0);
}

// A connection to the Manager's web server that sends `request`; -1 when it cannot connect.
// `receive_buffer` (bytes, 0: the system's) is set before connecting.
int ConnectAndSend(int port, const std::string& request, int receive_buffer = 0) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receive_buffer > 0) ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::send(socket, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(socket);
    return -1;
  }
  return socket;
}

// One page: everything the server sends until it closes, or what came within `limit`.
std::string FetchPage(int port, const std::string& path, std::chrono::milliseconds limit = kHarnessFarTooLate) {
  const int socket = ConnectAndSend(port, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  if (socket < 0) return "";
  std::string answer;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd ready{socket, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char block[4096];
    const ssize_t got = ::recv(socket, block, sizeof block, 0);
    if (got <= 0) break;
    answer.append(block, static_cast<std::size_t>(got));
  }
  ::close(socket);
  return answer;
}

// A client that asks for a page far larger than the socket buffers and reads none of it never holds
// the player: the Explorer's requests and other pages are served meanwhile, and the Manager ends at
// once when told to.
// Far below the server's stall limit (5 minutes), far above what a busy machine takes (milliseconds alone).
constexpr std::chrono::seconds kStallShown{120};

TEST_F(ManagerRequests, AStalledPageClientHoldsNothing) {
  Install();
  const int port = FreePort();
  ASSERT_NE(port, 0);
  SetDword("Skr_Disable", 0);
  SetDword("Skr_PortF", static_cast<uint32_t>(port));
  const std::filesystem::path skin = root_ / "data" / "skins" / "Default";
  std::filesystem::create_directories(skin);
  {
    std::ofstream big(skin / "index.html", std::ios::binary);
    const std::string line(1023, 'x');
    for (int i = 0; i < 12 * 1024; ++i) big << line << '\n';  // 12 MiB
  }
  WriteText(skin / "small.html", "<p><?print(devname)?></p>");
  UseFixture(R"({"model": "Dovev", "open": true})");
  ManagerProcess& manager = StartServing();
  ASSERT_TRUE(WaitUntil([&] { return manager.Out().find("listens on") != std::string::npos; })) << manager.Out();

  const int stalled = ConnectAndSend(port, "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", 4096);
  ASSERT_GE(stalled, 0);
  // The server has begun to send the big page; from here it can send no more than the buffers hold.
  ASSERT_TRUE(WaitUntil([&] {
    int queued = 0;
    return ::ioctl(stalled, FIONREAD, &queued) == 0 && queued > 0;
  }));

  auto page = std::async(std::launch::async, [&] { return FetchPage(port, "/small.html"); });
  const auto asked = std::chrono::steady_clock::now();
  const Reply reply = Request(2060);
  EXPECT_EQ(reply.ErrorCode, 0) << reply.ErrorDetail;
  EXPECT_EQ(reply.TextResult, "Dovev");
  // Held by the stalled client, it would wait for the send's stall limit (minutes).
  EXPECT_LT(std::chrono::steady_clock::now() - asked, kStallShown);
  const std::string small = page.get();
  EXPECT_EQ(small.rfind("HTTP/1.1 200", 0), 0u) << small.substr(0, 200);
  EXPECT_NE(small.find("<p>Dovev</p>"), std::string::npos) << small.substr(0, 400);

  const auto told = std::chrono::steady_clock::now();
  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(kStallShown), 0) << manager.Err();
  EXPECT_LT(std::chrono::steady_clock::now() - told, kStallShown);
  ::close(stalled);
}

using ManagerEnd = ManagerFixture;

TEST_F(ManagerEnd, ExitMessageEndsAtOnceAndUnlinksObjects) {
  Install();
  UseFixture(kFixture);
  ManagerProcess& manager = StartServing();
  ASSERT_TRUE(ChannelObjectsExist());
  ASSERT_TRUE(PostToManager(kManagerExitMessage, 0, 0));
  EXPECT_EQ(manager.Wait(), 1);
  EXPECT_FALSE(ChannelObjectsExist());
}

TEST_F(ManagerEnd, SigtermClosesInOrder) {
  Install();
  UseFixture(kFixture);
  ManagerProcess& manager = StartServing();
  WriteText(WorkingFolder() / "tx2pc" / "left.bin", "x");
  manager.Signal(SIGTERM);
  EXPECT_EQ(manager.Wait(), 0);
  EXPECT_FALSE(ChannelObjectsExist());
  EXPECT_FALSE(WindowUp());
  EXPECT_TRUE(std::filesystem::is_empty(WorkingFolder() / "tx2pc"));
  // No question was asked.
  EXPECT_EQ(manager.Err().find("We recommend"), std::string::npos);
}

TEST_F(ManagerEnd, TrayExitAsksAndCloses) {
  Install();
  UseFixture(kFixture);
  ManagerProcess& manager = StartServing();
  ASSERT_TRUE(PostToManager(compat::kWmCommand, kIdAppExit, 0));
  EXPECT_EQ(manager.Wait(), 0);
  // Without a terminal the question takes its default answer, Yes.
  EXPECT_NE(manager.Err().find("We recommend that you do not close Pemmet Manager."), std::string::npos);
  EXPECT_FALSE(ChannelObjectsExist());
}

// Nothing stays behind: a client process's socket and lock file go when it ends, and the tests' clean-up
// removes the channel objects and runtime folder that a killed Manager leaves.
TEST_F(ManagerEnd, ClientsAndKilledManagersLeaveNothingBehind) {
  Install();
  UseFixture(kFixture);
  ManagerProcess& manager = StartServing();
  const std::filesystem::path runtime = compat::RuntimeDir();
  for (int run = 0; run < 2; ++run) {
    ManagerProcess& tool = StartProgram(tool_program_, {"--edition", "pemmetcb", "GetModelName"});
    ASSERT_EQ(tool.Wait(), 0) << tool.Err();
    EXPECT_EQ(tool.Out(), "text: Dovev\n");
    const std::string own = "p" + std::to_string(tool.Pid()) + "-";
    for (const auto& entry : std::filesystem::directory_iterator(runtime / "ferrow-windows")) {
      EXPECT_NE(entry.path().filename().string().rfind(own, 0), 0u) << entry.path();
    }
  }
  manager.Signal(SIGKILL);
  EXPECT_EQ(manager.Wait(), 128 + SIGKILL);
  ASSERT_TRUE(ChannelObjectsExist());
  RemoveLeftovers();
  EXPECT_FALSE(std::filesystem::exists(runtime));
  // (Looking for the objects makes the runtime folder again; the fixture removes it.)
  EXPECT_FALSE(ChannelObjectsExist());
}

TEST_F(ManagerEnd, NextStartWorksAfterSigkill) {
  Install();
  UseFixture(kFixture);
  ManagerProcess& first = StartServing();
  first.Signal(SIGKILL);
  EXPECT_EQ(first.Wait(), 128 + SIGKILL);
  EXPECT_TRUE(ChannelObjectsExist());  // left behind by the killed one
  ManagerProcess& second = StartServing();
  EXPECT_TRUE(second.Running());
  EXPECT_EQ(Request(500).ErrorCode, 0);
  second.Signal(SIGTERM);
  EXPECT_EQ(second.Wait(), 0);
}

}  // namespace
}  // namespace manager_test
