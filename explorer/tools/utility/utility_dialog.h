// The device utilities: import existing content, reorganise files, rebuild the database, remove
// orphans and remove empty playlists, each run once from its dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "compat/ui/dialog.h"
#include "explorer/session/tool_commands.h"

class KernelDevice;
struct KernelId;
struct ListedAction;

inline constexpr int kUtilityTemplate = 523;
inline constexpr int kUtilityStatus = 102;
inline constexpr int kUtilityFolder = 103;
inline constexpr int kUtilityFile = 104;
inline constexpr int kUtilityProgress = 1024;
inline constexpr int kUtilityDescription = 1257;
inline constexpr int kUtilityStart = 1102;

compat::DialogTemplate UtilityTemplate();

// The mount folder holding the path (the longest mount point that contains it), ending with '/'.
std::string StorageMountFolder(const std::string& storagePath);

// A playlist line as a path below `root` (ending with '/'): '\' becomes '/', a drive letter is
// dropped, a leading '/' starts at the root, anything else at `playlistFolder` (below the root). The
// result is normalised; nullopt when it leads outside the root.
std::optional<std::string> ResolvePlaylistEntry(const std::string& root, const std::string& playlistFolder,
                                                const std::string& line);

class UtilityDlg : public compat::Dialog {
 public:
  using RootFinder = std::function<std::string(const std::string& storagePath)>;
  // The device is the namespace's (NamespaceDevice); `rootOf` maps the device's storage path to the
  // folder that the import scans.
  UtilityDlg(compat::Hwnd parent, int32_t utility, RootFinder rootOf = StorageMountFolder);

 protected:
  bool OnInitDialog() override;
  void OnCommand(int id, int code) override;

 private:
  void OnStart();
  void ImportExistingContent();
  void ReorganizeFiles();
  void RemoveOrphans();
  void DeleteEmptyPlaylists();
  void ResetProgress(int range);
  bool Ask(const std::string& text);
  // Walks the tracks with their progress; the ids for which `listed` is true.
  std::vector<KernelId> WalkTracks(const std::function<bool(const KernelId&)>& listed);
  // Runs `act` on each listed item; `act` answers as the player did (0: done). The closing message counts
  // the items done, and the refused ones are told apart.
  void RunListed(const ListedAction& action, int count, const std::function<int32_t(int)>& act);

  KernelDevice& device_;
  int32_t utility_;
  RootFinder rootOf_;
};

// Runs the utility's dialog modally.
void RunUtilityDialog(compat::Hwnd parent, int32_t utility);
