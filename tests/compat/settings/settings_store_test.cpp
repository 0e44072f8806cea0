#include "compat/settings/settings_store.h"
#include "compat/settings/cached_settings_key.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using compat::FileSettingsStore;
using compat::ReadStatus;
using compat::SettingType;
using compat::SettingValue;

namespace {

class TempRoot {
 public:
  TempRoot() {
    std::string tmpl = (fs::temp_directory_path() / "settings-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

constexpr const char* kKey = "Software\\Tollwick Software\\Pemmet Explorer";

class SettingsStoreTest : public ::testing::Test {
 protected:
  TempRoot temp;
  FileSettingsStore store{temp.path() / "root"};
};

TEST_F(SettingsStoreTest, EveryTypeRoundTripsThroughTheFile) {
  ASSERT_EQ(store.CreateKey(kKey), compat::kSettingsOk);
  const std::string awkward = std::string("tab\there\nline\\back\0zero\r end", 29);
  const struct {
    const char* name;
    SettingValue value;
  } cases[] = {
      {"Zev_InstallResult", SettingValue::MakeNumber(0x20000000)},
      {"Max", SettingValue::MakeNumber(0xFFFFFFFF)},
      {"", SettingValue::MakeText("/opt/ferrow")},
      {"Gen_Text", SettingValue::MakeText(awkward)},
      {"Gen_Expand", SettingValue::MakeExpandText("%HOME%/music")},
      {"Bytes", SettingValue::MakeBinary({0, 1, 0xFE, 0xFF, '\n'})},
      {"EmptyBytes", SettingValue::MakeBinary({})},
      {"name\twith\nbreaks", SettingValue::MakeText("")},
  };
  for (const auto& c : cases) ASSERT_EQ(store.Write(kKey, c.name, c.value), compat::kSettingsOk) << c.name;
  FileSettingsStore other(temp.path() / "root");  // a fresh reader sees what the file holds
  for (const auto& c : cases) {
    auto r = other.Read(kKey, c.name);
    ASSERT_EQ(r.status, ReadStatus::Found) << c.name;
    EXPECT_TRUE(r.value == c.value) << c.name;
  }
  auto list = other.List(kKey);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), std::size(cases));
  EXPECT_EQ(other.Read(kKey, "Absent").status, ReadStatus::ValueMissing);
}

TEST_F(SettingsStoreTest, NamesAreMatchedWithoutAsciiCaseAndOverwritten) {
  ASSERT_EQ(store.CreateKey(kKey), compat::kSettingsOk);
  ASSERT_EQ(store.Write(kKey, "Skr_PortF", SettingValue::MakeNumber(1)), compat::kSettingsOk);
  ASSERT_EQ(store.Write("SOFTWARE/tollwick software/PEMMET EXPLORER", "SKR_PORTF", SettingValue::MakeNumber(2)),
            compat::kSettingsOk);
  auto r = store.Read(kKey, "skr_portf");
  ASSERT_EQ(r.status, ReadStatus::Found);
  EXPECT_EQ(r.value.number, 2u);
  EXPECT_EQ(store.List(kKey)->size(), 1u);
  EXPECT_EQ(store.Delete(kKey, "Skr_PortF"), compat::kSettingsOk);
  EXPECT_EQ(store.Delete(kKey, "Skr_PortF"), compat::kSettingsNotFound);
  EXPECT_EQ(store.Read(kKey, "Skr_PortF").status, ReadStatus::ValueMissing);
}

// A lazy write is in place for every reader at once, as a plain write is; the sync that follows finds
// its file however it changed since, and a missing key stays missing.
TEST_F(SettingsStoreTest, LazyWritesAreReadAtOnceAndSyncedLater) {
  EXPECT_EQ(store.WriteLazily(kKey, "Zev_Tx_LastTransfer1", SettingValue::MakeBinary({1, 2, 3, 4})),
            compat::kSettingsNotFound);
  EXPECT_FALSE(store.KeyExists(kKey));
  ASSERT_EQ(store.CreateKey(kKey), compat::kSettingsOk);
  ASSERT_EQ(store.Write(kKey, "Kept", SettingValue::MakeNumber(7)), compat::kSettingsOk);
  for (uint8_t round = 1; round <= 3; ++round) {
    ASSERT_EQ(store.WriteLazily(kKey, "Zev_Tx_LastTransfer1", SettingValue::MakeBinary({round, 0, 0, 0})),
              compat::kSettingsOk);
    FileSettingsStore other(temp.path() / "root");
    EXPECT_EQ(other.Read(kKey, "Zev_Tx_LastTransfer1").value.bytes, (std::vector<uint8_t>{round, 0, 0, 0}));
    EXPECT_EQ(other.Read(kKey, "Kept").value.number, 7u);
  }
  struct stat info {};
  ASSERT_EQ(::stat(store.KeyFile(kKey)->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(store.SyncLazyWrites(), compat::kSettingsOk);
  EXPECT_EQ(store.SyncLazyWrites(), compat::kSettingsOk);  // nothing left to sync

  // The key goes before the sync: nothing to sync, no failure.
  ASSERT_EQ(store.WriteLazily(kKey, "Zev_Tx_LastTransfer1", SettingValue::MakeBinary({9})), compat::kSettingsOk);
  fs::remove(*store.KeyFile(kKey));
  EXPECT_EQ(store.SyncLazyWrites(), compat::kSettingsOk);
  EXPECT_FALSE(store.KeyExists(kKey));
}

TEST_F(SettingsStoreTest, SeveralValuesAreStoredInOneChange) {
  const std::vector<std::pair<std::string, SettingValue>> values = {
      {"Zev_Tx_LastTransferIds1", SettingValue::MakeBinary({1, 0, 0, 0, 2, 0, 0, 0})},
      {"zev_tx_lasttransfer1", SettingValue::MakeBinary({1, 0, 0, 0})}};
  EXPECT_EQ(store.WriteValues(kKey, values, true), compat::kSettingsNotFound);
  EXPECT_FALSE(store.KeyExists(kKey));
  ASSERT_EQ(store.CreateKey(kKey), compat::kSettingsOk);
  ASSERT_EQ(store.Write(kKey, "Zev_Tx_LastTransfer1", SettingValue::MakeBinary({9})), compat::kSettingsOk);
  ASSERT_EQ(store.Write(kKey, "Kept", SettingValue::MakeNumber(7)), compat::kSettingsOk);
  for (const bool lazily : {true, false}) {
    ASSERT_EQ(store.WriteValues(kKey, values, lazily), compat::kSettingsOk);
    FileSettingsStore other(temp.path() / "root");
    const auto listed = other.List(kKey);
    ASSERT_TRUE(listed.has_value());
    // A value already there keeps its place and name; a new one goes last.
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0].first, "Zev_Tx_LastTransfer1");
    EXPECT_EQ((*listed)[0].second.bytes, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ((*listed)[1].first, "Kept");
    EXPECT_EQ((*listed)[2].first, "Zev_Tx_LastTransferIds1");
    EXPECT_EQ((*listed)[2].second.bytes, (std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0}));
  }
  EXPECT_EQ(store.SyncLazyWrites(), compat::kSettingsOk);
}

TEST_F(SettingsStoreTest, MissingKeyIsNeverCreatedByValueOperations) {
  EXPECT_FALSE(store.KeyExists(kKey));
  EXPECT_EQ(store.Write(kKey, "A", SettingValue::MakeNumber(1)), compat::kSettingsNotFound);
  EXPECT_EQ(store.Delete(kKey, "A"), compat::kSettingsNotFound);
  EXPECT_EQ(store.Read(kKey, "A").status, ReadStatus::KeyMissing);
  EXPECT_FALSE(store.List(kKey));
  EXPECT_FALSE(fs::exists(temp.path() / "root"));

  // A parent key exists, the edition key does not.
  ASSERT_EQ(store.CreateKey("Software\\Tollwick Software\\Shared"), compat::kSettingsOk);
  EXPECT_TRUE(store.KeyExists("Software\\Tollwick Software"));
  EXPECT_EQ(store.Write(kKey, "A", SettingValue::MakeNumber(1)), compat::kSettingsNotFound);
  EXPECT_FALSE(store.KeyExists(kKey));
  EXPECT_EQ(store.CreateKey(""), compat::kSettingsInvalidName);
  EXPECT_EQ(store.CreateKey(std::string(201, 'x')), compat::kSettingsInvalidName);
}

TEST_F(SettingsStoreTest, KeyNamesStayBelowTheRootAndFilesArePrivate) {
  for (const char* key : {"..\\..\\escape", "./.", "A.B\\%41", "Ärger\\x"}) {
    auto file = store.KeyFile(key);
    ASSERT_TRUE(file) << key;
    auto rel = file->lexically_relative(temp.path() / "root");
    EXPECT_FALSE(rel.empty()) << key;
    for (const auto& part : rel) EXPECT_NE(part.string(), "..") << key;
    ASSERT_EQ(store.CreateKey(key), compat::kSettingsOk) << key;
    EXPECT_TRUE(fs::is_regular_file(*file)) << key;
    EXPECT_EQ(fs::status(*file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_EQ(fs::status(temp.path() / "root").permissions() & fs::perms::all, fs::perms::owner_all);
  // Distinct names give distinct keys: "A.B" is not the folder of a key "A".
  ASSERT_EQ(store.Write("A.B\\%41", "v", SettingValue::MakeNumber(7)), compat::kSettingsOk);
  EXPECT_EQ(store.Read("A.B\\A", "v").status, ReadStatus::KeyMissing);
  EXPECT_FALSE(fs::exists(temp.path() / "escape.key"));
}

TEST_F(SettingsStoreTest, DamagedFileIsReportedAndNotOverwritten) {
  ASSERT_EQ(store.CreateKey(kKey), compat::kSettingsOk);
  const fs::path file = *store.KeyFile(kKey);
  const char* damaged[] = {
      "",                                          // no header
      "FERROW SETTINGS 2\n",                       // unknown version
      "FERROW SETTINGS 1\ndword\tA\t12",           // torn last line
      "FERROW SETTINGS 1\ndword\tA\t4294967296\n", // number too large
      "FERROW SETTINGS 1\ndword\tA\t-1\n",
      "FERROW SETTINGS 1\nbinary\tA\t0g\n",
      "FERROW SETTINGS 1\nbinary\tA\t012\n",
      "FERROW SETTINGS 1\nsz\tA\tbad\\q\n",       // unknown escape
      "FERROW SETTINGS 1\nsz\tA\n",                // missing field
      "FERROW SETTINGS 1\nqword\tA\t1\n",          // unknown type
      "FERROW SETTINGS 1\nsz\tA\tx\nsz\ta\ty\n",   // one name twice
  };
  for (const char* content : damaged) {
    { std::ofstream(file, std::ios::trunc) << content; }
    EXPECT_EQ(store.Read(kKey, "A").status, ReadStatus::Corrupt) << content;
    EXPECT_EQ(store.Write(kKey, "B", SettingValue::MakeNumber(1)), compat::kSettingsCorrupt) << content;
    std::ifstream in(file);
    std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(back, content);
  }
}

// A FIFO, a link or a folder in place of a key file: reported as damaged at once, never waited on.
TEST_F(SettingsStoreTest, AnythingButARegularKeyFileIsDamaged) {
  ASSERT_EQ(store.CreateKey(kKey), compat::kSettingsOk);
  ASSERT_EQ(store.Write(kKey, "A", SettingValue::MakeNumber(1)), compat::kSettingsOk);
  const fs::path file = *store.KeyFile(kKey);
  const fs::path good = temp.path() / "good.key";
  fs::copy_file(file, good);
  const std::function<void()> replace[] = {
      [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
      [&] { fs::create_symlink(good, file); },
      [&] { fs::create_directory(file); },
  };
  for (const auto& make : replace) {
    fs::remove(file);
    make();
    std::promise<std::pair<ReadStatus, int32_t>> done;
    std::future<std::pair<ReadStatus, int32_t>> result = done.get_future();
    std::thread reader([&] {
      done.set_value({store.Read(kKey, "A").status, store.Write(kKey, "B", SettingValue::MakeNumber(2))});
    });
    const bool finished = result.wait_for(std::chrono::minutes(2)) == std::future_status::ready;  // bounds a hang only
    if (!finished) {
      // Let a reader that waits on the FIFO go.
      int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    reader.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(result.get(), std::make_pair(ReadStatus::Corrupt, compat::kSettingsCorrupt));
    EXPECT_EQ(store.List(kKey), std::nullopt);
  }
}

TEST_F(SettingsStoreTest, ARootOthersMayChangeIsRefused) {
  ASSERT_EQ(store.CreateKey(kKey), compat::kSettingsOk);
  ASSERT_EQ(store.Write(kKey, "A", SettingValue::MakeNumber(1)), compat::kSettingsOk);
  const fs::path root = store.Root();
  EXPECT_EQ(compat::SettingsRootProblem(root), std::nullopt);
  EXPECT_EQ(compat::SettingsRootProblem(temp.path() / "missing"), std::nullopt);
  for (mode_t mode : {0770, 0702, 0777}) {
    ASSERT_EQ(::chmod(root.c_str(), mode), 0);
    EXPECT_EQ(compat::SettingsRootProblem(root), "The settings folder " + root.string() + " can be changed by other users.");
    EXPECT_EQ(store.Read(kKey, "A").status, ReadStatus::Corrupt);
    EXPECT_EQ(store.Write(kKey, "A", SettingValue::MakeNumber(2)), compat::kSettingsAccessDenied);
    EXPECT_EQ(store.CreateKey("Other"), compat::kSettingsAccessDenied);
  }
  // Readable by others is the user's choice.
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  EXPECT_EQ(store.Read(kKey, "A").value.number, 1u);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
    EXPECT_EQ(compat::SettingsRootProblem(root), "The settings folder " + root.string() + " belongs to another user.");
    EXPECT_EQ(store.Read(kKey, "A").status, ReadStatus::Corrupt);
    EXPECT_EQ(store.Delete(kKey, "A"), compat::kSettingsAccessDenied);
  }
}

// Every folder from the root down to the key and the key file itself: owned by the user, written by no
// one else, no links; a refusal names the path. New folders and files are private.
TEST_F(SettingsStoreTest, SubFoldersAndKeyFilesOthersMayChangeAreRefused) {
  ASSERT_EQ(store.CreateKey(kKey), compat::kSettingsOk);
  ASSERT_EQ(store.Write(kKey, "A", SettingValue::MakeNumber(1)), compat::kSettingsOk);
  const fs::path root = store.Root();
  const fs::path software = root / "software";
  const fs::path vendor = software / "tollwick software";
  const fs::path file = *store.KeyFile(kKey);
  for (const fs::path& folder : {software, vendor}) {
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
  }
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  compat::CachedSettingsKey cached(std::make_shared<FileSettingsStore>(root), kKey);
  EXPECT_EQ(cached.Read("A").value.number, 1u);

  struct Case {
    fs::path path;
    mode_t mode;
    std::string problem;
  };
  const Case cases[] = {
      {software, 0777, "The settings folder " + software.string() + " can be changed by other users."},
      {vendor, 0770, "The settings folder " + vendor.string() + " can be changed by other users."},
      {file, 0666, "The settings file " + file.string() + " can be changed by other users."},
      {software.string() + ".key", 0620, "The settings file " + software.string() + ".key can be changed by other users."},
  };
  for (const Case& c : cases) {
    const mode_t before = fs::is_directory(c.path) ? 0700 : 0600;
    ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    EXPECT_EQ(store.KeyPathProblem(kKey), c.problem);
    EXPECT_EQ(store.Read(kKey, "A").status, ReadStatus::Corrupt) << c.path;
    EXPECT_EQ(store.Write(kKey, "A", SettingValue::MakeNumber(2)), compat::kSettingsAccessDenied) << c.path;
    EXPECT_EQ(store.Delete(kKey, "A"), compat::kSettingsAccessDenied) << c.path;
    EXPECT_EQ(store.CreateKey(kKey), compat::kSettingsAccessDenied) << c.path;
    EXPECT_FALSE(store.KeyExists(kKey)) << c.path;
    EXPECT_EQ(store.List(kKey), std::nullopt) << c.path;
    // A cached key looks again when its file changes.
    ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
    EXPECT_EQ(compat::CachedSettingsKey(std::make_shared<FileSettingsStore>(root), kKey).Read("A").status,
              ReadStatus::Corrupt) << c.path;
    ASSERT_EQ(::chmod(c.path.c_str(), before), 0);
    EXPECT_EQ(store.KeyPathProblem(kKey), std::nullopt) << c.path;
    EXPECT_EQ(store.Read(kKey, "A").value.number, 1u) << c.path;
  }

  // A folder moved away and replaced by a link to another one.
  const fs::path elsewhere = temp.path() / "elsewhere";
  fs::rename(vendor, elsewhere);
  fs::create_directory_symlink(elsewhere, vendor);
  EXPECT_EQ(store.KeyPathProblem(kKey), "The settings folder " + vendor.string() + " is a link.");
  EXPECT_EQ(store.Read(kKey, "A").status, ReadStatus::Corrupt);
  fs::remove(vendor);
  fs::rename(elsewhere, vendor);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(vendor.c_str(), 65534, 65534), 0);
    EXPECT_EQ(store.KeyPathProblem(kKey), "The settings folder " + vendor.string() + " belongs to another user.");
    EXPECT_EQ(store.Write(kKey, "A", SettingValue::MakeNumber(2)), compat::kSettingsAccessDenied);
  }
}

// Two processes write the same key at once: every value of both arrives, and a reader running
// beside them never sees a damaged file.
TEST_F(SettingsStoreTest, TwoProcessesWritingOneKeyLoseNothing) {
  ASSERT_EQ(store.CreateKey(kKey), compat::kSettingsOk);
  constexpr int kValues = 80;
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    children[p] = ::fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      FileSettingsStore own(temp.path() / "root");
      int failures = 0;
      for (int i = 0; i < kValues; ++i) {
        std::string name = "P" + std::to_string(p) + "_" + std::to_string(i);
        failures += own.Write(kKey, name, SettingValue::MakeNumber(static_cast<uint32_t>(i))) != 0;
        failures += own.Write(kKey, "Shared", SettingValue::MakeText(name)) != 0;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
  }
  int corrupt = 0, reads = 0;
  for (;;) {
    auto r = store.Read(kKey, "Shared");
    ++reads;
    corrupt += r.status == ReadStatus::Corrupt;
    for (pid_t& child : children) {
      int status = 0;
      if (child > 0 && ::waitpid(child, &status, WNOHANG) == child) {
        child = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      }
    }
    if (children[0] < 0 && children[1] < 0) break;
  }
  EXPECT_EQ(corrupt, 0) << "of " << reads << " reads";
  auto list = store.List(kKey);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u * kValues + 1);
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < kValues; ++i) {
      auto r = store.Read(kKey, "P" + std::to_string(p) + "_" + std::to_string(i));
      ASSERT_EQ(r.status, ReadStatus::Found);
      EXPECT_EQ(r.value.number, static_cast<uint32_t>(i));
    }
  }
  auto last = store.Read(kKey, "Shared");
  ASSERT_EQ(last.status, ReadStatus::Found);
  EXPECT_TRUE(last.value.text == "P0_79" || last.value.text == "P1_79") << last.value.text;
  // No temporary file is left beside the key.
  for (const auto& e : fs::directory_iterator(store.KeyFile(kKey)->parent_path())) {
    EXPECT_EQ(e.path().filename().string().front() == '.', false) << e.path();
  }
}

// Each read of a cached key answers as the store does, whatever happened to the file since the last one.
TEST_F(SettingsStoreTest, ACachedKeyAnswersAsTheStoreAfterEveryChange) {
  auto shared = std::make_shared<FileSettingsStore>(store.Root());
  compat::CachedSettingsKey cached(shared, kKey);
  const fs::path file = *store.KeyFile(kKey);
  const auto rewrite_in_place = [&](const std::string& content) {
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
    ::close(fd);
  };
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"no key", [] {}},
      {"created", [&] { ASSERT_EQ(store.CreateKey(kKey), compat::kSettingsOk); }},
      {"1", [&] { store.Write(kKey, "Skr_Value", SettingValue::MakeNumber(1)); }},
      {"2", [&] { store.Write(kKey, "Skr_Value", SettingValue::MakeNumber(2)); }},
      {"3", [&] { store.Write(kKey, "Skr_Value", SettingValue::MakeNumber(3)); }},
      {"text", [&] { store.Write(kKey, "skr_text", SettingValue::MakeText("abc")); }},
      {"same size in place",
       [&] { rewrite_in_place(compat::FormatSettingsFile({{"Skr_Value", SettingValue::MakeNumber(4)},
                                                           {"skr_text", SettingValue::MakeText("xyz")}})); }},
      {"value deleted", [&] { store.Delete(kKey, "Skr_Value"); }},
      {"damaged", [&] { std::ofstream(file, std::ios::trunc) << "garbage"; }},
      {"mended", [&] { std::ofstream(file, std::ios::trunc) << compat::FormatSettingsFile({}); }},
      {"link", [&] {
         fs::remove(file);
         fs::create_symlink(store.Root() / "elsewhere.key", file);
       }},
      {"fifo", [&] {
         fs::remove(file);
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       }},
      {"removed", [&] { fs::remove(file); }},
      {"again", [&] { ASSERT_EQ(store.CreateKey(kKey), compat::kSettingsOk); }},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& [name, step] : steps) {
      step();
      const std::vector<std::string_view> values = {"Skr_Value", "SKR_VALUE", "skr_text", "", "missing"};
      const std::vector<compat::ReadResult> together = cached.Read(values);
      ASSERT_EQ(together.size(), values.size());
      for (size_t i = 0; i < values.size(); ++i) {
        const compat::ReadResult expected = store.Read(kKey, values[i]);
        const compat::ReadResult read = cached.Read(values[i]);
        EXPECT_EQ(read.status, expected.status) << name << " " << values[i];
        EXPECT_TRUE(read.value == expected.value) << name << " " << values[i];
        EXPECT_EQ(together[i].status, expected.status) << name << " " << values[i] << " (together)";
        EXPECT_TRUE(together[i].value == expected.value) << name << " " << values[i] << " (together)";
      }
    }
  }
  // A key name the store refuses has no key.
  EXPECT_EQ(compat::CachedSettingsKey(shared, "").Read("x").status, ReadStatus::KeyMissing);
}

