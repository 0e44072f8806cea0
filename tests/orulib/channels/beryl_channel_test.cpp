// The Beryl channel base on the emulated Stellan player: status, device record with capabilities and codecs,
// storages, preferences, clock, the small controls and the constant answers of the interface.
#include "orulib/channels/beryl_channel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "orulib/device/divozova_playlist.h"
#include "orulib/channels/predictors/stellan_predictor.h"
#include "orulib/base/log.h"
#include "orulib/device/record.h"
#include "tests/orulib/channels/channel_fixture.h"

namespace oru_test {
namespace {

using namespace oru;

using BerylChannelTest = ChannelTest;

TEST_F(BerylChannelTest, StatusFromTheStatusWord) {
  // Bits 8 to 11 decide in these rows: F means off, while 1, 7 and E mean ready. 0x00A00F3C shows
  // that the bits around them do not matter.
  const std::pair<uint32_t, OruDeviceStatus> rows[] = {
      {0x00000100, DEVICE_FOUND_READY}, {0x00000F00, DEVICE_FOUND_OFF}, {0x00000700, DEVICE_FOUND_READY},
      {0x00A00F3C, DEVICE_FOUND_OFF},   {0x00000E00, DEVICE_FOUND_READY},
  };
  auto channel = Open();
  for (const auto& [word, want] : rows) {
    SCOPED_TRACE(word);
    player_->SetStatusWord(word);
    EXPECT_EQ(channel->GetStatus(), want);
  }
  // The hooked connection answers every control request with this error while the player is still
  // attached, hence unavailable and not missing. It has to be reset before the unplugging, or the
  // hook would go on answering in place of the emulated player.
  hardware_->control_failure = ORU_E_TIMEOUT;
  EXPECT_EQ(channel->GetStatus(), DEVICE_FOUND_UNAVAILABLE);
  hardware_->control_failure.reset();
  player_->Unplug();
  EXPECT_EQ(channel->GetStatus(), DEVICE_NOT_FOUND);
}

TEST_F(BerylChannelTest, DeviceRecord) {
  player_->SetStatusWord(0x00300100);
  auto channel = Open();
  OruInfoDevice info;
  ASSERT_EQ(channel->GetDeviceInfo(&info), ORU_S_OK);
  EXPECT_EQ(info.GetString("name"), "Oru Mirel");
  EXPECT_EQ(info.GetString("manufacturer"), "Oru");
  EXPECT_EQ(info.GetString("serial"), "0e50000102030405060708090a0b0c0d");
  uint32_t length = 0;
  const uint8_t* raw = info.GetRecord()->GetBinary("serial_raw", &length);
  // The raw serial has 16 bytes, and the text form above gives each as two lower-case hexadecimal
  // digits, so it starts with "0e" and ends with "0d".
  ASSERT_EQ(length, 16u);
  EXPECT_EQ(raw[0], 0x0E);
  EXPECT_EQ(raw[15], 0x0D);
  EXPECT_EQ(info.GetInt("device_id"), 0x500E);
  // The version is binary-coded decimal: the high byte loses its leading zero and the low byte
  // keeps two digits, so 0x0123 reads "1.23" and 0x0105 reads "1.05".
  EXPECT_EQ(info.GetInt("firmware_version_bcd"), 0x0123);
  EXPECT_EQ(info.GetString("firmware_version"), "1.23");
  EXPECT_EQ(info.GetInt("boot_version_bcd"), 0x0105);
  EXPECT_EQ(info.GetString("boot_version"), "1.05");
  EXPECT_EQ(info.GetInt("build_date"), 20240115);
  EXPECT_EQ(info.GetInt("device_generation"), 8);
  EXPECT_EQ(info.GetInt("firmware_flavour"), 3);
  EXPECT_EQ(info.GetString("rns_prefix"), "TUN");
  // This is the FormatRnsPrefix layout: 8, then 08 for the generation, 01 and 23 for the firmware,
  // and 00.
  EXPECT_EQ(info.GetString("rns_version"), "808012300");
  EXPECT_EQ(info.GetString("capabilities"),
            ";format;firmware;read_content;utf8;rewrite_metadata;file_replace;playlists;");
  EXPECT_EQ(info.GetString("codecs"), ";mp3;wma;");
  EXPECT_EQ(info.GetInt("max_playlist_name"), 64);
  // FindField gives a negative index for a missing field, so this asks for absence and not for a
  // zero value.
  EXPECT_FALSE(info.GetRecord()->FindField("recovery") >= 0);
  ExpectClean();
}

TEST_F(BerylChannelTest, RecoveryModeGivesTheReducedRecordAndNoCapabilities) {
  // GetStatus calls this same word ready; only the device record tells recovery mode apart.
  player_->SetStatusWord(0x00000700);
  auto channel = Open();
  OruInfoDevice info;
  ASSERT_EQ(channel->GetDeviceInfo(&info), ORU_S_OK);
  EXPECT_EQ(info.GetString("name"), "Oru Player");
  EXPECT_EQ(info.GetString("manufacturer"), "Oru");
  EXPECT_EQ(info.GetInt("recovery"), 1);
  EXPECT_EQ(info.GetInt("device_id"), 0x500E);
  EXPECT_EQ(info.GetString("capabilities"), ";firmware;");
  EXPECT_EQ(player_->Steps(), 1);  // the status word only
  // The list stays unread: each test reads the status again and finds nothing.
  bool has = true;
  // Starting from true proves that the call writes its answer. The record above lists "firmware",
  // but this check does not consult that record and says no.
  EXPECT_EQ(channel->CheckCapability("firmware", &has), ORU_S_OK);
  EXPECT_FALSE(has);
  EXPECT_EQ(channel->CheckCapability("utf8", &has), ORU_S_OK);
  EXPECT_FALSE(has);
  // One step for the record and one for each of the two checks, because an unread list is not
  // remembered as empty.
  EXPECT_EQ(player_->Steps(), 3);
}

TEST_F(BerylChannelTest, CapabilityListIsReadOnce) {
  auto channel = Open();
  bool has = false;
  ASSERT_EQ(channel->CheckCapability("playlists", &has), ORU_S_OK);
  EXPECT_TRUE(has);
  // The check before this one loaded the list. From here on even absent names are answered from
  // memory, so the step count must not move.
  const int64_t steps = player_->Steps();
  ASSERT_EQ(channel->CheckCapability("audible", &has), ORU_S_OK);
  EXPECT_FALSE(has);
  ASSERT_EQ(channel->CheckCapability("utf", &has), ORU_S_OK);  // whole names only
  EXPECT_FALSE(has);
  EXPECT_EQ(player_->Steps(), steps);
  // The old channel has to close first, since Open needs a player that nobody else holds.
  channel.reset();
  auto fresh = Open();
  player_->Unplug();
  // A fresh channel has no list yet and must ask the player. The failure is returned as an error,
  // not as a plain "no".
  EXPECT_EQ(fresh->CheckCapability("utf8", &has), ORU_E_DEVICE_GONE);
}

struct CapabilityCase {
  // The capability word the emulated player reports; the text beside it is the exact list
  // expected, order included.
  uint32_t flags;
  const char* capabilities;
};

class CapabilityFlagsTest : public ChannelTest, public ::testing::WithParamInterface<CapabilityCase> {
 protected:
  CapabilityFlagsTest() : ChannelTest(Personality()) {}
  // Static because it runs before the base class is constructed. GetParam is usable there, as the
  // framework sets the parameter before it creates the fixture.
  static PlayerPersonality Personality() {
    PlayerPersonality p = FlashPersonality();
    p.capability_flags = GetParam().flags;
    return p;
  }
};

TEST_P(CapabilityFlagsTest, BaseCapabilitiesComeFirstThenTheFlagsInTableOrder) {
  auto channel = Open();
  OruInfoDevice info;
  ASSERT_EQ(channel->GetDeviceInfo(&info), ORU_S_OK);
  EXPECT_EQ(info.GetString("capabilities"), GetParam().capabilities);
}

// With no flags the two base names remain. With all 32 bits set the list still ends at
// "playlists", so bits without a name add nothing.
INSTANTIATE_TEST_SUITE_P(
    Flags, CapabilityFlagsTest,
    ::testing::Values(CapabilityCase{0, ";format;firmware;"},
                      CapabilityCase{0x4000 | 0x20000, ";format;firmware;utf8;playlists;"},
                      CapabilityCase{0x20000 | 0x2000 | 0x800, ";format;firmware;read_content;audible;playlists;"},
                      CapabilityCase{0xFFFFFFFF,
                                     ";format;firmware;read_content;audible;utf8;rewrite_metadata;file_replace;"
                                     "playlists;"}));

struct CodecCase {
  std::vector<uint32_t> codes;
  EmulatorFaults faults;
  OruResult result;
  const char* codecs;
};

TEST_F(BerylChannelTest, CodecLists) {
  // An unknown code leaves an empty name between two semicolons, and a repeated code is repeated
  // in the list. In the last three rows the player holds only the mp3 code, so "wma" in the result
  // can come only from the fixed list, and the call still succeeds.
  const CodecCase rows[] = {
      {{}, {}, ORU_S_OK, ";"},
      {{0x4D504733, 0x31323334}, {}, ORU_S_OK, ";mp3;;"},
      {{0x4D504733, 0x574D4120, 0x4D504733}, {}, ORU_S_OK, ";mp3;wma;mp3;"},
      {{0x3347504D}, {}, ORU_S_OK, ";mp3;"},  // either byte order
      // A player that cannot list its codecs (echoed or refused query) gets the fixed list.
      {{0x4D504733}, {.echo = {0x63}}, ORU_S_OK, ";mp3;wma;"},
      {{0x4D504733}, {.status_word = {{0x63, 0}}}, ORU_S_OK, ";mp3;wma;"},
      {{0x4D504733}, {.status_word = {{0x63, 7}}}, ORU_S_OK, ";mp3;wma;"},
  };
  for (const CodecCase& row : rows) {
    SCOPED_TRACE(row.codecs);
    PlayerPersonality p = FlashPersonality();
    p.codecs = row.codes;
    // The codecs are part of the personality given to the constructor, so each row needs a new
    // player. It must be in place before Open, which connects to whatever player_ holds.
    player_ = std::make_shared<EmulatedPlayer>("emu:1", p);
    player_->SetFaults(row.faults);
    auto channel = Open();
    OruInfoDevice info;
    ASSERT_EQ(channel->GetDeviceInfo(&info), row.result);
    EXPECT_EQ(info.GetString("codecs"), row.codecs);
    // Closing the channel first means that the lock count is that of a finished session, after a
    // failed codec query too.
    channel.reset();
    EXPECT_EQ(player_->LockCount(), 0);
  }
}

TEST_F(BerylChannelTest, DeviceInformationFailures) {
  {
    auto channel = Open();
    // The step number depends on how many commands come before the codec walk. Adding or removing
    // one moves the unplugging to another command and can change the expected error.
    player_->SetFaults({.unplug_at_step = 12});  // during the codec walk (its ready poll gives up)
    OruInfoDevice info;
    EXPECT_EQ(channel->GetDeviceInfo(&info), ORU_E_NOT_READY);
    // The failed call leaves no capabilities in the record.
    EXPECT_EQ(info.GetString("capabilities"), "");
  }
  player_->Replug();
  {
    auto channel = Open();
    player_->SetFaults({.status_word = {{0x65, 0}}});  // the lock is refused
    OruInfoDevice info;
    EXPECT_EQ(channel->GetDeviceInfo(&info), ORU_E_COMMAND_FAILED);
    bool has = true;
    // A refused lock surfaces here as the same error, so a caller can tell "not known" from "not
    // supported".
    EXPECT_EQ(channel->CheckCapability("utf8", &has), ORU_E_COMMAND_FAILED);
  }
  EXPECT_EQ(player_->LockCount(), 0);
}

class StorageCollector : public OruEnumCallback {
 public:
  bool OnItem(const OruInfoBase& info) override {
    // The item is stored before the limit is tested, so the one that ends the listing is counted:
    // with stop_after = 1 exactly one name is kept.
    names.push_back(info.GetString("name"));
    indexes.push_back(info.GetInt("storage_index"));
    return static_cast<int>(names.size()) < stop_after;
  }
  std::vector<std::string> names;
  std::vector<int> indexes;
  int stop_after = 100;
};

TEST_F(BerylChannelTest, Storages) {
  FileEntry big;
  // 5120 bytes fill exactly ten 512-byte blocks on the card, the figure behind the used and free
  // counts below.
  big.storage = 1, big.fid = 0x4001, big.content = Content(5120, 1);
  player_->AddFile(MakeFlashFile(big));
  auto channel = Open();
  StorageCollector all;
  ASSERT_EQ(channel->EnumStorages(&all), ORU_S_OK);
  EXPECT_EQ(all.names, (std::vector<std::string>{"Internal Memory", "Memory Card"}));
  EXPECT_EQ(all.indexes, (std::vector<int>{0, 1}));
  StorageCollector first;
  first.stop_after = 1;
  // A listing ended by the callback returns ORU_S_FALSE, which differs from both a full listing
  // and an error.
  EXPECT_EQ(channel->EnumStorages(&first), ORU_S_FALSE);
  EXPECT_EQ(first.names.size(), 1u);
  // A null callback is accepted.
  EXPECT_EQ(channel->EnumStorages(nullptr), ORU_S_OK);

  OruInfoStorage card;
  ASSERT_EQ(channel->GetStorageInfo(1, &card), ORU_S_OK);
  EXPECT_EQ(card.GetString("name"), "Memory Card");
  EXPECT_EQ(card.GetInt("storage_type"), 2);
  EXPECT_EQ(card.GetInt("storage_index"), 1);
  EXPECT_EQ(card.GetInt("block_size"), 512);
  EXPECT_EQ(card.GetInt("used_in_blocks"), 10);
  // 32 MiB is 65536 blocks of 512 bytes; less the ten used, 65526 remain.
  EXPECT_EQ(card.GetInt("free_in_blocks"), (32 << 20) / 512 - 10);
  OruInfoStorage none;
  // Indexes start at 0, so 2 is the first one past the card.
  EXPECT_EQ(channel->GetStorageInfo(2, &none), ORU_E_SHORT);
  ExpectClean();
}

// Writes a whole preference descriptor to the player before a channel opens.
void PlantPrefs(const std::shared_ptr<EmulatedPlayer>& player, const Descriptor& prefs) {
  // This connection lives only until the function returns, which frees the player for the channel
  // opened next. A failed ASSERT leaves only this helper, not the calling test.
  EmulatedHardware hw(player);
  ASSERT_EQ(hw.Open(), ORU_S_OK);
  OruProtocol protocol(&hw);
  ASSERT_EQ(protocol.OruCommSetPrefs(prefs.data()), ORU_S_OK);
}

TEST_F(BerylChannelTest, PreferencesReadAndWrittenOverTheRawDescriptor) {
  Descriptor planted{};
  // The pattern repeats only after 256 bytes, as 7 is odd, so a byte that is changed or shifted by
  // mistake shows up in the whole-descriptor comparison.
  for (size_t i = 0; i < planted.size(); ++i) planted[i] = static_cast<uint8_t>(i * 7 + 1);
  const char* texts[][2] = {{"hello", "Hi"},        {"name", "Zoë Owner"},    {"address1", "1 Road"},
                            {"address2", ""},       {"city_state", "Town"},   {"phone", "555"},
                            {"password", "s3cret"}, {"email", "z@example.org"}};
  // Offsets and sizes run parallel to the texts above. Each field ends where the next begins, for
  // example 320 + 64 = 384 and 384 + 32 = 416; the first 64 bytes hold none of these texts.
  const size_t offsets[] = {64, 128, 192, 256, 320, 384, 416, 448};
  const size_t sizes[] = {64, 64, 64, 64, 64, 32, 32, 64};
  for (size_t i = 0; i < 8; ++i) {
    // The copy below brings no terminator, so the field is zeroed first. Otherwise the fill
    // pattern would follow the text.
    std::memset(planted.data() + offsets[i], 0, sizes[i]);
    std::memcpy(planted.data() + offsets[i], texts[i][1], std::strlen(texts[i][1]));
  }
  PlantPrefs(player_, planted);
  std::vector<std::string> logged;
  // Collects the debug lines for the password check at the end. The hook refers to a local vector,
  // so it must be removed before the test returns.
  SetDebugSinkHookForTesting([&](const std::string& line) { logged.push_back(line); });

  auto channel = Open();
  OruInfoPrefs prefs;
  ASSERT_EQ(channel->GetDevicePrefs(&prefs), ORU_S_OK);
  for (const auto& text : texts) EXPECT_EQ(prefs.GetString(text[0]), text[1]) << text[0];

  // Only the fields the record holds are written; every other byte stays as the player gave it.
  OruInfoPrefs change;
  change.GetRecord()->SetString("name", "Ann Other");
  // Longer than its 32-byte field on purpose: 31 digits are stored and the last byte is zero.
  change.GetRecord()->SetString("phone", std::string(40, '9'));
  ASSERT_EQ(channel->SetDevicePrefs(change), ORU_S_OK);
  Descriptor want = planted;
  // The whole field is cleared, because the old name has 10 bytes in UTF-8 and the new one 9; a
  // plain overwrite would leave its last letter behind.
  std::memset(want.data() + 128, 0, 64);
  std::memcpy(want.data() + 128, "Ann Other", 9);
  std::memset(want.data() + 384, '9', 31);
  want[384 + 31] = 0;
  EXPECT_EQ(player_->Prefs(), want);

  // A channel that has read nothing reads the descriptor first.
  channel.reset();
  channel = Open();
  OruInfoPrefs again;
  again.GetRecord()->SetString("email", "a@b.c");
  ASSERT_EQ(channel->SetDevicePrefs(again), ORU_S_OK);
  std::memset(want.data() + 448, 0, 64);
  std::memcpy(want.data() + 448, "a@b.c", 5);
  EXPECT_EQ(player_->Prefs(), want);
  // The channel closes while the hook is still set, so whatever it logs on closing is searched for
  // the password too.
  channel.reset();
  SetDebugSinkHookForTesting({});
  for (const std::string& line : logged) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  ExpectClean();
}

class LatinPlayerTest : public ChannelTest {
 protected:
  // Clears the utf8 capability, which makes the channel convert preference texts to Latin-1.
  LatinPlayerTest() : ChannelTest(FlashWithout(0x4000)) {}
};

TEST_F(LatinPlayerTest, PreferenceTextsAreLatin1) {
  auto channel = Open();
  OruInfoPrefs prefs;
  prefs.GetRecord()->SetString("name", "Zoë Ünal");
  // Neither character exists in Latin-1. Each becomes one 0xBF, so six bytes of UTF-8 shrink to
  // two.
  prefs.GetRecord()->SetString("city_state", "東京");
  ASSERT_EQ(channel->SetDevicePrefs(prefs), ORU_S_OK);
  const Descriptor stored = player_->Prefs();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored.data() + 128)), "Zo\xEB \xDCnal");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored.data() + 320)), "\xBF\xBF");
  OruInfoPrefs read;
  ASSERT_EQ(channel->GetDevicePrefs(&read), ORU_S_OK);
  // The stored bytes EB and DC come back as UTF-8, so the caller never handles Latin-1.
  EXPECT_EQ(read.GetString("name"), "Zoë Ünal");
  EXPECT_EQ(read.GetString("hello"), "Hello");
}

