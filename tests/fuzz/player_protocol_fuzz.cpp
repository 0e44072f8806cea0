// Fuzz target for the command protocol's answers: a player that answers whatever the input says. Control
// replies (12 bytes each) and bulk reads come from the input in the order the library asks for them; a
// bulk read takes one length byte (below 128: that many bytes, else as much as was asked) and then its
// bytes. When the input is spent the player is gone. A channel of the model the first input byte chooses
// runs its reading operations and a short send against it; every frame, descriptor, storage block and
// database the player gives must be taken or refused with a result, never read outside its buffer, loop
// without end or crash. Waits run on a clock that only moves when something sleeps.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "orulib/channels/granite_channel.h"
#include "orulib/channels/ruvare_channel.h"
#include "orulib/channels/slate_channel.h"
#include "orulib/channels/stellan_channel.h"
#include "orulib/device/timeval.h"
#include "orulib/msc/buffer_stream.h"
#include "orulib/protocol/protocol.h"
#include "orulib/transport/hardware.h"

namespace {

using namespace oru;

class StepClock : public OruClock {
 public:
  TimeVal Now() override {
    TimeVal t;
    t.seconds = static_cast<int32_t>(micros_ / 1000000);
    t.microseconds = static_cast<int32_t>(micros_ % 1000000);
    return t;
  }
  void Sleep(uint32_t ms) override { micros_ += int64_t{ms} * 1000; }

 private:
  int64_t micros_ = int64_t{1000} * 1000000;
};

// The input as a player's answers.
struct Script {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  size_t Left() const { return size - at; }
};

class ScriptedHardware : public OruHardware {
 public:
  ScriptedHardware(Script* script, uint32_t product_id) : script_(script), product_id_(product_id) {}
  OruResult Open() override { return ORU_S_OK; }
  OruResult Close() override { return ORU_S_OK; }
  OruResult ControlRequest(uint8_t, uint16_t, uint16_t, uint8_t reply[12]) override {
    if (script_->Left() < kControlReplySize) return ORU_E_DEVICE_GONE;
    std::memcpy(reply, script_->data + script_->at, kControlReplySize);
    script_->at += kControlReplySize;
    return ORU_S_OK;
  }
  OruResult FillBuffer(void* buffer, uint32_t size, uint32_t* count, uint32_t) override {
    *count = 0;
    if (script_->Left() == 0) return ORU_E_DEVICE_GONE;
    const uint8_t wanted = script_->data[script_->at++];
    const size_t n = std::min<size_t>({wanted < 128 ? wanted : size, size, script_->Left()});
    if (n == 0) return ORU_E_TIMEOUT;
    std::memcpy(buffer, script_->data + script_->at, n);
    script_->at += n;
    *count = static_cast<uint32_t>(n);
    return ORU_S_OK;
  }
  OruResult Send(const void*, uint32_t size, uint32_t* count, uint32_t) override {
    *count = 0;
    if (script_->Left() == 0) return ORU_E_DEVICE_GONE;
    *count = size;
    return ORU_S_OK;
  }
  std::unique_ptr<OruHardware> Clone() override { return std::make_unique<ScriptedHardware>(script_, product_id_); }
  OruResult GetProductId(uint32_t* product_id) override {
    *product_id = product_id_;
    return ORU_S_OK;
  }
  std::string GetName() override { return "Win32@fuzz"; }
  std::string GetPath() override { return "fuzz"; }

