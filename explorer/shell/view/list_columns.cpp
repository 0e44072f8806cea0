/*
 * Turns a folder into the columns of its list view. A constant table of column sets is built once;
 * ChooseSet picks one by folder kind, sub-kind, edition and device answers, and Init loads its
 * defaults, lays the stored layout over them and builds the list. Three arrays indexed by column
 * id hold the layout, while map_ leads from a list index back to the id. Resizing and dragging
 * happen in the list itself, so the capture methods must copy them into the arrays before a
 * rebuild or a save. Init has to come first, since set_ is null until then.
 */
#include "explorer/shell/view/list_columns.h"

#include <algorithm>
#include <exception>
#include <map>
#include <utility>

#include "core/util/edition.h"
#include "core/util/settings.h"
#include "explorer/common/item_record.h"
#include "explorer/session/namespace_device.h"
#include "explorer/shell/view/view_resources.h"

namespace {

constexpr int L = compat::kColumnLeft;
constexpr int R = compat::kColumnRight;

// One row of the track sets: header, width, alignment, position and the flag of sets A to E
// (2: the set does not have the column).
struct TrackColumn {
  const char* Header;
  int Width;
  int Align;
  int Position;
  int Flags[5];
};
// Marks a column the set lacks, not one that is merely hidden. TrackSet stops at the first such
// row, so absent rows must stay at the end of the table; rows behind them would drop out too.
constexpr int kAbsent = 2;
// The row number is the column id, which also indexes the stored arrays, so inserting or moving a
// row would apply saved layouts to the wrong columns. Display order comes from Position: Type has
// id 5 and Size id 6, yet Size at position 5 shows ahead of Type at position 6.
constexpr TrackColumn kTrackColumns[] = {
    {"Name", 400, L, 0, {1, 1, 1, 1, 1}},
    {"Artist", 125, L, 1, {0, 0, 0, 0, 0}},
    {"Album", 125, L, 2, {0, 0, 0, 0, 0}},
    {"#", 25, R, 3, {0, 0, 0, 0, 0}},
    {"Title", 175, L, 4, {0, 0, 0, 0, 0}},
    {"Type", 40, L, 6, {1, 1, 1, 1, 1}},
    {"Size", 70, R, 5, {1, 1, 1, 1, 1}},
    {"Length", 50, R, 7, {1, 1, 1, 1, 1}},
    {"Bitrate", 60, R, 8, {1, 1, 1, 1, 1}},
    {"Samplerate", 70, R, 9, {-1, 0, 0, 0, 0}},
    {"Year", 40, R, 10, {1, 1, 1, 1, 1}},
    {"Genre", 75, L, 11, {1, 1, 1, 1, 1}},
    {"Composer", 100, L, 12, {-1, 1, 1, 1, 0}},
    {"BPM", 35, R, 13, {-1, 1, 1, 1, 0}},
    {"Rating", 50, R, 14, {-1, 1, 1, 1, 1}},
    {"Play Count", 70, R, 15, {-1, 1, -1, -1, -1}},
    {"Last Played", 125, R, 16, {-1, 1, -1, -1, -1}},
    {"Comment", 200, L, 17, {1, 1, 1, 1, 1}},
    {"Added", 125, R, 18, {-1, 1, -1, -1, -1}},
    {"Modified", 125, R, 19, {-1, 1, -1, -1, -1}},
    {"In Playlists", 65, R, 20, {kAbsent, kAbsent, -1, -1, -1}},
    {"id", 75, R, 21, {kAbsent, kAbsent, -1, -1, -1}},
    {"File Path", 500, L, 22, {kAbsent, kAbsent, 1, 1, 1}},
};

// `which` selects the flag and must be 0 to 4. Sets A and B end after Modified with 20 columns; C,
// D and E get all 23.
ColumnSetDef TrackSet(const char* name, int which) {
  ColumnSetDef set{name, {}, true};
  for (const TrackColumn& c : kTrackColumns) {
    if (c.Flags[which] == kAbsent) break;
    set.Columns.push_back({c.Header, c.Width, c.Align, c.Position, c.Flags[which]});
  }
  return set;
}

// A set without flags whose default positions are the ids.
ColumnSetDef PlainSet(const char* name, std::vector<ColumnDef> columns) {
  // Only negative positions are replaced. In "Segment", Name (id 0) keeps position 1 and # (id 1)
  // keeps 0, so # shows first, while Size (id 2) gets 2.
  for (std::size_t id = 0; id < columns.size(); ++id) {
    if (columns[id].Position < 0) columns[id].Position = static_cast<int>(id);
  }
  return {name, std::move(columns), false};
}

const std::map<std::string, ColumnSetDef>& Sets() {
  // Built on first use and constant afterwards, so each ListColumnSet can keep a plain pointer to
  // an element.
  static const std::map<std::string, ColumnSetDef> sets = [] {
    std::map<std::string, ColumnSetDef> m;
    auto add = [&](ColumnSetDef set) { m.emplace(set.Name, std::move(set)); };
    add(PlainSet("Default", {{"Name", 360, L, -1, 1}}));
    add(PlainSet("Root", {{"Name", 175, L, -1, 1},
                          {"Count", 60, R, -1, 1},
                          {"Used Space", 75, R, -1, 1},
                          {"Free Space", 75, R, -1, 1},
                          {"Total Space", 75, R, -1, 1}}));
    add(PlainSet("Segment basic", {{"Name", 360, L, 1, 1}, {"#", 30, R, 0, 1}, {"Size", 80, R, -1, 1}}));
    add(PlainSet("Segment", {{"Name", 360, L, 1, 1},
                             {"#", 30, R, 0, 1},
                             {"Size", 80, R, -1, 1},
                             {"Length", 60, R, -1, 1},
                             {"Bitrate", 70, R, -1, 1}}));
    add(PlainSet("Segment family 8", {{"Full Name (based on tags)", 350, L, 1, 1},
                                      {"#", 30, R, 0, 1},
                                      {"Size", 80, R, -1, 1},
                                      {"Length", 60, R, -1, 1},
                                      {"Bitrate", 70, R, -1, 1},
                                      {"Name as displayed on DeRu ZA", 250, L, -1, 1}}));
    add(PlainSet("FM presets", {{"Frequency", 100, L, 1, 1}, {"#", 30, R, 0, 1}}));
    add(PlainSet("Queue", {{"Name", 360, L, 1, 1}, {"#", 40, R, 0, 1}, {"Status", 100, R, -1, 1}, {"Length", 60, R, -1, 1}}));
    add(PlainSet("Playlist index", {{"Name", 450, L, -1, 1}, {"Count", 80, R, -1, 1}, {"Playlists", 500, L, -1, 1}}));
    add(PlainSet("Category", {{"Name", 200, L, -1, 1}, {"Contains", 60, R, -1, 1}}));
    add(PlainSet("Playlist", {{"Name", 500, L, 1, 1},
                              {"#", 40, R, 0, 1},
                              {"Type", 40, L, -1, 1},
                              {"Size", 70, R, -1, 1},
                              {"Length", 60, R, -1, 1},
                              {"Bitrate", 60, R, -1, 1},
                              {"Genre", 100, L, -1, 1},
                              {"Year", 40, R, -1, 1},
                              {"Comment", 200, L, -1, 1}}));
    add(PlainSet("Device information", {{"Device Property", 200, L, -1, 1}, {"Value", 250, L, -1, 1}}));
    add(PlainSet("Data files", {{"Name", 200, L, -1, 1},
                                {"Size", 80, R, -1, 1},
                                {"Type", 150, L, -1, 1},
                                {"Modified", 130, L, -1, 1},
                                {"Attributes", 80, L, -1, 1}}));
    add(PlainSet("Notes", {{"Name", 300, L, -1, 1}, {"Contains", 150, L, -1, 1}}));
    add(PlainSet("Contacts", {{"Name", 300, L, -1, 1}, {"Contains", 150, L, -1, 1}}));
    add(PlainSet("Utilities", {{"Utility", 175, L, -1, 1}, {"Description", 450, L, -1, 1}}));
    add(PlainSet("Contact fields", {{"Field", 150, L, -1, 1}, {"Value", 400, L, -1, 1}}));
    add(TrackSet("Tracks A", 0));
    add(TrackSet("Tracks B", 1));
    add(TrackSet("Tracks C", 2));
    add(TrackSet("Tracks D", 3));
    add(TrackSet("Tracks E", 4));
    return m;
  }();
  return sets;
}

// A device answer, or `fallback` when the device fails.
template <typename F, typename T>
T Ask(F ask, T fallback) {
  // Only a std::exception counts as a failure. T comes from the fallback, so the answer is
  // converted to that type.
  try {
    return ask();
  } catch (const std::exception&) {
    return fallback;
  }
}

const char* ChooseSet(int32_t kind, int32_t subKind) {
  KernelDevice& device = NamespaceDevice();
  switch (static_cast<ItemKind>(kind)) {
    case ItemKind::SegmentFolder:
      // A failed query counts as 1 and goes on to the family test; only an answer of 0 gives
      // "Segment basic".
      if (Ask([&] { return device.Flag3170(); }, 1) == 0) return "Segment basic";
      return device.FamilyCode == 8 ? "Segment family 8" : "Segment";
    case ItemKind::FmTunerFolder: return "FM presets";
    case ItemKind::TrackListFolder:
      if (subKind == 4) return "Queue";
      if (subKind == 9) return "Playlist index";
      // The edition decides first. The device is asked for its suffix only in the remaining
      // editions, and a failed query ends at "Tracks A".
      switch (theEdition.Kind) {
        case 4: return "Tracks B";
        case 7:
        case 9: return "Tracks C";
        case 8: return "Tracks D";
        default:
          return Ask([&] { return device.GetLauncherSuffix(KernelId()); }, std::string()) == "m2" ? "Tracks E"
                                                                                                 : "Tracks A";
      }
    case ItemKind::CategoryFolder: return "Category";
    case ItemKind::PlaylistFolder: return device.FamilyCode == 8 ? "Segment family 8" : "Playlist";
    case ItemKind::DeviceInfoFolder: return "Device information";
    case ItemKind::DataFolder: return "Data files";
    case ItemKind::NotesFolder: return "Notes";
    case ItemKind::ContactsFolder: return "Contacts";
    case ItemKind::UtilitiesFolder: return "Utilities";
    case ItemKind::Contact: return "Contact fields";
    // Kind 0 is what Init passes when the item-id list cannot be read, so it has to lead to
    // "Root".
    default: return kind == 0 || static_cast<ItemKind>(kind) == ItemKind::Root ? "Root" : "Default";
  }
}

}  // namespace