// Sets TZ for one scope.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // The value is copied because the pointer from getenv may not survive the setenv below.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library take up the new zone at once; not every conversion function rereads TZ
    // itself.
    tzset();
  }
  ~ScopedTimeZone() {
    // The optional tells an unset variable from an empty one, so an unset TZ is removed again
    // instead of being set to "".
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST_F(BerylChannelTest, ClockFromHostTime) {
  auto channel = Open();
  ASSERT_EQ(channel->SetTime(1234567890, 0), ORU_S_OK);
  EXPECT_EQ(player_->Clock(), 1234567890u);
  // The clock is an unsigned 32-bit count of seconds: -1 and 2^32 lie just outside it and are
  // rejected, not wrapped.
  EXPECT_EQ(channel->SetTime(-1, 0), ORU_E_BAD_INDEX);
  EXPECT_EQ(channel->SetTime(int64_t{1} << 32, 0), ORU_E_BAD_INDEX);
  const int64_t january = 1700000000;  // 14 Nov 2023, no summer time in Europe
  const int64_t july = 1689000000;     // 10 Jul 2023
  {
    // POSIX zone strings count westwards, so the minus sign means east of Greenwich.
    ScopedTimeZone zone("UTC-1");  // one hour east, no summer time
    ASSERT_EQ(channel->SetHostTime(january), ORU_S_OK);
    EXPECT_EQ(player_->Clock(), january + 3600);
  }
  {
    ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // The offset has to be the one in force at the given time, not at the time of the run: one
    // zone gives 7200 for July and 3600 for January.
    ASSERT_EQ(channel->SetHostTime(july), ORU_S_OK);
    EXPECT_EQ(player_->Clock(), july + 7200);
    ASSERT_EQ(channel->SetHostTime(january), ORU_S_OK);
    EXPECT_EQ(player_->Clock(), january + 3600);
  }
  {
    ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
    ASSERT_EQ(channel->SetHostTime(july), ORU_S_OK);
    // Five hours west of Greenwich, less one for summer time.
    EXPECT_EQ(player_->Clock(), july - 4 * 3600);
  }
  ExpectClean();
}

class ControlsTest : public ChannelTest {
 protected:
  ControlsTest() : ChannelTest(Personality()) {}
  static PlayerPersonality Personality() {
    PlayerPersonality p = FlashPersonality();
    p.buttons = 0x28;
    // The all-ones entry sits in the middle to show that it is an ordinary value in this list,
    // neither a failure nor an end mark.
    p.id_list = {0x1001, 0xFFFFFFFF, 0x1003};
    return p;
  }
};

TEST_F(ControlsTest, SmallCommands) {
  auto channel = Open();
  OruInfoBase buttons;
  ASSERT_EQ(channel->GetButtonStates(&buttons), ORU_S_OK);
  EXPECT_EQ(buttons.GetInt("buttons"), 0x28);
  OruInfoBase battery;
  ASSERT_EQ(channel->GetBatteryData(&battery), ORU_S_OK);
  EXPECT_EQ(battery.GetInt("beryl_battery"), 87);
  uint32_t minutes = 0;
  ASSERT_EQ(channel->TestGetPowerOnTime(&minutes), ORU_S_OK);
  EXPECT_EQ(minutes, 121u);
  // Values that are too large are cut, not refused: the first to 16 bits, 0x2345, and the second
  // to 8 bits, 0xFF.
  ASSERT_EQ(channel->SendValue(0x12345, 0x1FF), ORU_S_OK);
  EXPECT_EQ(player_->SentValues(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x2345, 0xFF}}));
  // The old entries must be replaced, not added to.
  std::vector<uint32_t> ids = {7, 7, 7};
  ASSERT_EQ(channel->GetIdList(&ids), ORU_S_OK);
  EXPECT_EQ(ids, (std::vector<uint32_t>{0x1001, 0xFFFFFFFF, 0x1003}));
  ASSERT_EQ(channel->DisplayString("Hello there", 0), ORU_S_OK);
  EXPECT_EQ(player_->DisplayedText(), "Hello there");
  EXPECT_EQ(channel->TestSound(1000, 4000, 1), ORU_S_OK);
  EXPECT_EQ(channel->TestTuneFrequency(10110), ORU_S_OK);
  EXPECT_EQ(channel->DeleteUserSettings(), ORU_S_OK);
  const int64_t steps = player_->Steps();
  // 4000 was accepted above, so it is the largest second argument. 65536 no longer fits 16 bits
  // and is refused in the first argument and in the tuning call.
  EXPECT_EQ(channel->TestSound(1000, 4001, 0), ORU_E_BAD_INDEX);
  EXPECT_EQ(channel->TestSound(65536, 10, 0), ORU_E_BAD_INDEX);
  EXPECT_EQ(channel->TestTuneFrequency(65536), ORU_E_BAD_INDEX);
  EXPECT_EQ(player_->Steps(), steps);  // nothing sent
  ExpectClean();
}