 private:
  Script* script_;
  uint32_t product_id_;
};

class Counter : public OruEnumCallback {
 public:
  bool OnItem(const OruInfoBase& info) override {
    info.GetString("title");
    return ++items < 10000;
  }
  int items = 0;
};

OruInfoFile FileRecord(uint32_t fid, int64_t length) {
  OruInfoFile info;
  info.SetInt64("fid", fid);
  info.SetInt64("length", length);
  info.SetInt("fid_generation", 3);
  info.GetRecord()->SetString("type", "tune");
  info.GetRecord()->SetString("codec", "mp3");
  info.GetRecord()->SetString("name", "song.mp3");
  info.GetRecord()->SetString("title", "Song");
  return info;
}

std::unique_ptr<OruChannel> MakeChannel(uint8_t model, Script* script) {
  switch (model % 4) {
    case 0: return std::make_unique<OruChannelStellan>(std::make_unique<ScriptedHardware>(script, 0x500E), 0x500E);
    case 1: return std::make_unique<OruChannelGranite>(std::make_unique<ScriptedHardware>(script, 0x5202), 0x5202);
    case 2: return std::make_unique<OruChannelSlate>(std::make_unique<ScriptedHardware>(script, 0x5220), 0x5220);
    default: return std::make_unique<OruChannelRuvare>(std::make_unique<ScriptedHardware>(script, 0x5003), 0x5003);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static StepClock clock;
  static const bool installed = (SetOruClock(&clock), true);
  (void)installed;
  if (size < 2) return 0;
  Script script{data + 2, size - 2};
  const uint8_t operations = data[1];
  if (data[0] & 0x80) {  // the protocol's own steps on their own
    ScriptedHardware hardware(&script, 0x500E);
    OruProtocol protocol(&hardware);
    char nugget[5];
    uint32_t word = 0;
    std::vector<uint8_t> block(kOruFileBlockSize);
    protocol.OruGetResponse(nugget, kFrameTimeoutMs);
    protocol.OruCheckResponse("SORURDY.", kFrameTimeoutMs);
    protocol.OruCommLock();
    protocol.OruCommGetStorageInfo(0, block.data());
    protocol.OruCommGetFileInfo(0, 1, block.data());
    protocol.OruCommReadFileBlock(block.data());
    protocol.OruCommWaitFormatUpdate(&word);
    protocol.OruCommReadDatabaseStart(&word);
    protocol.OruCommReadDatabaseBlock(block.data(), &word);
    int32_t state = 0;
    protocol.OruCommWriteFirmwareStart(4096, &state, nullptr);
    protocol.OruCommWriteFirmwareBlock(block.data(), &state);
    protocol.OruCommWriteFileConfirm();
    protocol.OruCommSendAndConfirm(1, 2);
    return 0;
  }
  std::unique_ptr<OruChannel> channel = MakeChannel(data[0], &script);
  Counter counter;
  OruInfoDevice device;
  OruInfoStorage storage;
  OruInfoPrefs prefs;
  OruInfoBase other;
  std::vector<uint32_t> ids;
  uint32_t minutes = 0;
  if (operations & 0x01) channel->GetDeviceInfo(&device);
  if (operations & 0x02) channel->EnumStorages(&counter);
  channel->GetStorageInfo(static_cast<uint16_t>(operations >> 7), &storage);
  channel->EnumFiles(0, &counter);
  if (operations & 0x04) channel->GetDevicePrefs(&prefs);
  if (operations & 0x08) {
    RefPtr<BufferStream> sink(new BufferStream);
    channel->ReceiveFile(0, FileRecord(1, 40000), sink.get(), nullptr);
  }
  if (operations & 0x10) {
    RefPtr<BufferStream> sink(new BufferStream);
    channel->ReadRawDatabase(sink.get());
  }
  if (operations & 0x20) {
    RefPtr<BufferStream> source(new BufferStream);
    const std::string body(20000, 'm');
    uint32_t count = 0;
    source->Write(body.data(), static_cast<uint32_t>(body.size()), &count);
    source->Seek(0);
    channel->SendFile(0, FileRecord(0, static_cast<int64_t>(body.size())), source.get(), nullptr);
  }
  if (operations & 0x40) {
    channel->GetIdList(&ids);
    channel->GetDiskIdentity(&other);
    channel->GetBatteryData(&other);
    channel->TestGetPowerOnTime(&minutes);
    channel->Format(0, nullptr);
  }
  return 0;
}
