// The device as four query tables: "audio" (tracks), "data" (items of the root data folder),
// "playlist" and "plitem" (the entries of every playlist). Each value is read from the device when
// asked for (nothing is cached): an audio value from the device's own record when it lends one
// (KernelDevice::ViewTrackInfo), else from a copy that GetTrackInfo fills; with the extension's client
// every read is one request.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/device/audio_data.h"
#include "core/device/kernel_id.h"
#include "core/query/table.h"

class KernelDevice;

// The id text of a query table: the unsigned 64-bit number with Id[0] low and Id[1] high.
std::string QueryIdText(const KernelId& id);

// Gives the four tables of one device, by exact name ("audio", "data", "playlist", "plitem").
class CTableSourceVazevev : public CTableSource {
 public:
  // `device` must outlive the source and its tables.
  explicit CTableSourceVazevev(KernelDevice* device) : Device(device) {}
  std::unique_ptr<CTable> GetTable(const std::string& name) override;

  KernelDevice* Device;  // not owned
};

class CTableVazevev : public CTable {
 public:
  CTableVazevev(std::string name, int column_count, KernelDevice* device)
      : CTable(std::move(name), column_count), Device(device) {}

  KernelDevice* Device;  // not owned
};

// Columns: id artist album tracknum title genre composer year comment length codec bitrate size
// (the star columns), then locked rating playcount.
class CTableVazevevAudio : public CTableVazevev {
 public:
  explicit CTableVazevevAudio(KernelDevice* device) : CTableVazevev("audio", 13, device) {}
  int Load() override;
  std::string GetColumnName(int index) const override;
  std::string GetField(const CRow& row, std::string_view column) override;

 private:
  // The record each GetField fills when the device lends none. Only the column's own field is read, so only that field is set
  // back to a new record's value before the fetch: what the device leaves unwritten reads as it
  // would from a fresh record.
  _AUDIODATA track_;
};

// Columns: id name size.
class CTableVazevevData : public CTableVazevev {
 public:
  explicit CTableVazevevData(KernelDevice* device) : CTableVazevev("data", 3, device) {}
  int Load() override;
  std::string GetColumnName(int index) const override;
  std::string GetField(const CRow& row, std::string_view column) override;
};

// Columns: id name.
class CTableVazevevPlaylist : public CTableVazevev {
 public:
  explicit CTableVazevevPlaylist(KernelDevice* device) : CTableVazevev("playlist", 2, device) {}
  int Load() override;
  std::string GetColumnName(int index) const override;
  std::string GetField(const CRow& row, std::string_view column) override;
};

// Columns: id (plid followed by pos) plid pos aid. RowIds holds each entry's playlist.
class CTableVazevevPlaylistItem : public CTableVazevev {
 public:
  explicit CTableVazevevPlaylistItem(KernelDevice* device) : CTableVazevev("plitem", 4, device) {}
  int Load() override;
  std::string GetColumnName(int index) const override;
  std::string GetField(const CRow& row, std::string_view column) override;

  std::vector<KernelId> Positions;  // Id[0]: the entry's position in its playlist, from 0
  std::vector<KernelId> TrackIds;   // the entry's id (its track)
};