TEST_F(ControlsTest, FailingCommandsLeaveTheRecordAlone) {
  auto channel = Open();
  // Makes the three commands below fail in the status they report, while the connection itself
  // keeps working.
  player_->SetFaults({.status_word = {{0x84, 0xFFFFFFFF}, {0x76, 0xFFFFFFFF}, {0x80, 0}}});
  OruInfoBase battery;
  EXPECT_EQ(channel->GetBatteryData(&battery), ORU_E_COMMAND_FAILED);
  // Outputs are written only after success: the field is absent, not zero, and the id vector below
  // keeps its old 7.
  EXPECT_LT(battery.GetRecord()->FindField("beryl_battery"), 0);
  OruInfoBase buttons;
  EXPECT_EQ(channel->GetButtonStates(&buttons), ORU_E_COMMAND_FAILED);
  EXPECT_LT(buttons.GetRecord()->FindField("buttons"), 0);
  std::vector<uint32_t> ids = {7};
  EXPECT_EQ(channel->GetIdList(&ids), ORU_E_COMMAND_FAILED);
  EXPECT_EQ(ids, std::vector<uint32_t>{7});
  EXPECT_EQ(player_->LockCount(), 0);
}

TEST_F(BerylChannelTest, ExternalHardwareAccess) {
  auto channel = Open();
  ASSERT_EQ(channel->EnableExternalHardwareAccess(true), ORU_S_OK);
  // Granting outside access closes the channel's own connection but leaves the channel object
  // usable.
  EXPECT_FALSE(player_->IsOpen());
  {
    EmulatedHardware other(player_);  // other software takes the player
    ASSERT_EQ(other.Open(), ORU_S_OK);
    const int64_t before = clock_.Clock().ElapsedMs();
    EXPECT_EQ(channel->EnableExternalHardwareAccess(false), ORU_E_BUSY);
    // The fixture's virtual clock counts the pauses, 14 times 200 ms or 2800 ms in all. None
    // follows the last try.
    EXPECT_EQ(clock_.Clock().ElapsedMs() - before, 14 * 200);  // 15 tries, 14 pauses
  }
  // The failed attempt does not end the channel: once the other connection is gone, the same call
  // takes the player back.
  ASSERT_EQ(channel->EnableExternalHardwareAccess(false), ORU_S_OK);
  EXPECT_TRUE(player_->IsOpen());
  EXPECT_EQ(channel->GetStatus(), DEVICE_FOUND_READY);
  channel.reset();
  EXPECT_FALSE(player_->IsOpen());
}

