// The random fill dialog: a list of computer files fitted into the player's memory segments, filled
// at random from a folder, from a playlist or by dropping files, saved as an .m3u playlist and handed
// to the launcher segment by segment.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compat/ui/dialog.h"
#include "explorer/tools/lottrel/lottrel_fit.h"

class KernelDevice;

inline constexpr int kLottrelTemplate = 572;
inline constexpr int kLottrelTrackList = 1073;
inline constexpr int kLottrelSegmentList = 1074;
inline constexpr int kLottrelClear = 1075;
inline constexpr int kLottrelPickTracks = 1076;
inline constexpr int kLottrelSetRandomFolder = 1077;
inline constexpr int kLottrelRandomFolder = 1078;
inline constexpr int kLottrelSort = 1079;
inline constexpr int kLottrelShuffle = 1080;
inline constexpr int kLottrelSummary = 1081;
inline constexpr int kLottrelTransfer = 1082;
inline constexpr int kLottrelSavePlaylist = 1083;
inline constexpr int kLottrelLoadPlaylist = 1084;
inline constexpr int kLottrelSetPlaylistFolder = 1085;
inline constexpr int kLottrelPlaylistFolder = 1086;
inline constexpr int kLottrelHelp = 1087;

compat::DialogTemplate LottrelTemplate();

class LottrelDialog : public compat::Dialog {
 public:
  // The device is the namespace's (NamespaceDevice).
  explicit LottrelDialog(compat::Hwnd parent);

  const std::vector<std::string>& Tracks() const { return tracks_; }
  const std::vector<int>& Assignment() const { return assignment_; }
  const std::vector<LottrelSegment>& Segments() const { return segments_; }
  // The seed of random picks and shuffles (tests); the tick count by default.
  void SetSeed(std::function<uint32_t()> seed) { seed_ = std::move(seed); }

  bool TakesDrops() const override { return true; }
  bool ReordersRows(int id) const override { return id == kLottrelTrackList; }
  // Reorder by drag: the mouse at `y` in the track list's client area, then the button released.
  void OnMouseMove(int x, int y) override;
  void OnLButtonUp(int x, int y) override;

 protected:
  bool OnInitDialog() override;
  void OnCommand(int id, int code) override;
  int OnNotify(int id, const compat::NotifyInfo& info) override;
  void OnDropFiles(const std::vector<std::string>& paths) override;

 private:
  void RefreshTrackList(bool notFitMessage);
  void AppendExpanded(const std::vector<std::string>& paths, bool sorted);
  void SetFolder(const char* title, const char* setting, int staticId);
  void PickTracks();
  void LoadPlaylist();
  void SaveAsPlaylist();
  void TransferToDevice();

  KernelDevice& device_;
  std::vector<LottrelSegment> segments_;
  std::vector<std::string> tracks_;
  std::vector<int> assignment_;
  std::function<uint32_t()> seed_;
  bool started_ = false;
  int dragSource_ = -1;
  int dropTarget_ = -1;
};

// Runs the dialog modally.
void RunLottrelDialog(compat::Hwnd parent);