// The file is read once, and again only when something on its path changes: the reads between answer
// from memory, and every change is seen at the next read. (The clock has every file settled: a file
// changed within the last moments is read each time, see below.)
TEST_F(SettingsStoreTest, ACachedKeyReadsItsFileOnlyWhenItChanged) {
  ASSERT_EQ(store.CreateKey(kKey), compat::kSettingsOk);
  store.Write(kKey, "Skr_Value", SettingValue::MakeNumber(1));
  timespec later {};
  ::clock_gettime(CLOCK_REALTIME, &later);
  later.tv_sec += 3600;
  compat::CachedSettingsKey cached(std::make_shared<FileSettingsStore>(store.Root()), kKey, [&] { return later; });
  for (int i = 0; i < 100; ++i) EXPECT_EQ(cached.Read("Skr_Value").value.number, 1u);
  EXPECT_EQ(cached.Loads(), 1u);

  // Other keys written beside it and files made beside the root are no change of this key.
  const std::string sibling = "Software\\Tollwick Software\\Other";
  ASSERT_EQ(store.CreateKey(sibling), compat::kSettingsOk);
  ASSERT_EQ(store.Write(sibling, "Skr_Value", SettingValue::MakeNumber(9)), compat::kSettingsOk);
  std::ofstream(temp.path() / "beside-root.txt") << "x";
  fs::remove(temp.path() / "beside-root.txt");
  EXPECT_EQ(cached.Read("Skr_Value").value.number, 1u);
  EXPECT_EQ(cached.Loads(), 1u);

  // Another writer's change.
  FileSettingsStore(store.Root()).Write(kKey, "Skr_Value", SettingValue::MakeNumber(2));
  EXPECT_EQ(cached.Read("Skr_Value").value.number, 2u);
  EXPECT_EQ(cached.Read("Skr_Value").value.number, 2u);
  EXPECT_EQ(cached.Loads(), 2u);
  // A folder on the way that others may change, and mended.
  const fs::path vendor = store.Root() / "software" / "tollwick software";
  ASSERT_EQ(::chmod(vendor.c_str(), 0777), 0);
  EXPECT_EQ(cached.Read("Skr_Value").status, ReadStatus::Corrupt);
  ASSERT_EQ(::chmod(vendor.c_str(), 0700), 0);
  EXPECT_EQ(cached.Read("Skr_Value").value.number, 2u);
  // The whole root moved away and another put in its place.
  const fs::path root = store.Root();
  fs::rename(root, temp.path() / "old-root");
  FileSettingsStore other(root);
  ASSERT_EQ(other.CreateKey(kKey), compat::kSettingsOk);
  other.Write(kKey, "Skr_Value", SettingValue::MakeNumber(3));
  EXPECT_EQ(cached.Read("Skr_Value").value.number, 3u);
  const uint64_t loads = cached.Loads();
  EXPECT_EQ(cached.Read("Skr_Value").value.number, 3u);
  EXPECT_EQ(cached.Loads(), loads);
}