TEST_F(BerylChannelTest, ConstantAnswersAndFactories) {
  auto channel = Open();
  EXPECT_EQ(channel->Commit(true), ORU_S_OK);
  EXPECT_EQ(channel->Reopen(1), ORU_S_OK);
  EXPECT_EQ(channel->Spare40(1), ORU_S_OK);
  EXPECT_EQ(channel->Spare27(1), ORU_E_NOTIMPL);
  EXPECT_EQ(channel->SendAndConfirm(1, 2), ORU_E_NOTIMPL);
  OruInfoBase identity;
  EXPECT_EQ(channel->GetDiskIdentity(&identity), ORU_E_NOTIMPL);
  RefPtr<BufferStream> sink(new BufferStream());
  EXPECT_EQ(channel->ReadRawDatabase(sink.get()), ORU_E_NOTIMPL);
  EXPECT_EQ(player_->Steps(), 0);  // none of these talks to the player
  uint32_t id = 0;
  EXPECT_EQ(channel->GetProductId(&id), ORU_S_OK);
  // The fixture gave this id to the channel's constructor.
  EXPECT_EQ(id, 0x500Eu);

  RefPtr<OruPlaylistBuilder> builder;
  ASSERT_EQ(channel->CreatePlaylistBuilder(&builder), ORU_S_OK);
  // The declared type is only the interface, so the cast checks which concrete class the channel
  // chose, as it does for the predictor below.
  EXPECT_NE(dynamic_cast<DivozovaPlaylistBuffer*>(builder.get()), nullptr);
  std::unique_ptr<OruStoragePredictor> predictor;
  ASSERT_EQ(channel->CreateStoragePredictor(1, &predictor), ORU_S_OK);
  EXPECT_NE(dynamic_cast<OruStoragePredictorStellan*>(predictor.get()), nullptr);
  bool utf8 = false;
  EXPECT_EQ(channel->CheckUTF8Support(&utf8), ORU_S_OK);
  EXPECT_TRUE(utf8);
}

}  // namespace
}  // namespace oru_test
