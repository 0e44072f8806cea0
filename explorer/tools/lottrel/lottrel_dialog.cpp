/*
 * Keeps an ordered list of computer files and shows how it fits into the player's memory segments.
 * Random picks, playlists and dropped files append to the list, and sorting, shuffling, deleting
 * and dragging reorder or shorten it. Each such change ends in RefreshTrackList, which drops
 * unreadable files, assigns the rest to segments and redraws both lists. That refresh also keeps
 * the assignment parallel to the tracks, which the transfer relies on when it groups files by
 * segment.
 */
#include "explorer/tools/lottrel/lottrel_dialog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <utility>

#include "compat/ui/ui_services.h"
#include "core/device/id_ordering.h"
#include "core/device/kernel_device.h"
#include "core/device/sortable_arrays.h"
#include "core/util/edition.h"
#include "core/util/message_box.h"
#include "core/util/paths.h"
#include "core/util/settings.h"
#include "core/util/shell_open.h"
#include "explorer/common/hand_off.h"
#include "explorer/session/namespace_device.h"
#include "explorer/transfer/path_expansion.h"

using compat::ControlClass;

namespace {

constexpr const char* kPlaylistFilter = "M3U Playlists (*.m3u)|*.m3u||";


// Takes kilobytes, not bytes: 1536 gives "1.50 MB".
std::string Megabytes(int64_t kilobytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(kilobytes) / 1024.0);
  return text;
}

}  // namespace

compat::DialogTemplate LottrelTemplate() {
  compat::DialogTemplate templ{kLottrelTemplate, "Lottrel", {}};
  auto add = [&](int id, ControlClass kind, const char* caption, uint32_t style = 0) {
    templ.controls.push_back({id, kind, caption, style});
  };
  add(compat::kIdStatic, ControlClass::kStatic, "Available Memory Segments:");
  add(kLottrelSegmentList, ControlClass::kListView, "", compat::kStyleCheckBoxes | compat::kStyleTabStop);
  add(kLottrelTransfer, ControlClass::kButton, "Transfer to Device", compat::kStyleTabStop);
  add(compat::kIdStatic, ControlClass::kGroupBox, "Skivvel");
  add(kLottrelSetRandomFolder, ControlClass::kButton, "Set Folder...", compat::kStyleTabStop);
  add(kLottrelPickTracks, ControlClass::kButton, "Pick Tracks", compat::kStyleTabStop);
  add(kLottrelRandomFolder, ControlClass::kStatic, "");
  add(compat::kIdStatic, ControlClass::kGroupBox, "Durrock");
  add(kLottrelSetPlaylistFolder, ControlClass::kButton, "Set Folder...", compat::kStyleTabStop);
  add(kLottrelLoadPlaylist, ControlClass::kButton, "Load Playlist", compat::kStyleTabStop);
  add(kLottrelPlaylistFolder, ControlClass::kStatic, "");
  add(compat::kIdStatic, ControlClass::kStatic, "Tracks to be Transferred:");
  add(kLottrelSummary, ControlClass::kStatic, "");
  add(kLottrelTrackList, ControlClass::kListView, "", compat::kStyleMultiSelect | compat::kStyleTabStop);
  add(kLottrelSort, ControlClass::kButton, "Sort", compat::kStyleTabStop);
  add(kLottrelShuffle, ControlClass::kButton, "Shuffle", compat::kStyleTabStop);
  add(kLottrelSavePlaylist, ControlClass::kButton, "Save as Playlist...", compat::kStyleTabStop);
  add(kLottrelClear, ControlClass::kButton, "Clear", compat::kStyleTabStop);
  add(kLottrelHelp, ControlClass::kButton, "Help", compat::kStyleTabStop);
  return templ;
}

// The seed is held as a function and called anew for each pick or shuffle, so that SetSeed can
// make the results repeatable.
LottrelDialog::LottrelDialog(compat::Hwnd parent)
    : compat::Dialog(LottrelTemplate(), parent), device_(NamespaceDevice()), seed_(TickSeed) {}

