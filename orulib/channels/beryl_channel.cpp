// OruChannelBeryl: construction, status, device information, storages, preferences, clock and the small
// controls. The file side is in beryl_files.cpp.
#include "orulib/channels/beryl_channel.h"

#include <ctime>
#include <cstring>

#include "orulib/channels/desc_fields.h"
#include "orulib/device/record.h"
#include "orulib/base/text.h"
#include "orulib/device/timeval.h"

namespace oru {
namespace {

// Value of capabilities_ until GetDeviceInfo has stored a list. Lists begin with ";", so the two
// cannot be confused.
constexpr const char* kNotChecked = "NOT_CHECKED";

// The device description block.
constexpr size_t kVersionWord = 4;      // device id << 16 | BCD firmware version
constexpr size_t kCapabilityWord = 8;
constexpr size_t kBuildDate = 12;
constexpr size_t kBootVersion = 16;     // BCD, low 16 bits
constexpr size_t kGeneration = 24;      // low 16 bits
constexpr size_t kSerial = 96;          // 16 raw bytes
constexpr size_t kPlayerName = 128;     // 64 bytes, UTF-8
constexpr size_t kManufacturer = 192;   // 64 bytes, UTF-8
constexpr size_t kSerialSize = 16;
constexpr size_t kNameSize = 64;

// Ties a bit of the description's capability word to the word it adds to the capability list.
struct CapabilityFlag {
  uint32_t bit;
  const char* name;
};
constexpr CapabilityFlag kCapabilityFlags[] = {
    {0x800, "read_content"},     {0x2000, "audible"},      {0x4000, "utf8"},
    {0x8000, "rewrite_metadata"}, {0x10000, "file_replace"}, {0x20000, "playlists"},
};

// The owner's texts of the preference descriptor.
struct PrefsField {
  const char* name;
  size_t offset;
  size_t size;
};
// The fields follow one another without gaps from byte 64 to byte 512, so a size that is too large
// would overwrite the next field when preferences are written.
constexpr PrefsField kPrefsFields[] = {
    {"hello", 64, 64},      {"name", 128, 64},  {"address1", 192, 64}, {"address2", 256, 64},
    {"city_state", 320, 64}, {"phone", 384, 32}, {"password", 416, 32}, {"email", 448, 64},
};

// The family texts "rns_prefix" and the generation number of "rns_version", by product id.
bool RnsFamily(uint32_t product_id, const char** prefix, int* generation) {
  switch (product_id) {
    case 0x5005: case 0x5006: case 0x5007: case 0x5009: *prefix = "SRY", *generation = 2; return true;
    case 0x500D: *prefix = "BLT", *generation = 7; return true;
    case 0x500E: case 0x500F: *prefix = "TUN", *generation = 8; return true;
    case 0x5220: case 0x5221: *prefix = "NIT", *generation = 4; return true;
    default: return false;
  }
}

// These four status bits are compared as a group: all set means off, exactly 0x700 means recovery
// mode. GetStatus tests only for the first, so it reports a player in recovery mode as ready.
constexpr uint32_t kOffMask = 0xF00;
constexpr uint32_t kRecoveryMode = 0x700;

constexpr int kReopenTries = 15;
constexpr uint32_t kReopenPauseMs = 200;

}  // namespace

// Takes ownership of the connection but does not open it.
OruChannelBeryl::OruChannelBeryl(std::unique_ptr<OruHardware> connection, uint32_t product_id)
    : capabilities_(kNotChecked), connection_(std::move(connection)), product_id_(product_id) {}

OruChannelBeryl::~OruChannelBeryl() {
  if (connection_) connection_->Close();
}

// Works without the lock. Only ORU_E_DEVICE_GONE counts as an absent player; other failures mean
// that it is there but cannot be used now.
OruDeviceStatus OruChannelBeryl::GetStatus() {
  OruProtocol protocol(connection_.get());
  uint32_t word = 0;
  const OruResult r = protocol.OruCommGetStatus(&word);
  if (r == ORU_E_DEVICE_GONE) return DEVICE_NOT_FOUND;
  if (OruFailed(r)) return DEVICE_FOUND_UNAVAILABLE;
  return (word & kOffMask) == kOffMask ? DEVICE_FOUND_OFF : DEVICE_FOUND_READY;
}

// Reads the status word before taking the lock, since it decides whether the description is read
// at all. After the lock is taken, each way out must release it. The record is filled only after
// both the description and the codec list have been read, apart from "firmware_flavour", which is
// set earlier and remains after a later failure.
OruResult OruChannelBeryl::GetDeviceInfo(OruInfoDevice* info) {
  OruProtocol protocol(connection_.get());
  uint32_t word = 0;
  OruResult r = protocol.OruCommGetStatus(&word);
  if (OruFailed(r)) return r;
  RefPtr<OruRecord> record = info->GetRecord();
  if (!record) return ORU_E_OUTOFMEMORY;
  record->SetInt("firmware_flavour", static_cast<int32_t>((word >> 20) & 0xF));
  // Recovery mode is answered from constants and the constructor's product id, without lock or
  // description. capabilities_ is left as it was, so if no list was stored before, CheckCapability
  // says no and asks the player again next time.
  if ((word & kOffMask) == kRecoveryMode) {
    record->SetString("capabilities", ";firmware;");
    record->SetInt("recovery", 1);
    record->SetInt64("device_id", product_id_);
    record->SetString("name", "Oru Player");
    record->SetString("manufacturer", "Oru");
    return ORU_S_OK;
  }

  r = protocol.OruCommLock();
  if (OruFailed(r)) return r;
  uint8_t block[kDeviceDescSize] = {};
  r = protocol.OruCommGetDeviceInfo(block);
  std::string codecs;
  // Runs under the lock taken above, which BuildCodecList relies on its caller to hold.
  if (OruSucceeded(r)) r = BuildCodecList(&protocol, &codecs);
  if (OruFailed(r)) {
    protocol.OruCommUnlock();
    return r;
  }

  const uint32_t version = ReadLE32(block + kVersionWord);
  const uint32_t bcd = version & 0xFFFF;
  // Each hexadecimal digit is one decimal digit: 0x0123 gives major 1 and minor 23, shown as
  // "1.23".
  const int major = 10 * static_cast<int>((bcd >> 12) & 0xF) + static_cast<int>((bcd >> 8) & 0xF);
  const int minor = 10 * static_cast<int>((bcd >> 4) & 0xF) + static_cast<int>(bcd & 0xF);
  const uint32_t boot = ReadLE32(block + kBootVersion) & 0xFFFF;
  record->SetString("name", FieldBytes(block + kPlayerName, kNameSize));
  record->SetString("manufacturer", FieldBytes(block + kManufacturer, kNameSize));
  record->SetBinary("serial_raw", block + kSerial, kSerialSize);
  record->SetString("serial", HexFromBytes(block + kSerial, kSerialSize));
  // The upper half of the version word, as the player reports it; the family lookup below goes by
  // the constructor's product id instead.
  record->SetInt64("device_id", version >> 16);
  record->SetInt64("firmware_version_bcd", bcd);
  record->SetInt64("device_generation", ReadLE32(block + kGeneration) & 0xFFFF);
  record->SetString("firmware_version", StringPrintf("%d.%02d", major, minor));
  const char* prefix = nullptr;
  int generation = 0;
  // prefix and generation are set only when the lookup succeeds. Generation 2 with firmware 1.23
  // gives the "rns_version" text "802012300".
  if (RnsFamily(product_id_, &prefix, &generation)) {
    record->SetString("rns_prefix", prefix);
    record->SetString("rns_version", FormatRnsPrefix(generation, major, minor, 0));
  }
  record->SetInt64("boot_version_bcd", boot);
  // Printing in hexadecimal shows the BCD digits directly: 0x0105 becomes "1.05".
  record->SetString("boot_version", StringPrintf("%x.%02x", boot >> 8, boot & 0xFF));
  record->SetInt64("build_date", ReadLE32(block + kBuildDate));

  std::string list;
  SemicolonListNormalize(list);
  AddCapabilities(&list);
  const uint32_t flags = ReadLE32(block + kCapabilityWord);
  for (const CapabilityFlag& flag : kCapabilityFlags) {
    if (flags & flag.bit) SemicolonListAdd(list, flag.name);
  }
  // Stored for later CheckCapability calls, which then need no traffic with the player.
  capabilities_ = list;
  record->SetString("capabilities", list);
  record->SetString("codecs", codecs);
  record->SetInt("max_playlist_name", 64);
  protocol.OruCommUnlock();
  return ORU_S_OK;
}

// The first call fetches the full device information just to fill capabilities_; later calls
// search the stored list. When that fetch fails, *has is not written.
OruResult OruChannelBeryl::CheckCapability(const std::string& name, bool* has) {
  if (capabilities_ == kNotChecked) {
    OruInfoDevice fresh;
    const OruResult r = GetDeviceInfo(&fresh);
    if (OruFailed(r)) return r;
  }
  *has = capabilities_ != kNotChecked && SemicolonListContains(capabilities_, name);
  return ORU_S_OK;
}

// Adds the capabilities that do not depend on a bit of the capability word.
OruResult OruChannelBeryl::AddCapabilities(std::string* list) {
  SemicolonListAdd(*list, "format");
  SemicolonListAdd(*list, "firmware");
  return ORU_S_OK;
}

// Leaves its argument unwritten. GetDevicePrefs and SetDevicePrefs ask this first and pass a
// failure on before they lock the player.
OruResult OruChannelBeryl::CheckUTF8Support(bool* /*utf8*/) { return ORU_E_NOTIMPL; }

// Asks for entry after entry until the code is 0 or the player answers ORU_E_SHORT. Words are
// appended without a duplicate check, so a codec reported twice is listed twice; no entries give
// ";". *codecs is written only on success.
OruResult OruChannelBeryl::BuildCodecList(OruProtocol* protocol, std::string* codecs) {
  std::string text = ";";
  uint8_t block[kCodecInfoSize];
  OruResult r = ORU_S_OK;
  for (uint32_t index = 0;; ++index) {
    r = protocol->OruCommGetCodecInfo(index, block);
    if (OruFailed(r)) break;
    const uint32_t code = ReadLE32(block);
    if (code == 0) break;
    std::string type, codec;
    FileTypeFromCodeAnyOrder(code, &type, &codec);
    text += codec + ";";
  }
  // Asking past the last entry is the normal end of the list, not an error.
  if (r == ORU_E_SHORT) r = ORU_S_OK;
  if (OruFailed(r)) return r;
  *codecs = text;
  return ORU_S_OK;
}

// Storages have no count to ask for, so indexes are tried from 0 until ORU_E_SHORT. The callback
// may be null and is called while the lock is held; when it answers false the walk ends with
// ORU_S_FALSE.
OruResult OruChannelBeryl::EnumStorages(OruEnumCallback* callback) {
  OruProtocol protocol(connection_.get());
  OruResult r = protocol.OruCommLock();
  if (OruFailed(r)) return r;
  uint8_t block[kStorageInfoSize];
  for (uint16_t index = 0;; ++index) {
    r = protocol.OruCommGetStorageInfo(index, block);
    if (OruFailed(r)) break;
    OruInfoStorage info;
    r = DescribeStorage(&info, block, index);
    if (OruFailed(r)) break;
    if (callback && !callback->OnItem(info)) {
      r = ORU_S_FALSE;
      break;
    }
    // Without this stop the 16-bit index would wrap to 0 and the walk would start again.
    if (index == 0xFFFF) break;
  }
  if (r == ORU_E_SHORT) r = ORU_S_OK;
  protocol.OruCommUnlock();
  return r;
}

// Works in two passes: EnumStorages runs to its end and has released its lock before the first
// EnumFiles call. The callback must not be null, because StorageWalk calls it for the first
// storage.
OruResult OruChannelBeryl::EnumStoragesAndFiles(OruContentCallback* callback,
                                                const std::function<bool(uint16_t, const OruInfoFile&)>& on_file) {
  // Counts every storage; reports them until OnStorage first answers false.
  class StorageWalk : public OruEnumCallback {
   public:
    explicit StorageWalk(OruContentCallback* callback) : callback_(callback) {}
    bool OnItem(const OruInfoBase& info) override {
      ++count;
      // Once the answer is false it stays false, and OnStorage is not called again.
      if (reporting_) reporting_ = callback_->OnStorage(static_cast<const OruInfoStorage&>(info));
      // Always going on keeps the count complete, so a caller that wants no more storages reported
      // still gets the files of all of them.
      return true;
    }
    uint32_t count = 0;

   private:
    OruContentCallback* callback_;
    bool reporting_ = true;
  };
  class FileWalk : public OruEnumCallback {
   public:
    FileWalk(uint16_t storage, const std::function<bool(uint16_t, const OruInfoFile&)>& on_file)
        : storage_(storage), on_file_(on_file) {}
    bool OnItem(const OruInfoBase& info) override {
      return on_file_(storage_, static_cast<const OruInfoFile&>(info));
    }

   private:
    uint16_t storage_;
    // Only a reference, which is enough because each FileWalk lives no longer than the call that
    // was given the function.
    const std::function<bool(uint16_t, const OruInfoFile&)>& on_file_;
  };

  StorageWalk storages(callback);
  OruResult r = EnumStorages(&storages);
  if (OruFailed(r)) return r;
  // A 32-bit index is needed: the count can reach 65536, which a 16-bit index could never equal.
  for (uint32_t index = 0; index < storages.count; ++index) {
    FileWalk files(static_cast<uint16_t>(index), on_file);
    r = EnumFiles(static_cast<uint16_t>(index), &files);
    if (OruFailed(r)) return r;
  }
  return r;
}

OruResult OruChannelBeryl::EnumStoragesThenFiles(OruContentCallback* callback) {
  if (!callback) return ORU_E_INVALIDARG;
  // Adapts OnFile to the file function; whatever OnFile writes to the cookie is dropped.
  return EnumStoragesAndFiles(callback, [callback](uint16_t storage, const OruInfoFile& info) {
    uint32_t cookie = 0;
    return callback->OnFile(storage, info, &cookie);
  });
}

OruResult OruChannelBeryl::GetStorageInfo(uint16_t storage, OruInfoStorage* info) {
  OruProtocol protocol(connection_.get());
  OruResult r = protocol.OruCommLock();
  if (OruFailed(r)) return r;
  uint8_t block[kStorageInfoSize];
  r = protocol.OruCommGetStorageInfo(storage, block);
  if (OruSucceeded(r)) r = DescribeStorage(info, block, storage);
  const OruResult unlocked = protocol.OruCommUnlock();
  // The read's failure outranks the unlock's; a failed unlock is reported only when the storage
  // was read and described.
  return OruFailed(r) ? r : unlocked;
}

OruResult OruChannelBeryl::GetDevicePrefs(OruInfoPrefs* info) {
  bool utf8 = false;
  OruResult r = CheckUTF8Support(&utf8);
  if (OruFailed(r)) return r;
  RefPtr<OruRecord> record = info->GetRecord();
  if (!record) return ORU_E_OUTOFMEMORY;
  OruProtocol protocol(connection_.get());
  r = protocol.OruCommLock();
  if (OruFailed(r)) return r;
  std::vector<uint8_t> descriptor(kPrefsDescSize);
  r = protocol.OruCommGetPrefs(descriptor.data());
  if (OruSucceeded(r)) {
    for (const PrefsField& field : kPrefsFields) {
      record->SetString(field.name, FieldText(descriptor.data() + field.offset, field.size, utf8));
    }
    // Keeps the whole descriptor, including bytes outside the known fields, as the base for the
    // next SetDevicePrefs.
    prefs_desc_ = std::move(descriptor);
  }
  protocol.OruCommUnlock();
  return r;
}

// The player takes the descriptor only as a whole, so this changes a copy of the last known one
// and writes it back. Bytes that belong to no known field keep their values.
OruResult OruChannelBeryl::SetDevicePrefs(const OruInfoPrefs& info) {
  bool utf8 = false;
  OruResult r = CheckUTF8Support(&utf8);
  if (OruFailed(r)) return r;
  RefPtr<OruRecord> record = info.GetRecord();
  if (!record) return ORU_E_OUTOFMEMORY;
  OruProtocol protocol(connection_.get());
  r = protocol.OruCommLock();
  if (OruFailed(r)) return r;
  // Any other size means that no descriptor has been read yet, so one is fetched first under the
  // same lock.
  if (prefs_desc_.size() != kPrefsDescSize) {
    std::vector<uint8_t> read(kPrefsDescSize);
    r = protocol.OruCommGetPrefs(read.data());
    if (OruFailed(r)) {
      protocol.OruCommUnlock();
      return r;
    }
    prefs_desc_ = std::move(read);
  }
  // Edits a copy, so that after a failed write prefs_desc_ still holds the last descriptor that
  // was read or written successfully.
  std::vector<uint8_t> descriptor = prefs_desc_;
  for (const PrefsField& field : kPrefsFields) {
    // A field missing from the record keeps its present text; one that is present but empty is
    // still written.
    if (record->FindField(field.name) < 0) continue;
    PutFieldText(descriptor.data() + field.offset, field.size, record->GetString(field.name), utf8);
  }
  r = protocol.OruCommSetPrefs(descriptor.data());
  if (OruSucceeded(r)) prefs_desc_ = std::move(descriptor);
  protocol.OruCommUnlock();
  return r;
}

OruResult OruChannelBeryl::SetHostTime(int64_t utc) {
  const time_t t = static_cast<time_t>(utc);
  struct tm local {};
  int64_t offset = 0;  // seconds east of UTC, daylight saving time included
  // Two hours east of Greenwich gives 7200. If the conversion fails the offset stays 0 and the
  // player gets UTC.
  if (localtime_r(&t, &local)) offset = local.tm_gmtoff;
  return SetTime(utc + offset, utc);
}

OruResult OruChannelBeryl::SetTime(int64_t local, int64_t /*utc*/) {
  // The player's clock value is an unsigned 32-bit number; a time outside 0 to 4294967295 is
  // refused here, since the cast below would wrap it.
  if (local < 0 || local > int64_t{0xFFFFFFFF}) return ORU_E_BAD_INDEX;
  OruProtocol protocol(connection_.get());
  return protocol.OruCommSetTime(static_cast<uint32_t>(local));
}

OruResult OruChannelBeryl::GetProductId(uint32_t* product_id) {
  *product_id = product_id_;
  return ORU_S_OK;
}

OruResult OruChannelBeryl::GetButtonStates(OruInfoBase* info) {
  OruProtocol protocol(connection_.get());
  uint32_t buttons = 0;
  const OruResult r = protocol.OruCommGetButtons(&buttons);
  if (OruSucceeded(r)) info->SetInt64("buttons", buttons);
  return r;
}

OruResult OruChannelBeryl::SendValue(uint32_t value, uint32_t index) {
  OruProtocol protocol(connection_.get());
  // Only the low 8 bits of the index are sent: 0x101 goes out as 1.
  return protocol.OruCommSendValue(value, static_cast<uint8_t>(index));
}

OruResult OruChannelBeryl::GetIdList(std::vector<uint32_t>* list) {
  OruProtocol protocol(connection_.get());
  OruResult r = protocol.OruCommLock();
  if (OruFailed(r)) return r;
  // Zero-filled, so words that the reply does not write read as the end of the list.
  uint8_t buffer[kIdListSize] = {};
  r = protocol.OruCommGetIdList(buffer, sizeof buffer);
  if (OruSucceeded(r)) {
    list->clear();
    // Needs kIdListSize to be a multiple of 4, or the last read would run past the buffer. A zero
    // word ends the list early, and a completely full buffer needs none.
    for (uint32_t at = 0; at < kIdListSize; at += 4) {
      const uint32_t id = ReadLE32(buffer + at);
      if (id == 0) break;
      list->push_back(id);
    }
  }
  protocol.OruCommUnlock();
  return r;
}

OruResult OruChannelBeryl::GetBatteryData(OruInfoBase* info) {
  OruProtocol protocol(connection_.get());
  uint32_t battery = 0;
  const OruResult r = protocol.OruCommGetBattery(&battery);
  // The field is set only on success, so after a failure the caller's record is as it was.
  if (OruSucceeded(r)) info->SetInt64("beryl_battery", battery);
  return r;
}

OruResult OruChannelBeryl::DisplayString(const std::string& text, uint32_t option) {
  OruProtocol protocol(connection_.get());
  return protocol.OruCommDisplayString(text, option);
}

OruResult OruChannelBeryl::TestGetPowerOnTime(uint32_t* minutes) {
  OruProtocol protocol(connection_.get());
  return protocol.OruCommGetPowerOnTime(minutes);
}

// Giving others access means closing this connection, and taking access back means opening it
// again. In between, the channel's other calls have no open connection to work with.
OruResult OruChannelBeryl::EnableExternalHardwareAccess(bool enable) {
  if (enable) return connection_->Close();
  OruResult r = connection_->Open();
  // Only ORU_E_BUSY is worth another try; other results end the loop at once. With 15 attempts
  // there are 14 pauses of 200 ms, so the call can wait about 2.8 seconds before it returns the
  // busy result.
  for (int tries = 1; r == ORU_E_BUSY && tries < kReopenTries; ++tries) {
    OruSleep(kReopenPauseMs);
    r = connection_->Open();
  }
  return r;
}

// This call and the next two do nothing and report success, so callers can make them without a
// special case for this channel.
OruResult OruChannelBeryl::Commit(bool /*checkpointing*/) { return ORU_S_OK; }
OruResult OruChannelBeryl::Reopen(uint32_t /*value*/) { return ORU_S_OK; }
OruResult OruChannelBeryl::Spare40(uint32_t /*value*/) { return ORU_S_OK; }
// From here to DeleteUserSettings the calls fail with ORU_E_NOTIMPL without contacting the player,
// and output arguments are not written.
OruResult OruChannelBeryl::Spare27(uint32_t /*value*/) { return ORU_E_NOTIMPL; }
OruResult OruChannelBeryl::SendAndConfirm(uint32_t /*value*/, uint32_t /*index*/) { return ORU_E_NOTIMPL; }
OruResult OruChannelBeryl::GetDiskIdentity(OruInfoBase* /*info*/) { return ORU_E_NOTIMPL; }
OruResult OruChannelBeryl::ReadRawDatabase(Stream* /*sink*/) { return ORU_E_NOTIMPL; }
OruResult OruChannelBeryl::TestTuneFrequency(uint32_t /*frequency*/) { return ORU_E_NOTIMPL; }
OruResult OruChannelBeryl::DeleteUserSettings() { return ORU_E_NOTIMPL; }

// Compares nothing: the answer is "no difference" for whatever records are passed.
OruResult OruChannelBeryl::FileInfoDiffers(OruInfoFile* /*current*/, const OruInfoFile& /*proposed*/,
                                           bool* differs) {
  *differs = false;
  return ORU_S_OK;
}

}  // namespace oru