const ColumnSetDef& ColumnSetNamed(const std::string& name) {
  const auto& sets = Sets();
  const auto found = sets.find(name);
  // The fallback uses at(), which throws for a missing key, so the table must go on holding a set
  // named "Default".
  return found != sets.end() ? found->second : sets.at("Default");
}

void ListColumnSet::Init(const compat::ItemIdList* folder, compat::ListViewControl* list) {
  list_ = list;
  folder_ = folder;
  saving_ = true;
  set_ = &ColumnSetNamed("Default");
  int32_t kind = 0;
  int32_t subKind = 0;
  try {
    const CPidlLast last(folder);
    kind = static_cast<int32_t>(last.Kind());
    subKind = last.SubKind();
  } catch (const CPidlException&) {
    kind = 0;
    subKind = 0;
  }
  set_ = &ColumnSetNamed(ChooseSet(kind, subKind));
  if (list_ != nullptr) {
    // Only the track sets let the user drag headers; sub-kinds 4 and 9 are the queue and the
    // playlist index in ChooseSet.
    const bool dragHeaders = static_cast<ItemKind>(kind) == ItemKind::TrackListFolder && subKind != 4 && subKind != 9;
    list_->SetExtendedStyle(compat::kLvsExHeaderDragDrop, dragHeaders ? compat::kLvsExHeaderDragDrop : 0);
  }
  // Kind and sub-kind go in as numbers: kind 5 with sub-kind 2 gives "Vc_52". Renumbering an
  // ItemKind would detach the layouts already stored.
  value_name_ = "Vc_" + std::to_string(kind) + std::to_string(subKind);
  // The defaults go in first because ReadValue overwrites only the entries the stored bytes cover;
  // the build goes last because it reads all three arrays.
  ResetToDefaults();
  ReadValue("S", shown_);
  ReadValue("W", widths_);
  ReadValue("O", positions_);
  BuildColumns();
}