bool LottrelDialog::OnInitDialog() {
  SetCaption(theEdition.RandomFillTitle);
  SetItemText(kLottrelRandomFolder, RegistryText("Lrl_RandomPath"));
  SetItemText(kLottrelPlaylistFolder, RegistryText("Lrl_PlaylistPath"));
  compat::ListViewModel& segments = *ListView(kLottrelSegmentList);
  segments.InsertColumn(0, {"Name", 130, compat::kColumnLeft, 0});
  segments.InsertColumn(1, {"Free Space", 75, compat::kColumnRight, 1});
  KernelId id;
  // Both calls pass the segment through `id`, and a result of 0 ends the enumeration, so a device
  // without segments leaves the list empty.
  for (int32_t more = device_.FirstMemorySegment(id); more != 0; more = device_.NextMemorySegment(id)) {
    LottrelSegment segment;
    segment.id = id;
    // Row number and index in segments_ are the same; OnNotify, the row images and the assignment
    // all depend on this.
    const int row = static_cast<int>(segments_.size());
    // The segment is made the selected one before its free space is asked for. The last segment
    // listed stays selected after the loop.
    device_.SelectMemorySegment(id);
    segment.freeKb = device_.GetSegmentFree(id);
    segment.availableKb = segment.freeKb;
    compat::ListItem item;
    item.texts = {device_.GetMemorySegmentName(id), Megabytes(segment.freeKb)};
    // Track rows use the same formula with their assigned segment, so a track shows the image of
    // the segment it goes to.
    item.image = 6 + row;
    item.state = compat::kItemChecked;
    segments.InsertItem(row, item);
    segments_.push_back(segment);
  }
  compat::ListViewModel& tracks = *ListView(kLottrelTrackList);
  tracks.InsertColumn(0, {"Name", 275, compat::kColumnLeft, 1});
  tracks.InsertColumn(1, {"#", 30, compat::kColumnRight, 0});
  tracks.InsertColumn(2, {"Size", 65, compat::kColumnRight, 2});
  // Until this is set, RefreshTrackList does not complain about missing segments.
  started_ = true;
  return true;
}

// Rebuilds everything derived from tracks_: sizes, assignment, free space, rows and summary. It
// can shorten tracks_ itself, so callers must not hold on to old indices. With `notFitMessage`
// false, files that find no room are removed without a word.
void LottrelDialog::RefreshTrackList(bool notFitMessage) {
  // Sizes of the listed files; a file that cannot be read is taken off the list.
  std::vector<int64_t> sizes;
  std::vector<std::string> readable;
  std::string unreadable;
  for (std::string& path : tracks_) {
    struct stat st {};
    std::ifstream probe(path, std::ios::binary);
    // Opening alone is not enough, since a directory can sometimes be opened too; only a regular
    // file that can be read stays.
    if (!probe || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      unreadable += "\n" + path;
      continue;
    }
    // sizes and readable grow together, so an index means the same file in both.
    sizes.push_back(KilobytesOf(static_cast<uint64_t>(st.st_size)));
    readable.push_back(std::move(path));
  }
  // The readable paths were moved out of tracks_, which is replaced here before anything reads it
  // again.
  tracks_ = std::move(readable);
  if (!unreadable.empty()) Inform("These files could not be opened and were removed from the list:" + unreadable);
  int notFit = 0;
  if (segments_.empty()) {
    if (started_) Inform("There are no available memory segments.  Are you sure your device is connected?");
    // Without segments nothing can be assigned, so the three parallel arrays are emptied together.
    tracks_.clear();
    sizes.clear();
    assignment_.clear();
  } else {
    // Cuts tracks_ and sizes to the files that fit. The others are gone from the list for good;
    // freeing space or checking another segment later does not bring them back.
    notFit = FitTracks(tracks_, sizes, segments_, assignment_);
  }
  compat::ListViewModel& segmentList = *ListView(kLottrelSegmentList);
  for (std::size_t s = 0; s < segments_.size(); ++s) {
    // Shows the space left after the fit, not the segment's free space as read from the device; an
    // unchecked segment shows 0.00 MB.
    segmentList.SetItemText(static_cast<int>(s), 1, Megabytes(segments_[s].availableKb));
  }
  compat::ListViewModel& list = *ListView(kLottrelTrackList);
  list.DeleteAllItems();
  int64_t total = 0;
  int run = 0;
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    // Numbers the tracks within their segment, starting again at 1 when the segment changes:
    // assignments 0, 0, 1, 1, 1 give 1, 2, 1, 2, 3.
    run = i > 0 && assignment_[i] == assignment_[i - 1] ? run + 1 : 1;
    compat::ListItem item;
    char size[64];
    std::snprintf(size, sizeof size, "%0.2f MB", static_cast<double>(sizes[i]) / 1024.0);
    item.texts = {FileNameOf(tracks_[i]), std::to_string(run), size};
    item.image = 6 + assignment_[i];
    list.InsertItem(static_cast<int>(i), item);
    total += sizes[i];
  }
  char summary[96];
  std::snprintf(summary, sizeof summary, "%d track%s.  %0.2f MB.", static_cast<int>(tracks_.size()),
                tracks_.size() == 1 ? "" : "s", static_cast<double>(total) / 1024.0);
  SetItemText(kLottrelSummary, summary);
  // Reported last, so the lists behind the message already show the result.
  if (notFit > 0 && notFitMessage) Inform(std::to_string(notFit) + " files would not fit.");
}

