// The tracks of the last transfer to a player, in two binary settings of the edition's root named after
// the player's id: "Zev_Tx_LastTransfer" + the short digest of the id holds the first id word of each
// track (four bytes each, little-endian), the form every reader of that value knows; and
// "Zev_Tx_LastTransferIds" + the digest holds the whole ids (four words, sixteen bytes each), which the
// players that find a track only with its generation (the second word) need.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/device/kernel_id.h"

class KernelDevice;

// The name of the first value for the player of `deviceId`.
std::string LastTransferValueName(const std::string& deviceId);

// Writes both values under the first value's name `valueName`; `lazily` does not wait for the disk
// (SyncRegistryWrites does). Without `whole` (ids some of which hold their first word alone) the second
// value is emptied, so that readers take the first words. Words past the fourth and names are not kept.
void WriteLastTransfer(const std::string& valueName, const std::vector<KernelId>& ids, bool whole, bool lazily);

// Writes the values lazily on a thread of its own, off the thread of a transfer that saves them after every
// file: the newest values given are written as soon as the write before ends (values given meanwhile and
// overtaken are never written). Flush waits until the newest are written; the destructor flushes.
class LastTransferSaver {
 public:
  LastTransferSaver();
  ~LastTransferSaver();
  LastTransferSaver(const LastTransferSaver&) = delete;
  LastTransferSaver& operator=(const LastTransferSaver&) = delete;

  void Save(const std::string& valueName, const std::vector<KernelId>& ids, bool whole);
  void Flush();

 private:
  struct Values {
    std::string valueName;
    std::vector<KernelId> ids;
    bool whole = false;
  };
  void Run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Values> pending_;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

struct StoredLastTransfer {
  std::vector<KernelId> ids;
  bool whole = false;  // the ids are whole; else each holds its first word alone
};
// The stored ids: whole where the second value belongs to the first (as many ids, the same first words),
// else each first word alone (a value written without the second, or a second left from an earlier
// transfer). Nothing when the first value is missing or not binary; trailing bytes that make no whole
// entry are ignored.
StoredLastTransfer ReadLastTransfer(const std::string& deviceId);

// The tracks of the player's last transfer still on it, each once, in the stored order. Ids stored as their
// first words alone are each the player's track of that word, which some players find only with its
// further words.
std::vector<KernelId> LastTransferTracks(KernelDevice& device);