void ListColumnSet::ReadValue(const char* suffix, std::array<uint16_t, kMaxColumns>& values) {
  uint8_t bytes[kValueBytes];
  uint32_t count = kValueBytes;
  ReadRegistryBinary(value_name_ + suffix, bytes, count);
  // Takes whole pairs only and stays inside the buffer: a count of 5 fills two entries and ignores
  // the fifth byte. The bytes 0x2C 0x01 give 300.
  for (uint32_t k = 0; k + 1 < count && k + 1 < kValueBytes; k += 2) {
    values[k / 2] = static_cast<uint16_t>(bytes[k] | (bytes[k + 1] << 8));
  }
}

void ListColumnSet::WriteValue(const char* suffix, const std::array<uint16_t, kMaxColumns>& values) {
  uint8_t bytes[kValueBytes];
  // All 128 entries are written whatever the size of the set, low byte first: a width of 400
  // (0x0190) becomes 0x90 0x01.
  for (int k = 0; k < kMaxColumns; ++k) {
    bytes[2 * k] = static_cast<uint8_t>(values[k] & 0xFF);
    bytes[2 * k + 1] = static_cast<uint8_t>(values[k] >> 8);
  }
  WriteRegistryBinary(value_name_ + suffix, bytes, kValueBytes);
}