// Expands the paths into single files and appends them in that order. assignment_ is out of step
// with tracks_ afterwards, so the caller has to refresh the list.
void LottrelDialog::AppendExpanded(const std::vector<std::string>& paths, bool sorted) {
  if (paths.empty()) return;
  TempFile noLog({});
  TempFile noList({});
  PlaylistSourceMap groups;
  std::vector<std::string> added;
  // The log, the list and the groups are required by the call, but nothing here reads them; only
  // `added` is used.
  BuildTransferFileList(noLog, noList, paths, added, groups, sorted, false);
  for (std::string& path : added) tracks_.push_back(std::move(path));
}

void LottrelDialog::SetFolder(const char* title, const char* setting, int staticId) {
  const std::optional<std::string> folder = compat::CurrentUiServices()->PickFolder(title, RegistryText(setting), GetMessageOwnerWnd());
  // Cancelling keeps the stored folder and its label.
  if (!folder) return;
  // Stored at once, because PickTracks and LoadPlaylist read the folder from the settings and not
  // from the label.
  WriteRegistryString(setting, *folder);
  SetItemText(staticId, *folder);
}

void LottrelDialog::PickTracks() {
  const std::string folder = RegistryText("Lrl_RandomPath");
  if (folder.empty()) {
    Inform("You have not yet set a folder for random selection.");
    return;
  }
  TempFile noLog({});
  TempFile noList({});
  PlaylistSourceMap groups;
  std::vector<std::string> candidates;
  BuildTransferFileList(noLog, noList, {folder}, candidates, groups, true, true);
  Random15 random(seed_());
  // Picks are appended to what is already listed, so a second click adds more tracks and does not
  // replace the first ones.
  for (std::string& path : PickRandomTracks(candidates, random)) tracks_.push_back(std::move(path));
  // Picks that exceed the remaining space are cut without a message.
  RefreshTrackList(false);
}

void LottrelDialog::LoadPlaylist() {
  const std::string folder = RegistryText("Lrl_PlaylistPath");
  if (folder.empty()) {
    Inform("You have not yet set a folder for your playlists.");
    return;
  }
  const std::optional<std::string> file =
      compat::CurrentUiServices()->PickFile(false, "Select a Playlist...", kPlaylistFilter, folder, GetMessageOwnerWnd());
  if (!file) return;
  // The entries are requested unsorted, unlike dropped files.
  AppendExpanded({*file}, false);
  RefreshTrackList(true);
}

void LottrelDialog::SaveAsPlaylist() {
  const std::optional<std::string> file = compat::CurrentUiServices()->PickFile(
      true, "Save as Playlist...", kPlaylistFilter, RegistryText("Lrl_PlaylistPath"), GetMessageOwnerWnd());
  if (!file) return;
  const std::string text = FormatM3u(tracks_);
  // Binary mode keeps the CR LF line ends from FormatM3u unchanged; an existing file is
  // overwritten.
  std::ofstream out(*file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so the check below also catches an error that appears only then,
  // such as a full disk.
  out.close();
  if (!out) Inform("Could not save the playlist " + *file + ".");
}

// Hands the files over one segment at a time, in list order within each segment. The list itself
// is left as it is.
void LottrelDialog::TransferToDevice() {
  for (std::size_t s = 0; s < segments_.size(); ++s) {
    std::vector<std::string> files;
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
      // Needs assignment_ to be as long as tracks_, which holds after each RefreshTrackList.
      if (assignment_[i] == static_cast<int>(s)) files.push_back(tracks_[i]);
    }
    // A segment that gets no files is neither selected nor handed over.
    if (files.empty()) continue;
    try {
      device_.SelectMemorySegment(segments_[s].id);
    } catch (const std::exception&) {
      Inform("Could not select the memory segment.");
      // The remaining segments are skipped, but those before this one have already been handed
      // off.
      return;
    }
    HandOffToLauncher(segments_[s].id, files);
  }
}