// A write that reaches the key file through a hard link in another folder passes no watched folder: the
// file's own status still tells the next read, however settled the copy held is.
TEST_F(SettingsStoreTest, ACachedKeySeesAWriteThroughAHardLink) {
  ASSERT_EQ(store.CreateKey(kKey), compat::kSettingsOk);
  store.Write(kKey, "Skr_Value", SettingValue::MakeNumber(1));
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec += 3600;  // every file of the case counts as settled, however long the case takes
  compat::CachedSettingsKey cached(std::make_shared<FileSettingsStore>(store.Root()), kKey, [&] { return now; });
  EXPECT_EQ(cached.Read("Skr_Value").value.number, 1u);
  EXPECT_EQ(cached.Read("Skr_Value").value.number, 1u);
  EXPECT_EQ(cached.Loads(), 1u);

  TempRoot elsewhere;
  const fs::path link = elsewhere.path() / "link.key";
  fs::create_hard_link(*store.KeyFile(kKey), link);
  std::ofstream(link, std::ios::trunc) << compat::FormatSettingsFile({{"Skr_Value", SettingValue::MakeNumber(22)}});
  EXPECT_EQ(cached.Read("Skr_Value").value.number, 22u);
  EXPECT_EQ(cached.Read("Skr_Value").value.number, 22u);
  EXPECT_EQ(cached.Loads(), 2u);
}