void ListColumnSet::ResetToDefaults() {
  shown_.fill(0);
  widths_.fill(0);
  positions_.fill(0);
  const auto& columns = set_->Columns;
  for (std::size_t id = 0; id < columns.size() && id < kMaxColumns; ++id) {
    // Without flags every column starts shown. With them only flag 1 does; 0 and -1 both start
    // hidden and differ only in the menu.
    shown_[id] = !set_->HasFlags || columns[id].Flag == 1 ? 1 : 0;
    widths_[id] = static_cast<uint16_t>(columns[id].Width);
    positions_[id] = static_cast<uint16_t>(columns[id].Position);
  }
}

void ListColumnSet::BuildColumns() {
  map_.clear();
  if (list_ == nullptr) return;
  compat::ListViewModel& model = list_->Model();
  // Deleting from the last column down keeps the remaining indexes valid.
  for (int index = model.ColumnCount(); index-- > 0;) model.DeleteColumn(index);
  // The columns go in by id; they show in the order of their stored positions (ties by id).
  std::vector<std::pair<int, int>> display;  // position, list index
  const auto& columns = set_->Columns;
  for (std::size_t id = 0; id < columns.size() && id < kMaxColumns; ++id) {
    if (shown_[id] == 0) continue;
    // A width other than the set's is one the user gave the column.
    compat::ListColumn column{columns[id].Header, widths_[id], columns[id].Align, 0};
    column.sized = widths_[id] != columns[id].Width;
    // Each column goes in at the end, so its index equals the size of map_ at that moment and
    // map_[index] yields its id.
    const int index = model.InsertColumn(model.ColumnCount(), std::move(column));
    map_.push_back(static_cast<uint16_t>(id));
    display.emplace_back(positions_[id], index);
  }
  // For the default "Segment" layout the pairs start (1,0), (0,1), (2,2); sorted by position they
  // give the list order 1, 0, 2, with # ahead of Name.
  std::stable_sort(display.begin(), display.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<int> order;
  for (const auto& entry : display) order.push_back(entry.second);
  model.SetColumnOrder(order);
}

// Changes the arrays and the list only; the stored values stay as they are until Save runs.
void ListColumnSet::RestoreDefaults() {
  ResetToDefaults();
  BuildColumns();
}

void ListColumnSet::AutoSizeColumns() {
  if (list_ == nullptr) return;
  for (int index = 0; index < list_->Model().ColumnCount(); ++index) list_->AutoSizeColumn(index);
}

int ListColumnSet::ToggleColumn(int id) {
  if (id < 0 || id >= kMaxColumns || !InSet(id)) return 0;
  shown_[id] = shown_[id] != 0 ? 0 : 1;
  // The list still has its columns from before the toggle, so widths and order are read now
  // through the old map_. BuildColumns deletes those columns, and the user's changes would go with
  // them.
  CaptureWidths();
  CaptureOrder();
  std::vector<int> order;
  if (list_ != nullptr) {
    // Turns list indexes into column ids, because the indexes change with the rebuild.
    for (int index : list_->Model().ColumnOrder()) order.push_back(ColumnIdAt(index));
  }
  if (id >= 1) {
    order.erase(std::remove(order.begin(), order.end(), id), order.end());
    if (shown_[id] != 0) {
      // The default position counts among the columns now shown. With the default "Tracks A"
      // layout, Title (position 4) lands after Name, Size, Type and Length, just ahead of Bitrate.
      const std::size_t at = std::min<std::size_t>(set_->Columns[id].Position, order.size());
      order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), id);
    }
  }
  // Renumbers the columns in `order` from 0 without gaps. Hidden columns keep an old number, which
  // BuildColumns does not look at.
  for (std::size_t j = 0; j < order.size(); ++j) positions_[order[j]] = static_cast<uint16_t>(j);
  BuildColumns();
  return shown_[id];
}