void LottrelDialog::OnCommand(int id, int code) {
  if (code != compat::kBnClicked) {
    compat::Dialog::OnCommand(id, code);
    return;
  }
  switch (id) {
    case kLottrelSetRandomFolder:
      SetFolder("Select a directory from which to pick randomly:", "Lrl_RandomPath", kLottrelRandomFolder);
      return;
    case kLottrelPickTracks: PickTracks(); return;
    case kLottrelSetPlaylistFolder:
      SetFolder("Select the directory where you store your playlists:", "Lrl_PlaylistPath", kLottrelPlaylistFolder);
      return;
    case kLottrelLoadPlaylist: LoadPlaylist(); return;
    case kLottrelClear:
      tracks_.clear();
      RefreshTrackList(false);
      return;
    case kLottrelSort: {
      CSortableStringArray sorted(tracks_.begin(), tracks_.end());
      sorted.Sort(CompareStringsNoCase);
      tracks_.assign(sorted.begin(), sorted.end());
      // Files are fitted in list order, so a new order can change the assignment and even which
      // files fit.
      RefreshTrackList(false);
      return;
    }
    case kLottrelShuffle: {
      CSortableStringArray shuffled(tracks_.begin(), tracks_.end());
      // A fresh seed is drawn per click; the same seed on the same list gives the same order.
      shuffled.Shuffle(seed_());
      tracks_.assign(shuffled.begin(), shuffled.end());
      RefreshTrackList(false);
      return;
    }
    case kLottrelSavePlaylist: SaveAsPlaylist(); return;
    case kLottrelHelp: {
      std::string url;
      // The general help address is used when the dialog's own setting is missing or empty.
      if (ReadRegistryString("URL_HelpLrl", url) == 0 || url.empty()) ReadRegistryString("URL_Help", url);
      ShellOpenDocument(url);
      return;
    }
    case kLottrelTransfer: TransferToDevice(); return;
    default: compat::Dialog::OnCommand(id, code);
  }
}

int LottrelDialog::OnNotify(int id, const compat::NotifyInfo& info) {
  if (id == kLottrelSegmentList && info.code == compat::kLvnItemChanged && (info.changed & 8) != 0) {
    const compat::ListViewModel& list = *ListView(kLottrelSegmentList);
    if (info.item >= 0 && info.item < static_cast<int>(segments_.size())) {
      // The stored flag is taken from the check box before the refresh, because FitTracks looks
      // only at the segment's flag.
      segments_[static_cast<std::size_t>(info.item)].checked = list.Checked(info.item);
    }
    RefreshTrackList(true);
    return 0;
  }
  if (id != kLottrelTrackList) return 0;
  compat::ListViewModel& list = *ListView(kLottrelTrackList);
  if (info.code == compat::kLvnKeyDown && info.key == compat::kVkDelete) {
    std::vector<int> selected = list.SelectedItems();
    // Highest row first, so that erasing one does not shift those still to go: with rows 2 and 5
    // selected, 5 is erased before 2.
    std::sort(selected.rbegin(), selected.rend());
    for (int row : selected) {
      if (row >= 0 && row < static_cast<int>(tracks_.size())) tracks_.erase(tracks_.begin() + row);
    }
    RefreshTrackList(false);
  } else if (info.code == compat::kLvnBeginDrag) {
    if (list.SelectedItems().size() > 1) {
      Inform("You can only reorder one track at a time.");
      return 0;
    }
    // Starts the drag that OnMouseMove and OnLButtonUp carry on; a source of -1 means that no drag
    // is running.
    dragSource_ = info.item;
    dropTarget_ = -1;
  }
  return 0;
}

void LottrelDialog::OnMouseMove(int, int y) {
  if (dragSource_ < 0) return;
  compat::ListViewModel& list = *ListView(kLottrelTrackList);
  // The old target loses its highlight before the new one is looked up, so at most one row is
  // marked.
  if (dropTarget_ >= 0) list.SetItemState(dropTarget_, 0, compat::kItemDropHilited);
  // Only the height of the mouse matters, as a fixed x is tested; a negative result means that
  // there is no row at that height.
  dropTarget_ = list.HitTest(50, y);
  if (dropTarget_ >= 0) list.SetItemState(dropTarget_, compat::kItemDropHilited, compat::kItemDropHilited);
}

void LottrelDialog::OnLButtonUp(int, int) {
  if (dragSource_ < 0) return;
  // Both drag fields are reset before any message or refresh, so each way out of this method
  // leaves the drag ended.
  const int source = std::exchange(dragSource_, -1);
  const int target = std::exchange(dropTarget_, -1);
  compat::ListViewModel& list = *ListView(kLottrelTrackList);
  if (target >= 0) list.SetItemState(target, 0, compat::kItemDropHilited);
  // The track is inserted before the target row, so dropping row 2 on row 3 would leave the order
  // as it is, just like dropping it on itself.
  if (target == source || target == source + 1) {
    Inform("Item was not moved.");
    return;
  }
  // A drop outside the rows has the target -1, which MoveTrack refuses, and the list stays
  // unchanged.
  if (MoveTrack(tracks_, source, target)) RefreshTrackList(false);
}

void LottrelDialog::OnDropFiles(const std::vector<std::string>& paths) {
  // Dropped paths are expanded in sorted order and added after the existing tracks.
  AppendExpanded(paths, true);
  RefreshTrackList(true);
}

void RunLottrelDialog(compat::Hwnd parent) {
  LottrelDialog dialog(parent);
  dialog.DoModal();
}
