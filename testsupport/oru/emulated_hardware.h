// The emulated players behind the library's seams: EmulatedHardware is an OruHardware on one emulated
// device (an EmulatedPlayer or an EmulatedMscPlayer), EmulatedPlayerSource lists them to discovery as a
// hardware source.
//
// Configuration (test infrastructure): when FERROW_ORU_EMULATOR names a JSON file,
// InstallEmulatedPlayersFromEnvironment makes its players the only hardware source of the process:
//
//   { "players": [ { "path": "emu:1", "product_id": "0x500E", "name": "Oru Mirel",
//                    "cluster_size": 16384, "storage_sizes": [67108864, 33554432],
//                    "files": [ { "storage": 0, "fid": 1, "generation": 1, "type": "tune", "codec": "mp3",
//                                 "name": "a.mp3", "title": "A", "artist": "B", "source": "C",
//                                 "directory": "", "genre": "Pop", "duration_ms": 180000,
//                                 "content": "text" | "content_file": "/path/a.mp3" | "size": 1234 |
//                                 "playlist": [[1, 1], [2, 1]] } ] } ] }
//
// Every field but "path" may be left out ("product_id" 0x500E; "cluster_size" 0, storage use counted in
// bytes; "block_ms" 0, the time each data block of a file write takes; "storage_sizes" replace the two
// storages' sizes in order; "type" "tune"; "content_file" names a host file whose bytes the file
// holds; without "content" or "content_file" a file holds "size" bytes of a counting pattern; a
// "playlist" file's content is the FIDLST body of its entries).
// The product id chooses the player model (PersonalityFor, personalities.h): a player without UTF-8 keeps
// its texts in Latin-1; on a disk player (0x5202, 0x5801) "fid" is the file's position (0 allowed); a
// catalogue player (0x5220, 0x5221) with files starts with a catalogue that lists them, and takes only
// fids of its rule (16 x N for N from 1 to 1023, plus 16384 x the storage). Two files of one storage never
// share a "fid". The genre reaches the players that keep one (the catalogue and disk players).
//
// A mass-storage player (product 0x5210, or any product with "mass_storage": true) serves a disk image
// instead: { "path": "emu:m", "product_id": "0x5210", "image": "/path/disk.img" } (the file must exist; its
// size is the disk's). Its files are whatever the image holds. "device_info" replaces the text of its device
// information command ("name=...\ncapabilities=;music;firmware;\n"); "write_pause_us" pauses before each disk
// write (stop tests widen the windows between writes with it).
//
// A command-protocol player may name faults to inject, the fields of EmulatorFaults (emulated_player.h) by
// their names; a fault left out keeps its default, an unknown name is a bad configuration:
//   "faults": { "status_word": { "0x6C": 0 }, "echo": ["0x70"], "silent": ["RDY."], "busy_polls": 3,
//               "crcf_before_block": 1, "crcf_count": 2, "full_before_block": 0, "full_on_info": true,
//               "read_start_answer": "NOFL", "write_timeout": true, "firmware_unanswered": 1,
//               "firmware_refuse": true, "firmware_restart_after_block": 2, "firmware_restarts": 1,
//               "firmware_bad_state_after_block": 3, "unplug_at_step": 40, "send_and_confirm_error": true,
//               "database_announced": 99999, "database_write_refusals": 1 }
//
// The command-protocol players keep their state (files, preferences, clock and database, per player
// "path") between processes in a folder (emulator_state.h) when FERROW_ORU_EMULATOR_STATE names one, or
// else when the configuration names one in the user's data folder: { "keep_state": "demo-player",
// "players": [...] } keeps it in $XDG_DATA_HOME/ferrow/demo-player (~/.local/share/ferrow/demo-player).
// InstallEmulatedPlayersFromEnvironment puts back what the folder holds and from then on every change a
// player takes is saved there. A disk player's state is its image.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "orulib/transport/hardware.h"
#include "orulib/transport/hardware_source.h"
#include "testsupport/oru/emulated_device.h"
#include "testsupport/oru/emulated_player.h"
#include "testsupport/oru/msc_player.h"

namespace oru_test {

inline constexpr const char* kEmulatorVariable = "FERROW_ORU_EMULATOR";
inline constexpr const char* kEmulatorStateVariable = "FERROW_ORU_EMULATOR_STATE";

class EmulatedHardware : public oru::OruHardware {
 public:
  explicit EmulatedHardware(std::shared_ptr<EmulatedUsbDevice> player) : player_(std::move(player)) {}
  ~EmulatedHardware() override { Close(); }

  oru::OruResult Open() override;
  oru::OruResult Close() override;
  oru::OruResult ControlRequest(uint8_t request, uint16_t value, uint16_t index, uint8_t reply[12]) override;
  // Sleeps the time-out (at least 100 ms) on the library's clock when nothing is queued.
  oru::OruResult FillBuffer(void* buffer, uint32_t size, uint32_t* count, uint32_t timeout_ms) override;
  oru::OruResult Send(const void* buffer, uint32_t size, uint32_t* count, uint32_t timeout_ms) override;
  std::unique_ptr<oru::OruHardware> Clone() override;
  oru::OruResult GetProductId(uint32_t* product_id) override;
  std::string GetName() override { return "Win32@" + player_->Path(); }
  std::string GetPath() override { return player_->Path(); }

 private:
  std::shared_ptr<EmulatedUsbDevice> player_;
  bool open_ = false;
};

class EmulatedPlayerSource : public oru::UsbHardwareSource {
 public:
  explicit EmulatedPlayerSource(std::vector<std::shared_ptr<EmulatedUsbDevice>> players)
      : players_(std::move(players)) {}
  // The plugged players of `product_id`, in the order given.
  oru::OruResult EnumDevices(uint16_t product_id, oru::UsbHardwareCallback& callback) override;

 private:
  std::vector<std::shared_ptr<EmulatedUsbDevice>> players_;
};

// Makes `players` the only hardware source of the process.
void InstallEmulatedPlayers(std::vector<std::shared_ptr<EmulatedPlayer>> players);
void InstallEmulatedDevices(std::vector<std::shared_ptr<EmulatedUsbDevice>> devices);

// The devices of a configuration, each kind in the file's order, and all of them; the name of the
// folder of their kept state ("keep_state", empty when none).
struct EmulatedDevices {
  std::vector<std::shared_ptr<EmulatedPlayer>> players;
  std::vector<std::shared_ptr<EmulatedMscPlayer>> disk_players;
  std::vector<std::shared_ptr<EmulatedUsbDevice>> all;
  std::string keep_state;
};

// The devices of a configuration text (format above). Throws std::runtime_error on a bad configuration.
EmulatedDevices LoadEmulatorDevices(const std::string& json_text);
// Its command-protocol players only.
std::vector<std::shared_ptr<EmulatedPlayer>> LoadEmulatorConfig(const std::string& json_text);

// When FERROW_ORU_EMULATOR is set: loads its file, puts back the players' kept state (after removing it
// when `fresh`), keeps saving it, installs every device and returns the command-protocol players; else
// nothing. Throws std::runtime_error when a file cannot be read or is bad, or the kept state cannot be
// removed.
std::vector<std::shared_ptr<EmulatedPlayer>> InstallEmulatedPlayersFromEnvironment(bool fresh = false);
// Saves the players' state in the folder the last InstallEmulatedPlayersFromEnvironment keeps it in
// (nothing when none). Throws std::runtime_error when it cannot be written.
void SaveEmulatorStateToEnvironment(const std::vector<std::shared_ptr<EmulatedPlayer>>& players);

}  // namespace oru_test