// Without watches (a file system that reports no changes): the file is read once it has settled, and
// again only when its status changes.
TEST_F(SettingsStoreTest, ACachedKeyWithoutWatchesReadsItsFileWhenItsStatusChanged) {
  ASSERT_EQ(store.CreateKey(kKey), compat::kSettingsOk);
  store.Write(kKey, "Skr_Value", SettingValue::MakeNumber(1));
  // The clock starts at the key file's last change (its status change time, never before its modification),
  // so that however long the machine takes between the write and the reads, the file is "just changed".
  const auto changed = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(store.KeyFile(kKey)->c_str(), &st), 0);
    return st.st_ctim;
  };
  timespec now = changed();
  compat::CachedSettingsKey cached(std::make_shared<FileSettingsStore>(store.Root()), kKey, [&] { return now; },
                                   compat::CachedSettingsKey::Watching::kNever);

  // Changed just now: read each time, as a change within the same tick would keep the file's times.
  EXPECT_EQ(cached.Read("Skr_Value").value.number, 1u);
  EXPECT_EQ(cached.Read("Skr_Value").value.number, 1u);
  EXPECT_EQ(cached.Loads(), 2u);
  // Settled: read once more, then kept.
  now.tv_sec += 1;
  for (int i = 0; i < 100; ++i) EXPECT_EQ(cached.Read("Skr_Value").value.number, 1u);
  EXPECT_EQ(cached.Loads(), 3u);
  // Another writer's change is seen at the next read.
  FileSettingsStore(store.Root()).Write(kKey, "Skr_Value", SettingValue::MakeNumber(2));
  now = changed();
  now.tv_sec += 1;
  EXPECT_EQ(cached.Read("Skr_Value").value.number, 2u);
  EXPECT_EQ(cached.Read("Skr_Value").value.number, 2u);
  EXPECT_EQ(cached.Loads(), 4u);
}

