// The Manager's test build on an emulated mass-storage player (0x5210 over a disk image) killed with
// SIGKILL at random moments while a second process uploads and deletes tracks through the extension's
// client. After each kill: the volume checks clean and every acknowledged track's bytes are on it; after
// each restart every acknowledged track is listed with its size and no acknowledged delete is undone.
// The player pauses before each disk write, which widens the windows between writes (the database commit's
// among them) without changing their order.
//
// FERROW_MSC_STOP_ROUNDS sets the number of kills (30 by default), FERROW_MSC_STOP_SEED the random seed.
// The uploading process is this program again, started with FERROW_MSC_STOP_WORKER naming its folder.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "compat/win/window_system.h"
#include "core/device/kernel_device.h"
#include "explorer/client/kernel_device_client.h"
#include "orulib/msc/fs_volume.h"
#include "orulib/msc/platform_bridge.h"
#include "orulib/msc/player_disk.h"
#include "orulib/msc/player_files.h"
#include "orulib/msc/volume_file_stream.h"
#include "tests/explorer/client/client_limits.h"
#include "tests/manager/app/emulated_players_fixture.h"

namespace manager_test {
namespace {

// A track's bytes follow from its title and size.
std::string TrackBytes(const std::string& title, int32_t size) {
  uint32_t h = 2166136261u;
  for (char c : title) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  std::string bytes(static_cast<size_t>(size), '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(h + i * 31 + (i >> 7));
  return bytes;
}

std::optional<int> EnvNumber(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::atoi(value);
}

struct Listed {
  uint32_t fid = 0;
  int32_t size = 0;
};

// Title -> (FID, size) of every track the Manager lists.
std::map<std::string, Listed> ListTracks(KernelDeviceClient& client) {
  std::map<std::string, Listed> tracks;
  KernelId id;
  for (int32_t more = client.FirstTrack(id); more != 0; more = client.NextTrack(id)) {
    _AUDIODATA record;
    client.GetTrackInfo(id, record);
    tracks[std::string(record.Title.View())] = {static_cast<uint32_t>(id.Id[0]), record.Size};
  }
  return tracks;
}

// ---- The uploading process ----

// Uploads and deletes until it is killed (or 200 operations), logging "begin ..." before and "ack ..." after
// each operation the Manager acknowledged to <folder>/ops.log.
int RunWorker(const std::filesystem::path& folder) {
  std::unique_ptr<compat::WindowSystem> windows = compat::CreateRealWindowSystem();
  compat::SetWindowSystem(windows.get());
  theEdition.InitFromModulePath("pemdok");
  const int log = ::open((folder / "ops.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0) return 3;
  const auto note = [&](const std::string& line) {
    const std::string text = line + "\n";
    return ::write(log, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  };
  KernelDeviceClient client;
  client_test::LimitOnlyHangs(client);
  if (client.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow) != 1) return note("fail connect") ? 4 : 4;
  std::vector<std::pair<uint32_t, int32_t>> done;  // (FID, result) of each Done message
  windows->RegisterClass("MscStopProgress", {});
  const compat::Hwnd window = windows->CreateWindow(
      "MscStopProgress", compat::kNoWindow, [&](compat::Hwnd, uint32_t message, uint32_t wparam, int32_t lparam) {
        if (message == kKernelDoneMessage) done.emplace_back(wparam, lparam);
        return 0;
      });
  std::map<std::string, Listed> tracks = ListTracks(client);
  std::mt19937 random(static_cast<uint32_t>(EnvNumber("FERROW_MSC_STOP_WORKER_SEED").value_or(1)));
  int next = EnvNumber("FERROW_MSC_STOP_WORKER_NEXT").value_or(0);
  for (int operation = 0; operation < 200; ++operation) {
    if (!tracks.empty() && (tracks.size() > 8 || random() % 3 == 0)) {
      auto victim = tracks.begin();
      std::advance(victim, static_cast<long>(random() % tracks.size()));
      const std::string title = victim->first;
      note("begin delete " + title);
      KernelId id(static_cast<int32_t>(victim->second.fid), 0, 0, 0);
      // The generation word comes from the listing.
      KernelId listed;
      for (int32_t more = client.FirstTrack(listed); more != 0; more = client.NextTrack(listed)) {
        if (static_cast<uint32_t>(listed.Id[0]) == victim->second.fid) id = listed;
      }
      const int32_t result = client.DeleteTrack(id);
      if (result != 0) return note("fail delete " + title + " " + std::to_string(result)) ? 5 : 5;
      note("ack delete " + title);
      tracks.erase(victim);
      continue;
    }
    const std::string title = "t" + std::to_string(next++);
    const int32_t size = 5000 + static_cast<int32_t>(random() % 90000);
    const std::filesystem::path song = folder / (title + ".mp3");
    WriteText(song, TrackBytes(title, size));
    _AUDIODATA track;
    track.Artist.Assign("Stops");
    track.Album.Assign("Kills");
    track.Title.Assign(title.c_str());
    track.Size = size;
    track.Length = 60;
    note("begin upload " + title + " " + std::to_string(size));
    done.clear();
    client.SetProgressWindow(window);
    KernelId out;
    if (client.UploadTrack(song.c_str(), track, out) != 0) return note("fail upload " + title) ? 6 : 6;
    const bool finished = WaitUntil(
        [&] {
          windows->PumpMessages();
          return !done.empty();
        });
    if (!finished || done.back().second != 0) return note("fail upload " + title) ? 7 : 7;
    note("ack upload " + title + " " + std::to_string(size) + " " + std::to_string(done.back().first));
    tracks[title] = {done.back().first, size};
  }
  return 0;
}

// In a worker process the operations run before any test, and the process ends with them.
class WorkerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* folder = std::getenv("FERROW_MSC_STOP_WORKER");
    if (folder != nullptr && *folder != '\0') std::_Exit(RunWorker(folder));
  }
};
[[maybe_unused]] ::testing::Environment* const kWorker = ::testing::AddGlobalTestEnvironment(new WorkerEnvironment);

// ---- The tests ----

// Copies the data regions of a sparse file.
bool CopySparse(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = in >= 0 && out >= 0;
  const off_t size = ok ? ::lseek(in, 0, SEEK_END) : 0;
  ok = ok && ::ftruncate(out, size) == 0;
  std::vector<char> buffer(1 << 20);
  for (off_t at = 0; ok && (at = ::lseek(in, at, SEEK_DATA)) >= 0;) {
    const off_t end = ::lseek(in, at, SEEK_HOLE);
    while (ok && at < end) {
      const ssize_t n = ::pread(in, buffer.data(), std::min<off_t>(end - at, static_cast<off_t>(buffer.size())), at);
      ok = n > 0 && ::pwrite(out, buffer.data(), static_cast<size_t>(n), at) == n;
      at += n;
    }
  }
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  return ok;
}

class ManagerMscStops : public EmulatedPlayersFixture {
 protected:
  void SetUp() override {
    // A killed Manager cannot delete its private temporary files: every process of the test gets a
    // temporary folder of its own, removed at the end.
    if (const char* tmp = std::getenv("TMPDIR")) saved_tmpdir_ = tmp;
    std::string folder = (std::filesystem::temp_directory_path() / "ferrow-stops-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    tmpdir_ = folder;
    setenv("TMPDIR", tmpdir_.c_str(), 1);
    EmulatedPlayersFixture::SetUp();
    ServeMscPlayer(R"(, "write_pause_us": 1500)");
  }
  void TearDown() override {
    EmulatedPlayersFixture::TearDown();
    if (saved_tmpdir_) {
      setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    std::error_code ignored;
    if (!tmpdir_.empty()) std::filesystem::remove_all(tmpdir_, ignored);
  }
  std::optional<std::string> saved_tmpdir_;
  std::string tmpdir_;
  // A Manager serving the player, the device opened, and its listing.
  std::map<std::string, Listed> StartAndList() {
    StartServing();
    Tool({"OpenDevice", "0"});
    KernelDeviceClient client;
    client_test::LimitOnlyHangs(client);
    EXPECT_EQ(client.Connect(9, KernelId(5), KernelId(0), compat::kNoWindow), 1);
    return ListTracks(client);
  }
  // After a kill: what a killed Manager leaves goes, and the window system starts afresh.
  void ForgetKilled() {
    managers_.clear();
    compat::SetWindowSystem(nullptr);
    windows_.reset();
    RemoveLeftovers();
    windows_ = compat::CreateRealWindowSystem();
    compat::SetWindowSystem(windows_.get());
  }
  static bool OnImage(oru::FileSystem* volume, const std::string& path) {
    oru::RefPtr<oru::VolumeObject> object;
    return oru::OruSucceeded(volume->OpenExisting(path.c_str(), &object));
  }
};

TEST_F(ManagerMscStops, KillsAtRandomMomentsLoseNoAcknowledgedTrack) {
  const int rounds = EnvNumber("FERROW_MSC_STOP_ROUNDS").value_or(30);
  const uint32_t seed = static_cast<uint32_t>(EnvNumber("FERROW_MSC_STOP_SEED").value_or(static_cast<int>(::time(nullptr))));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::map<std::string, int32_t> present;          // acknowledged and not acknowledged deleted: title -> size
  std::map<std::string, uint32_t> fids;            // title -> FID, as far as known
  std::set<std::string> deleted;                   // acknowledged deletes
  std::map<std::string, int32_t> upload_in_flight;  // at the last kill
  std::set<std::string> delete_in_flight;
  int next = 0, uploads = 0, deletes = 0, staged_left = 0, database_missing = 0, lost = 0;

  const auto verify = [&](const std::map<std::string, Listed>& listed, int round) {
    for (const auto& [title, size] : present) {
      const auto found = listed.find(title);
      if (found == listed.end() && delete_in_flight.count(title)) continue;
      if (found == listed.end() || found->second.size != size) {
        ++lost;
        ADD_FAILURE() << "round " << round << ": " << title << " (" << size << " bytes) "
                      << (found == listed.end() ? "is not listed" : "is listed with " + std::to_string(found->second.size));
      }
    }
    for (const std::string& title : deleted) EXPECT_FALSE(listed.count(title)) << "round " << round << ": " << title;
    for (const auto& [title, entry] : listed) {
      if (present.count(title)) {
        fids[title] = entry.fid;
        continue;
      }
      // A track whose upload was cut off may be there (then whole) or not.
      const auto in_flight = upload_in_flight.find(title);
      ASSERT_TRUE(in_flight != upload_in_flight.end()) << "round " << round << ": unexpected " << title;
      EXPECT_EQ(entry.size, in_flight->second) << "round " << round << ": " << title;
      present[title] = entry.size;
      fids[title] = entry.fid;
    }
    // A delete that was cut off either happened or not.
    for (const std::string& title : delete_in_flight) {
      if (!listed.count(title)) {
        present.erase(title);
        deleted.insert(title);
      }
    }
    upload_in_flight.clear();
    delete_in_flight.clear();
  };

  const std::filesystem::path work = root_ / "worker";
  std::filesystem::create_directories(work);
  for (int round = 0; round < rounds && !HasFatalFailure(); ++round) {
    verify(StartAndList(), round);
    std::filesystem::remove(work / "ops.log");
    setenv("FERROW_MSC_STOP_WORKER", work.c_str(), 1);
    setenv("FERROW_MSC_STOP_WORKER_SEED", std::to_string(random()).c_str(), 1);
    setenv("FERROW_MSC_STOP_WORKER_NEXT", std::to_string(next).c_str(), 1);
    ManagerProcess& worker = StartProgram("/proc/self/exe", {});
    unsetenv("FERROW_MSC_STOP_WORKER");
    // The kill comes at a random moment once the worker is under way; in every other round after its
    // first acknowledged upload, so that acknowledged tracks are checked however busy the machine is.
    const std::string awaited = round % 2 == 0 ? "ack upload " : "begin ";
    WaitUntil([&] {
      std::ifstream ops(work / "ops.log");
      const std::string text((std::istreambuf_iterator<char>(ops)), std::istreambuf_iterator<char>());
      return text.find(awaited) != std::string::npos || !worker.Running();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1300));
    managers_.front()->Signal(SIGKILL);
    managers_.front()->Wait();
    worker.Signal(SIGKILL);
    worker.Wait();
    ForgetKilled();

    std::ifstream log(work / "ops.log");
    for (std::string line; std::getline(log, line);) {
      std::istringstream words(line);
      std::string what, operation, title;
      int32_t size = 0;
      uint32_t fid = 0;
      words >> what >> operation >> title;
      ASSERT_NE(what, "fail") << "round " << round << ": " << line;
      if (operation == "upload") {
        words >> size >> fid;
        next = std::max(next, std::stoi(title.substr(1)) + 1);
        if (what == "begin") {
          upload_in_flight[title] = size;
        } else {
          upload_in_flight.erase(title);
          present[title] = size;
          fids[title] = fid;
          ++uploads;
        }
      } else if (what == "begin") {
        delete_in_flight.insert(title);
      } else {
        delete_in_flight.erase(title);
        present.erase(title);
        deleted.insert(title);
        ++deletes;
      }
    }

    // The volume as the kill left it (a copy: the check repairs what it finds).
    const std::string copy = (root_ / "check.img").string();
    ASSERT_TRUE(CopySparse(image_, copy));
    OnDataVolume([&](oru::FileSystem* volume) {
      if (OnImage(volume, "var/smalldbtemp")) ++staged_left;
      if (!OnImage(volume, "var/smalldb")) ++database_missing;
      for (const auto& [title, size] : present) {
        if (delete_in_flight.count(title) || !fids.count(title)) continue;
        const std::string content = oru::FileContentsToString(volume, oru::FidPath(fids[title]).c_str());
        EXPECT_TRUE(content == TrackBytes(title, size))
            << "round " << round << ": " << title << " holds other bytes (" << content.size() << " of " << size << ")";
      }
      oru::FsSpace before, after;
      ASSERT_EQ(volume->GetSpace(&before), 0);
      EXPECT_EQ(volume->Check(nullptr), 0) << "round " << round;
      ASSERT_EQ(volume->GetSpace(&after), 0);
      // The check may free blocks a stop left allocated, but must never find a used block marked free.
      EXPECT_GE(after.free_blocks, before.free_blocks) << "round " << round;
    }, copy);
    std::filesystem::remove(copy);
  }
  verify(StartAndList(), rounds);
  managers_.front()->Signal(SIGTERM);
  EXPECT_EQ(managers_.front()->Wait(), 0);
  std::printf("stops: %d kills, %d uploads and %d deletes acknowledged, %zu tracks at the end, %d kills left a staged "
              "database copy, %d left no database file, lost %d\n",
              rounds, uploads, deletes, present.size(), staged_left, database_missing, lost);
  EXPECT_EQ(lost, 0);
  EXPECT_GT(uploads, 0);
}

}  // namespace
}  // namespace manager_test