void ListColumnSet::CaptureWidths() {
  if (list_ == nullptr) return;
  for (int index = 0; index < list_->Model().ColumnCount() && index < static_cast<int>(map_.size()); ++index) {
    // Clamped because widths are kept in 16 bits: 70000 becomes 65535 instead of wrapping to 4464.
    // Hidden columns are not in map_ and keep their last width.
    widths_[map_[index]] = static_cast<uint16_t>(std::clamp(list_->Model().Column(index)->width, 0, 0xFFFF));
  }
}

void ListColumnSet::CaptureOrder() {
  if (list_ == nullptr) return;
  const std::vector<int> order = list_->Model().ColumnOrder();
  for (std::size_t p = 0; p < order.size(); ++p) positions_[ColumnIdAt(order[p])] = static_cast<uint16_t>(p);
}

void ListColumnSet::Save() {
  // Init turns saving on, so DisableSaving has an effect only when called after it.
  if (!saving_) return;
  CaptureWidths();
  CaptureOrder();
  WriteValue("S", shown_);
  WriteValue("W", widths_);
  WriteValue("O", positions_);
}

int ListColumnSet::ColumnIdAt(int index) const {
  // The 0 for a bad index is also the id of the first column, so callers cannot tell the two
  // apart.
  return index >= 0 && index < static_cast<int>(map_.size()) ? map_[index] : 0;
}

std::string ListColumnSet::HeaderText(int id) const { return InSet(id) ? set_->Columns[id].Header : std::string(); }

void ListColumnSet::AppendColumnMenuItems(compat::Menu& menu) const {
  if (!set_->HasFlags) return;
  menu.AppendSeparator();
  for (std::size_t id = 0; id < set_->Columns.size(); ++id) {
    const ColumnDef& column = set_->Columns[id];
    // Flag -1 keeps a column out of the menu, so the user has no item there to show it.
    if (column.Flag != 0 && column.Flag != 1) continue;
    uint32_t flags = shown_[id] != 0 ? compat::kMenuChecked : 0;
    // Greyed so that the menu cannot hide the first column.
    if (id == 0) flags |= compat::kMenuGrayed;
    menu.Append(kCmdFirstColumn + static_cast<int>(id), column.Header, flags);
  }
}