TEST(SettingsStoreGlobal, ScopedStoreIsInstalledAndRestored) {
  TempRoot temp;
  auto before = compat::CurrentSettingsStore();
  {
    auto mine = std::make_shared<FileSettingsStore>(temp.path());
    compat::ScopedSettingsStore scoped(mine);
    EXPECT_EQ(compat::CurrentSettingsStore(), mine);
  }
  EXPECT_EQ(compat::CurrentSettingsStore(), before);
}

TEST(SettingsStoreGlobal, DefaultRootFollowsTheEnvironment) {
  const char* saved = std::getenv(compat::kSettingsRootVariable);
  std::string keep = saved ? saved : "";
  const char* saved_config = std::getenv("XDG_CONFIG_HOME");
  std::string keep_config = saved_config ? saved_config : "";
  ::setenv(compat::kSettingsRootVariable, "/tmp/over", 1);
  EXPECT_EQ(compat::DefaultSettingsRoot(), fs::path("/tmp/over"));
  ::unsetenv(compat::kSettingsRootVariable);
  ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(compat::DefaultSettingsRoot(), fs::path("/tmp/cfg/ferrow"));
  if (saved) ::setenv(compat::kSettingsRootVariable, keep.c_str(), 1);
  if (saved_config) ::setenv("XDG_CONFIG_HOME", keep_config.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
