// The shell view's texts: display data of the rows, the status bar's summaries and the now-playing
// text; and the order of the rows.
#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>

#include "compat/shell/strret.h"
#include "core/util/explorer_refresh.h"
#include "core/util/settings.h"
#include "core/util/utf8.h"
#include "explorer/session/namespace_device.h"
#include "explorer/session/process_state.h"
#include "explorer/shell/namespace/shell_folder.h"
#include "explorer/shell/view/item_texts.h"
#include "explorer/shell/view/shell_view.h"

namespace {

// The list keeps each row's data as an integer that is really a pointer. The cast copies nothing,
// so the result lives no longer than the row's own data.
const compat::ItemIdList* RowList(std::intptr_t data) { return reinterpret_cast<const compat::ItemIdList*>(data); }

// The longest summary text in bytes (a buffer of 260 with its terminator).
constexpr std::size_t kSummaryBytes = 259;

// Empty text counts as no number, and so does any text with a sign, a space or a colon, so "3:45"
// is compared as text.
bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Compares two texts of decimal digits as unsigned numbers of any length.
int CompareDigits(const std::string& a, const std::string& b) {
  // Without leading zeros the longer text is the larger number: "0120" against "99" becomes "120"
  // against "99" and gives 1. A text of zeros only finds no other digit, is cut to the empty text
  // and so ranks below every other number.
  const std::string x = a.substr(std::min(a.find_first_not_of('0'), a.size()));
  const std::string y = b.substr(std::min(b.find_first_not_of('0'), b.size()));
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  // Both texts have the same length here, so their byte order is also their numeric order.
  const int order = x.compare(y);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int SignOf(int64_t value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// The time stamp a row shows under "Added" or "Modified": a data file's and a data folder's own, else
// the track's.
uint32_t RowTime(const CPidlLast& row, bool added) {
  // Only "Modified" has these special cases. Under "Added" a data file or folder also goes on to
  // the track's DateAdded.
  if (!added && row.Kind() == ItemKind::DataFile) return static_cast<uint32_t>(row.Number(4));
  if (!added && row.Kind() == ItemKind::DataFolder) return static_cast<uint32_t>(row.Number(2));
  const _AUDIODATA track = row.Track();
  return static_cast<uint32_t>(added ? track.DateAdded : track.DateModified);
}

// The totals are summed in 64 bits. One too large for the summary functions stops at the 32-bit
// limit instead of wrapping to a negative number.
int32_t Clamp32(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

}  // namespace

// Without a column set, or for a column without an id, the text is the folder's own name for the
// item, and a failure there gives an empty text. A malformed item makes CPidlLast throw, which the
// callers have to catch.
std::string CShellView::RowText(const compat::ItemIdList* item, int listColumn) {
  const int id = columns_ ? columns_->ColumnIdAt(listColumn) : 0;
  if (!columns_ || id == 0) {
    if (owner_ == nullptr) return {};
    compat::StrRet name;
    if (owner_->GetDisplayNameOf(item, compat::kShgdnInFolder, &name) != compat::kSOk) return {};
    if (name.Type != compat::kStrRetWide) return {};
    return utf8::FromUtf16(compat::TakeWideStrRet(owner_->Allocator().Malloc(), name));
  }
  return ItemColumnText(CPidlLast(item), id, folder_ == nullptr, columns_->Set().HasFlags);
}

void CShellView::OnGetDispInfo(compat::ListDispInfo& info) {
  // Held until the method returns, so the icon and the text of a row are made under one hold. The
  // lock is recursive, so code called from here on the same thread may take it again.
  std::lock_guard<std::recursive_mutex> hold(theViewLock);
  const compat::ItemIdList* item = RowList(info.data);
  // This flag makes the list store the answer and not ask again. It is set before the row is
  // checked, so a malformed row is stored as blank too; only a failure while making the text takes
  // it back.
  info.mask |= compat::kLvifDiSetItem;
  try {
    // Built only for its check: the constructor throws for a malformed row, before the item is
    // handed to the folder.
    CPidlLast row(item);
  } catch (const CPidlException&) {
    return;  // no text, no icon
  }
  if (info.subItem == 0 && (info.mask & compat::kLvifImage) != 0 && owner_ != nullptr) {
    void* object = nullptr;
    if (owner_->GetUIObjectOf(window_, 1, &item, compat::kIidIExtractIconA, nullptr, &object) == compat::kSOk) {
      auto* icon = static_cast<compat::IExtractIconA*>(object);
      char location[260] = {};
      // Only the index is used, not the location text. The row's image changes only if the call
      // succeeds, and the icon object is released either way.
      int32_t index = -1;
      uint32_t flags = 0;
      if (icon->GetIconLocation(compat::kGilForShell, location, sizeof location, &index, &flags) >= 0) info.image = index;
      icon->Release();
    }
  }
  if ((info.mask & compat::kLvifText) != 0) {
    try {
      info.text = RowText(item, info.subItem);
      // textMax includes the terminator, so a text of exactly that size is already too long. With
      // textMax 260, a text of 300 bytes is cut to at most 259, at a point chosen by
      // utf8::CutPoint.
      if (info.textMax > 0 && info.text.size() >= info.textMax) {
        info.text.resize(utf8::CutPoint(info.text, info.textMax - 1));
      }
    } catch (const std::exception&) {
      // The device failed: no text now; the list asks again when it next shows the row.
      info.text.clear();
      info.mask &= ~compat::kLvifDiSetItem;
    }
  }
}

void CShellView::UpdateStatusText() {
  ItemKind kind = ItemKind::Root;
  int32_t subKind = 0;
  if (!FolderKind(kind, subKind)) return;
  const compat::ListViewModel* model = list_ ? &list_->Model() : nullptr;
  const int32_t rows = model != nullptr ? model->ItemCount() : 0;
  if (kind == ItemKind::TrackListFolder && subKind == 3) {
    // The count comes from the shared search results, not from the rows in the list.
    const auto matches = static_cast<int32_t>(theSearchResults.size());
    SetStatusText(0, std::to_string(matches) + " match" + (matches == 1 ? "" : "es") + ".");
    // A text of one NUL byte marks "nothing read". If the query still equals it after the read,
    // part 1 keeps its text, whereas a stored empty query differs from it and clears the part.
    const std::string unread(1, '\0');
    std::string query = unread;
    ReadRegistryString("SQL_LastSearchQuery", query);
    if (query != unread) SetStatusText(1, query.substr(0, utf8::CutPoint(query, kSummaryBytes)));
    return;
  }
  if (kind == ItemKind::SegmentFolder || kind == ItemKind::PlaylistFolder || kind == ItemKind::DataFolder ||
      kind == ItemKind::TrackListFolder) {
    try {
      KernelDevice& device = NamespaceDevice();
      const KernelId folderId = CPidlLast(folder_).Id();
      KernelId dataRoot;
      device.GetDataRoot(dataRoot);
      // The device's total free space is the default; only the segment case below replaces it with
      // the segment's own.
      int32_t free = device.GetTotalFree();
      std::string text;
      // The cases go from ready-made totals to the costly one. A segment, a folder whose id starts
      // with 1 and the data root get their used size from the device; other folders add up their
      // rows.
      if (kind == ItemKind::SegmentFolder && device.Flag3170() == 0) {
        const int32_t used = device.GetSegmentUsed(folderId);
        free = device.GetSegmentFree(folderId);
        text = FilesSummaryText(rows, used, free);
      } else if (folderId.Id[0] == 1) {
        text = FilesSummaryText(rows, device.GetTracksSize(), free);
      } else if (kind == ItemKind::DataFolder && folderId == dataRoot) {
        text = FilesSummaryText(rows, device.GetDataFilesSize(), free);
      } else {
        int64_t kilobytes = 0;
        int64_t seconds = 0;
        for (int row = 0; model != nullptr && row < rows; ++row) {
          try {
            const CPidlLast item(RowList(model->ItemData(row)));
            // Each row is rounded down to whole kilobytes before it is added, so two rows of 2047
            // bytes count as 2 KB, not 3.
            kilobytes += item.Number(3) / 1024;
            seconds += item.Track().Length;
          } catch (const CPidlException&) {
            // A malformed row adds nothing to the totals.
          }
        }
        text = kind == ItemKind::DataFolder ? FilesSummaryText(rows, Clamp32(kilobytes), free)
                                            : FilesLengthSummaryText(rows, Clamp32(kilobytes), Clamp32(seconds), free);
      }
      SetStatusText(0, text.substr(0, utf8::CutPoint(text, kSummaryBytes)));
    } catch (const std::exception&) {
      // The device failed: nothing is written.
    }
    return;
  }
  // Other kinds of folder show just the row count, "1 item." or "0 items.", and part 1 is emptied.
  SetStatusText(0, std::to_string(rows) + " item" + (rows == 1 ? "" : "s") + ".");
  SetStatusText(1, "");
}

// The menu states are updated first, for every folder, even where no summary follows. With nothing
// selected, the summary of the whole folder is shown instead.
void CShellView::UpdateSelectionStatus() {
  UpdateMenuStates();
  ItemKind kind = ItemKind::Root;
  int32_t subKind = 0;
  if (!FolderKind(kind, subKind) || !list_) return;
  if (kind != ItemKind::SegmentFolder && kind != ItemKind::TrackListFolder && kind != ItemKind::PlaylistFolder &&
      kind != ItemKind::DataFolder) {
    return;
  }
  const compat::ListViewModel& model = list_->Model();
  const std::vector<int> selected = model.SelectedItems();
  if (selected.empty()) {
    UpdateStatusText();
    return;
  }
  int64_t kilobytes = 0;
  int64_t seconds = 0;
  std::string name;
  for (int row : selected) {
    try {
      const CPidlLast item(RowList(model.ItemData(row)));
      kilobytes += item.Number(3) / 1024;
      seconds += item.Track().Length;
      // Each readable row overwrites the name, so the last one selected is shown. It goes to part
      // 2, which OnNowPlaying also writes, so whichever runs later is seen.
      name = item.GetName();
    } catch (const CPidlException&) {
      // A malformed row adds nothing to the totals.
    }
  }
  const auto count = static_cast<int32_t>(selected.size());
  const std::string text = kind == ItemKind::DataFolder
                               ? SelectionSummaryText(count, Clamp32(kilobytes))
                               : SelectionLengthSummaryText(count, Clamp32(kilobytes), Clamp32(seconds));
  SetStatusText(0, text);
  SetStatusText(2, name);
}

int32_t CShellView::OnNowPlaying(uint32_t trackWord, int32_t position) {
  const auto word = static_cast<int32_t>(trackWord);
  bool newTrack = false;
  {
    // The lock covers only the shared fields and is released before the device is read and the
    // views are refreshed, so nobody waits on it for the device.
    std::lock_guard<std::mutex> hold(theNowPlaying.Lock);
    theNowPlaying.Position = position;
    if (word != theNowPlaying.TrackWord) {
      theNowPlaying.TrackWord = word;
      // On a change of track the position received is dropped: a new track word with position 42
      // shows 0, and the next message with the same word shows its own position.
      theNowPlaying.Position = 0;
      newTrack = true;
    }
  }
  if (newTrack) {
    std::string title;
    int32_t length = 0;
    try {
      title = NamespaceDevice().GetTrackTitle(KernelId(word));
      length = NamespaceDevice().GetTrackLength(KernelId(word));
    } catch (const std::exception&) {
      // A failure to read the length also ends here, so the title is replaced even if it was read,
      // and the length stays 0.
      title = "Could not read name of current track.";
    }
    {
      std::lock_guard<std::mutex> hold(theNowPlaying.Lock);
      theNowPlaying.Title = title;
      theNowPlaying.Length = length;
    }
    RefreshExplorerViews();
  }
  std::string text;
  {
    std::lock_guard<std::mutex> hold(theNowPlaying.Lock);
    // Position, length and title are read under one hold, so that they belong together. The text
    // is a copy and can be shown after the release.
    text = NowPlayingText(theNowPlaying.Position, theNowPlaying.Length, theNowPlaying.Title);
  }
  SetStatusText(2, text);
  return 0;
}

void CShellView::SortList() {
  if (!list_) return;
  sort_folder_order_.reset();
  sort_header_.reset();
  // Tells CompareListItems to keep what it finds for the length of this sort. It must be cleared
  // even after a failed comparison, which is why exceptions are caught here and not passed on.
  sorting_ = true;
  try {
    list_->Model().SortItems([this](std::intptr_t a, std::intptr_t b) { return CompareListItems(a, b); });
  } catch (const std::exception&) {
    // A failed comparison leaves the order as it was.
  }
  sorting_ = false;
  // The kept texts and line flags are keyed by row pointers, which mean nothing once rows are
  // replaced, so they must not outlive the sort.
  for (auto& texts : sort_texts_) texts.clear();
  sort_line_rows_.clear();
  sort_folder_order_.reset();
  sort_header_.reset();
}

// True where sorting by a column must not disturb the folder's own order. Data, note and contact
// folders keep it only while the first column is the sort column; without a folder kind the answer
// is false.
bool CShellView::FolderOrdersRows() {
  ItemKind kind = ItemKind::Root;
  int32_t subKind = 0;
  if (!FolderKind(kind, subKind)) return false;
  switch (kind) {
    case ItemKind::SegmentFolder:
    case ItemKind::FmTunerFolder:
    case ItemKind::PlaylistFolder:
    case ItemKind::DeviceInfoFolder:
    case ItemKind::UtilitiesFolder:
      return true;
    case ItemKind::DataFolder:
    case ItemKind::DataFile:
    case ItemKind::NotesFolder:
    case ItemKind::Note:
    case ItemKind::ContactsFolder:
    case ItemKind::Contact:
      return sort_column_ == 0;
    case ItemKind::TrackListFolder:
      return subKind == 4 || subKind == 6;
    default:
      return false;
  }
}

// Message, help and action lines (and unreadable rows) keep the folder's order.
bool CShellView::IsLineRow(const compat::ItemIdList* row) {
  try {
    const ItemKind rowKind = CPidlLast(row).Kind();
    return rowKind == ItemKind::MessageLine || rowKind == ItemKind::MessageTitle || rowKind == ItemKind::HelpLink ||
           rowKind == ItemKind::ActionLine;
  } catch (const CPidlException&) {
    return true;
  }
}

// Returns a negative number when the first row comes first. The rules apply in a fixed order:
// pinned rows, folder order, whole numbers, columns with a special meaning, then text with the
// name as tie-breaker.
int CShellView::CompareListItems(std::intptr_t first, std::intptr_t second) {
  const compat::ItemIdList* a = RowList(first);
  const compat::ItemIdList* b = RowList(second);
  // What depends on the folder alone is found once per sort.
  if (!sorting_ || !sort_folder_order_) sort_folder_order_ = FolderOrdersRows();
  bool folderOrder = *sort_folder_order_;
  for (const compat::ItemIdList* row : {a, b}) {
    // A sort compares the same row many times, so its kind is looked up once and kept. Outside a
    // sort nothing is kept.
    if (sorting_) {
      auto it = sort_line_rows_.find(row);
      if (it == sort_line_rows_.end()) it = sort_line_rows_.emplace(row, IsLineRow(row)).first;
      folderOrder = folderOrder || it->second;
    } else {
      folderOrder = folderOrder || IsLineRow(row);
    }
  }
  // A text source set in target_ takes precedence over RowText. A text that can't be made counts
  // as empty, so one unreadable row doesn't end the sort.
  auto made = [&](const compat::ItemIdList* row, int column) {
    try {
      std::string t = target_.text ? target_.text(row, column) : RowText(row, column);
      return t.substr(0, utf8::CutPoint(t, 255));
    } catch (const std::exception&) {
      return std::string();
    }
  };
  // The text of a row's column: while sorting the one kept for the sort, else made into `own`.
  auto text = [&](const compat::ItemIdList* row, int column, std::string& own) -> const std::string& {
    // Outside a sort the result refers to the caller's own string, which must therefore outlive
    // it.
    if (!sorting_) return own = made(row, column);
    // Slot 0 holds the sort column and slot 1 the name column used for ties. If the sort column is
    // the name column, both uses share slot 0.
    auto& texts = sort_texts_[column == sort_column_ ? 0 : 1];
    auto it = texts.find(row);
    // The first row's text is still referred to while the second one is inserted, so the map must
    // be of a kind whose elements stay in place on insertion.
    if (it == texts.end()) it = texts.emplace(row, made(row, column)).first;
    return it->second;
  };
  std::string ownA, ownB;
  const std::string& ta = text(a, sort_column_, ownA);
  const std::string& tb = text(b, sort_column_, ownB);
  // These rows stay on top in both directions, because the sort direction is not applied. The
  // first pattern is tested on both rows before the second, so "[ All: " comes above "[ Playlist
  // Index ]".
  for (const char* top : {"[ All: ", "[ Playlist Index ]"}) {
    if (ta.find(top) != std::string::npos) return -1;
    if (tb.find(top) != std::string::npos) return 1;
  }
  // The direction is not applied here either, so a click on a header cannot reverse the folder's
  // order.
  if (folderOrder) return owner_ != nullptr ? owner_->CompareIDs(99, a, b) : 0;
  // As numbers 9 comes before 10; as texts it would come after. Equal numbers return 0 without a
  // look at the names.
  if (AllDigits(ta) && AllDigits(tb)) return CompareDigits(ta, tb) * sort_direction_;
  if (!sorting_ || !sort_header_) {
    sort_header_ = target_.heading ? target_.heading(sort_column_)
                   : columns_       ? columns_->HeaderText(columns_->ColumnIdAt(sort_column_))
                                    : std::string();
  }
  const std::string& header = *sort_header_;
  // Dates are compared by their time stamps, since their display text need not sort by time. The
  // match is on the exact heading, so a changed heading would drop to the text comparison.
  if (header == "Added" || header == "Modified") {
    try {
      const bool added = header == "Added";
      const uint32_t x = RowTime(CPidlLast(a), added);
      const uint32_t y = RowTime(CPidlLast(b), added);
      return (x > y ? 1 : (x < y ? -1 : 0)) * sort_direction_;
    } catch (const CPidlException&) {
      // Compared as texts below.
    }
  } else if ((header == "Length" || header == "Size" || header == "Bitrate") && ta.size() != tb.size()) {
    // The longer text is the larger value, so "10:00" ranks above "9:59". Texts of equal length go
    // on to the text comparison.
    return (ta.size() > tb.size() ? 1 : -1) * sort_direction_;
  }
  int order = SignOf(utf8::CompareNoCase(ta, tb));
  if (order == 0) {
    std::string nameA, nameB;
    order = SignOf(utf8::CompareNoCase(text(a, 0, nameA), text(b, 0, nameB)));
  }
  return order * sort_direction_;
}
