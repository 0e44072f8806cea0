// A driver for tests: serves the in-memory device (testsupport/MemoryDevice) loaded from a JSON
// fixture. The Manager's test build (pemdok-fixture) uses it when the environment variable
// FERROW_MANAGER_FIXTURE names a fixture file; the product program never contains it.
//
// Besides the in-memory device's own members, the fixture may hold
//   "manager_test": { "fail": { "<request code>": "text", ... },       the operation throws the text
//                     "refuse": { "<request code>": answer, ... },     the operation does not run and
//                                                                      answers that (a player's refusal)
//                     "extended_wait": { "<request code>": ms, ... },   the operation asks for an
//                                                                      extended wait, then runs
//                     "hold_until": "/path",      such an operation runs only once the file exists (a
//                                                 test makes it when its client has given up waiting;
//                                                 at most two minutes); else after 300 ms
//                     "request_log": "/path" }    one line per request appended to the file: the
//                                                 operation's name and its arguments ("DeleteTrack 7",
//                                                 "CreatePlaylist \"Mix\"", "MovePlaylistTracks 9 2 0 1";
//                                                 an id is its first word, "#" and its fourth when set)
// The tray's Connect, which calls VerifyDevice without a request, is logged and held as request 2000.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "manager/app/kernel_driver.h"

inline constexpr const char* kManagerFixtureVariable = "FERROW_MANAGER_FIXTURE";

class FixtureDriver : public KernelDriver {
 public:
  explicit FixtureDriver(std::string fixture_path);
  ~FixtureDriver() override;

  std::string GetDriverText() override;
  // Reads the fixture; 0 when it cannot be read or is malformed, with the reason in Error() and on
  // standard error.
  int32_t Initialize() override;
  KernelDevice* CreateDevice(const KernelId& driver_id, const KernelId& device_id) override;
  int32_t GetDeviceCount() override { return fixture_.empty() ? 0 : 1; }
  int32_t IsDevicePresent() override { return fixture_.empty() ? 0 : 1; }

  const std::string& Error() const { return error_; }

 private:
  std::string path_;
  std::string fixture_;
  std::string error_;
  std::map<int32_t, std::string> failures_;
  std::map<int32_t, int32_t> refusals_;
  std::map<int32_t, uint32_t> extended_waits_;
  std::string hold_until_;
  std::string request_log_;
  std::vector<std::unique_ptr<KernelDevice>> owned_;
};

// The driver of the Manager's test build: the fixture driver when the environment names a fixture, else
// the product's Oru driver on the emulated players of FERROW_ORU_EMULATOR (none when that is unset; no
// driver when its file is not valid), whose kept state is removed first when `fresh_players`.
std::unique_ptr<KernelDriver> CreateFixtureManagerDriver(bool fresh_players = false);
