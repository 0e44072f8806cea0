#include "testsupport/oru/emulated_hardware.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "orulib/device/text.h"
#include "orulib/device/timeval.h"
#include "orulib/msc/usb_block_device.h"
#include "testsupport/oru/personalities.h"

namespace oru_test {

using namespace oru;

namespace {

constexpr uint32_t kMaxTransfer = 65536;

uint32_t NumberField(const nlohmann::json& j, const char* name, uint32_t fallback) {
  if (!j.contains(name)) return fallback;
  const nlohmann::json& v = j.at(name);
  if (v.is_number_unsigned()) return v.get<uint32_t>();
  if (v.is_string()) return static_cast<uint32_t>(std::stoul(v.get<std::string>(), nullptr, 0));
  throw std::runtime_error(std::string("bad number in emulator configuration: ") + name);
}

std::string TextField(const nlohmann::json& j, const char* name, const std::string& fallback = "") {
  return j.contains(name) ? j.at(name).get<std::string>() : fallback;
}

}  // namespace

OruResult EmulatedHardware::Open() {
  if (open_) return ORU_S_OK;
  const OruResult r = player_->Open();
  open_ = r == ORU_S_OK;
  return r;
}

OruResult EmulatedHardware::Close() {
  if (open_) player_->Close();
  open_ = false;
  return ORU_S_OK;
}

OruResult EmulatedHardware::ControlRequest(uint8_t request, uint16_t value, uint16_t index, uint8_t reply[12]) {
  if (!open_) return ORU_E_HANDLE;
  return player_->Control(request, value, index, reply);
}

OruResult EmulatedHardware::FillBuffer(void* buffer, uint32_t size, uint32_t* count, uint32_t timeout_ms) {
  *count = 0;
  if (!open_) return ORU_E_HANDLE;
  const OruResult r = player_->BulkIn(static_cast<uint8_t*>(buffer), std::min(size, kMaxTransfer), count);
  if (r == ORU_E_TIMEOUT) OruSleep(std::max(timeout_ms, kMinimumTimeoutMs));
  return r;
}

OruResult EmulatedHardware::Send(const void* buffer, uint32_t size, uint32_t* count, uint32_t timeout_ms) {
  *count = 0;
  if (!open_) return ORU_E_HANDLE;
  const OruResult r = player_->BulkOut(static_cast<const uint8_t*>(buffer), std::min(size, kMaxTransfer), count);
  if (r == ORU_E_TIMEOUT) OruSleep(std::max(timeout_ms, kMinimumTimeoutMs));
  if (const uint32_t ms = player_->TakeWriteTime()) OruSleep(ms);
  return r;
}

std::unique_ptr<OruHardware> EmulatedHardware::Clone() { return std::make_unique<EmulatedHardware>(player_); }

OruResult EmulatedHardware::GetProductId(uint32_t* product_id) {
  *product_id = player_->ProductId();
  return ORU_S_OK;
}

OruResult EmulatedPlayerSource::EnumDevices(uint16_t product_id, UsbHardwareCallback& callback) {
  for (const auto& player : players_) {
    if (player->ProductId() != product_id || !player->IsPlugged()) continue;
    const OruResult r = callback.OnDevice(std::make_unique<EmulatedHardware>(player));
    if (OruFailed(r)) return r;
  }
  return ORU_S_OK;
}

void InstallEmulatedPlayers(std::vector<std::shared_ptr<EmulatedPlayer>> players) {
  InstallEmulatedDevices({players.begin(), players.end()});
}

void InstallEmulatedDevices(std::vector<std::shared_ptr<EmulatedUsbDevice>> devices) {
  SetHardwareSources({std::make_shared<EmulatedPlayerSource>(std::move(devices))});
}

std::vector<std::shared_ptr<EmulatedPlayer>> LoadEmulatorConfig(const std::string& json_text) {
  return LoadEmulatorDevices(json_text).players;
}

EmulatedDevices LoadEmulatorDevices(const std::string& json_text) {
  EmulatedDevices devices;
  std::vector<std::shared_ptr<EmulatedPlayer>>& players = devices.players;
  try {
    const nlohmann::json config = nlohmann::json::parse(json_text);
    for (const nlohmann::json& p : config.at("players")) {
      const uint32_t product_id = NumberField(p, "product_id", 0x500E);
      if (product_id > 0xFFFF) throw std::runtime_error("product id out of range");
      if (p.value("mass_storage", product_id == kMscProductId)) {
        if (p.contains("files")) throw std::runtime_error("a mass-storage player's files are on its image");
        auto disk = std::make_shared<EmulatedMscPlayer>(p.at("path").get<std::string>(),
                                                        p.at("image").get<std::string>(),
                                                        static_cast<uint16_t>(product_id));
        if (p.contains("device_info")) disk->SetInfoText(oru::kCustomDeviceInfo, p.at("device_info").get<std::string>());
        devices.disk_players.push_back(disk);
        devices.all.push_back(disk);
        continue;
      }
      PlayerPersonality personality = PersonalityFor(static_cast<uint16_t>(product_id));
      personality.name = TextField(p, "name", personality.name);
      personality.cluster_size = NumberField(p, "cluster_size", personality.cluster_size);
      personality.block_ms = NumberField(p, "block_ms", personality.block_ms);
      const nlohmann::json sizes = p.value("storage_sizes", nlohmann::json::array());
      if (sizes.size() > personality.storages.size()) throw std::runtime_error("more storage sizes than storages");
      for (size_t i = 0; i < sizes.size(); ++i) personality.storages[i].size_bytes = sizes[i].get<uint32_t>();
      const bool latin = !(personality.capability_flags & 0x4000) && !personality.disk_database;
      const bool catalogue = personality.system_storage >= 0;
      auto player = std::make_shared<EmulatedPlayer>(p.at("path").get<std::string>(), personality);
      std::vector<FileEntry> catalogued;
      std::set<std::pair<uint16_t, uint32_t>> places;
      for (const nlohmann::json& f : p.value("files", nlohmann::json::array())) {
        FileEntry entry;
        entry.storage = static_cast<uint16_t>(NumberField(f, "storage", 0));
        if (entry.storage >= personality.storages.size()) throw std::runtime_error("no such storage");
        entry.fid = NumberField(f, "fid", 0);
        if (entry.fid == 0 && !personality.disk_database) throw std::runtime_error("a file needs a fid above 0");
        if (!places.emplace(entry.storage, entry.fid).second) throw std::runtime_error("two files with one fid");
        entry.generation = NumberField(f, "generation", 1);
        entry.type = TextField(f, "type", "tune");
        entry.codec = TextField(f, "codec", "mp3");
        entry.name = TextField(f, "name");
        entry.title = TextField(f, "title");
        entry.artist = TextField(f, "artist");
        entry.source = TextField(f, "source");
        entry.directory = TextField(f, "directory");
        entry.duration_ms = NumberField(f, "duration_ms", 0);
        if (f.contains("content")) {
          const std::string text = f.at("content").get<std::string>();
          entry.content.assign(text.begin(), text.end());
        } else {
          entry.content.resize(NumberField(f, "size", 0));
          for (size_t i = 0; i < entry.content.size(); ++i) entry.content[i] = static_cast<uint8_t>(i * 7 + 3);
        }
        for (const nlohmann::json& item : f.value("playlist", nlohmann::json::array())) {
          entry.playlist.emplace_back(item.at(0).get<uint32_t>(), item.at(1).get<uint32_t>());
        }
        if (personality.disk_database) {
          player->AddFile(MakeGraniteFile(entry));
          continue;
        }
        if (latin) {  // the player keeps its texts in Latin-1
          entry.utf8 = false;
          for (std::string* text : {&entry.name, &entry.title, &entry.artist, &entry.source, &entry.directory}) {
            *text = LatinFromUTF8(*text);
          }
        }
        player->AddFile(MakeFlashFile(entry));
        catalogued.push_back(entry);
      }
      if (catalogue && !catalogued.empty()) {
        std::vector<uint8_t> image = SlateCatalogue(catalogued);
        if (image.empty()) throw std::runtime_error("the catalogue cannot be built");
        player->SetDatabase(std::move(image));
      }
      players.push_back(player);
      devices.all.push_back(std::move(player));
    }
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(std::string("bad emulator configuration: ") + e.what());
  } catch (const std::logic_error& e) {
    throw std::runtime_error(std::string("bad emulator configuration: ") + e.what());
  }
  return devices;
}

std::vector<std::shared_ptr<EmulatedPlayer>> InstallEmulatedPlayersFromEnvironment() {
  const char* file = std::getenv(kEmulatorVariable);
  if (!file || !*file) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + file);
  std::ostringstream text;
  text << in.rdbuf();
  EmulatedDevices devices = LoadEmulatorDevices(text.str());
  InstallEmulatedDevices(devices.all);
  return devices.players;
}

}  // namespace oru_test
