#include "explorer/integrations/winamp_plugin.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "compat/com/com.h"
#include "compat/shell/shell_interfaces.h"
#include "compat/shell/shell_types.h"
#include "compat/ui/ui_services.h"
#include "core/device/audio_type.h"
#include "core/util/messages.h"
#include "core/util/stream_playlist.h"
#include "explorer/common/item_record.h"
#include "explorer/session/namespace_device.h"
#include "explorer/session/process_state.h"
#include "explorer/shell/namespace/shell_folder.h"

namespace {

void QuitPlugin() {}

winampMediaLibraryPlugin thePlugin = {ML_PLUGIN_VERSION, "ml_quorvix", &MlPluginInit, &QuitPlugin,
                                      &MlPluginMessageProc, nullptr, nullptr, nullptr, nullptr};

std::string theTreeTitle;
mlAddTreeItemStruct theTreeItem = {0, nullptr, 1, 0};
MlView* theView = nullptr;

intptr_t SendToLibrary(intptr_t structure, intptr_t code) {
  if (thePlugin.SendMessage == nullptr) return 0;
  return thePlugin.SendMessage(thePlugin.hwndLibraryParent, WM_ML_IPC, structure, code);
}

constexpr int kTrackKind = static_cast<int>(ItemKind::Track);
constexpr int kWebItemKind = 0x2009;

bool IsWebAddress(const std::string& text) {
  return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
}

// A track's size is its track record's; other items keep theirs in the third number.
uint64_t SizeNumber(const CPidlLast& item) {
  const int32_t size = static_cast<int>(item.Kind()) == kTrackKind ? item.Track().Size : item.Number(3);
  return static_cast<uint32_t>(size);
}

char* Copy(const std::string& text) {
  char* out = new char[text.size() + 1];
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

}  // namespace

winampMediaLibraryPlugin* MediaLibraryPlugin(void* instance) {
  thePlugin.hDllInstance = instance;
  return &thePlugin;
}

std::string WinampDeviceLabel(int32_t family, int32_t firstWord) {
  if (family == 0) {
    switch (firstWord) {
      case 1: return "JB1";
      case 2: return "JB2";
      case 3: return "JB3";
      case 4: return "Zen";
      default: return "Unknown";
    }
  }
  if (family == 1 && firstWord == 1) return "JB1";
  return "Unknown";
}

int MlPluginInit() {
  theTreeTitle = theWinampProductName + " Explorer " +
                 WinampDeviceLabel(theKernelClient.GetFamilyCode(), theKernelClient.DeviceId.Id[0]);
  theTreeItem.parent_id = 0;
  theTreeItem.title = theTreeTitle.data();
  theTreeItem.has_children = 1;
  theTreeItem.this_id = 0;
  SendToLibrary(reinterpret_cast<intptr_t>(&theTreeItem), ML_IPC_ADDTREEITEM);
  return 0;
}

intptr_t MlPluginMessageProc(int message, intptr_t param1, intptr_t, intptr_t) {
  if (message != ML_MSG_TREE_ONCREATEVIEW || theTreeItem.this_id == 0 || param1 != theTreeItem.this_id) return 0;
  auto dialog = std::make_unique<CWinampMLDlg>();
  try {
    dialog->FillList();
  } catch (const std::exception&) {
    // an unreachable device lists nothing
  }
  // The host destroys the view it leaves; a view it never destroyed goes with the next one.
  if (theView != nullptr) theView->Destroy(theView);
  theView = CreateMlView(std::move(dialog));
  return reinterpret_cast<intptr_t>(theView);
}

namespace {

struct HostView : MlView {
  HostView(const MlView& calls, std::unique_ptr<CWinampMLDlg> view) : MlView(calls), dialog(std::move(view)) {}
  std::unique_ptr<CWinampMLDlg> dialog;
  std::vector<std::size_t> selected;
  std::string text;
};

HostView* Of(MlView* view) { return static_cast<HostView*>(view); }

const MlView kViewCalls = {
    [](MlView* view) -> int { return view == nullptr ? 0 : static_cast<int>(Of(view)->dialog->Count()); },
    [](MlView* view, int row, int column) -> const char* {
      if (view == nullptr) return "";
      HostView* host = Of(view);
      host->text = row < 0 ? std::string() : host->dialog->CellText(static_cast<std::size_t>(row), column);
      return host->text.c_str();
    },
    [](MlView* view, const int* rows, int count) {
      if (view == nullptr) return;
      HostView* host = Of(view);
      host->selected.clear();
      for (int i = 0; rows != nullptr && i < count; ++i) {
        if (rows[i] >= 0 && static_cast<std::size_t>(rows[i]) < host->dialog->Count()) {
          host->selected.push_back(static_cast<std::size_t>(rows[i]));
        }
      }
    },
    [](MlView* view) -> const char* {
      if (view == nullptr) return "";
      HostView* host = Of(view);
      host->text = host->dialog->UpdateStatus(host->selected);
      return host->text.c_str();
    },
    [](MlView* view, int id) -> intptr_t {
      return view == nullptr ? 0 : Of(view)->dialog->OnCommand(id, Of(view)->selected);
    },
    [](MlView* view) {
      if (view == nullptr) return;
      if (view == theView) theView = nullptr;
      delete Of(view);
    },
};

}  // namespace

MlView* CreateMlView(std::unique_ptr<CWinampMLDlg> dialog) {
  return new HostView(kViewCalls, std::move(dialog));
}

intptr_t CWinampMLDlg::OnCommand(int id, const std::vector<std::size_t>& selected) {
  switch (id) {
    case 6005: return PlayInWinamp(false, false, selected);
    case 6006: return PlayInWinamp(true, false, selected);
    case 6007: return PlayInWinamp(false, true, selected);
    case 6008: return PlayInWinamp(true, true, selected);
    default: return 0;
  }
}

void CWinampMLDlg::FillList() {
  items_.clear();
  CShellFolder* root = new CShellFolder(nullptr, nullptr);
  compat::IEnumIDList* list = nullptr;
  const uint32_t flags = compat::kShcontfFolders | compat::kShcontfNonFolders;
  compat::ItemIdList* first = nullptr;
  if (root->EnumObjects(compat::kNoWindow, flags, &list) == compat::kSOk && list != nullptr) {
    if (list->Next(1, &first, nullptr) != compat::kSOk) first = nullptr;
    list->Release();
  }
  void* object = nullptr;
  if (first != nullptr && root->BindToObject(first, nullptr, compat::kIidIShellFolder, &object) == compat::kSOk) {
    auto* folder = static_cast<compat::IShellFolder*>(object);
    compat::IEnumIDList* children = nullptr;
    if (folder->EnumObjects(compat::kNoWindow, flags, &children) == compat::kSOk && children != nullptr) {
      compat::ItemIdList* item = nullptr;
      while (children->Next(1, &item, nullptr) == compat::kSOk) items_.emplace_back(item);
      children->Release();
    }
    folder->Release();
  }
  compat::OwnedItemIdList owned(first);
  root->Release();
}

void CWinampMLDlg::SetItems(std::vector<compat::OwnedItemIdList> items) { items_ = std::move(items); }

bool CWinampMLDlg::NameOnly() const {
  if (items_.empty()) return false;
  try {
    const int kind = static_cast<int>(CPidlLast(items_.front().Get()).Kind());
    return kind == static_cast<int>(ItemKind::MessageLine) || kind == static_cast<int>(ItemKind::MessageTitle) ||
           kind == static_cast<int>(ItemKind::HelpLink);
  } catch (const CPidlException&) {
    return false;
  }
}

const compat::ItemIdList* CWinampMLDlg::ItemAt(std::size_t index) const {
  return index < items_.size() ? items_[index].Get() : nullptr;
}

std::string CWinampMLDlg::CellText(std::size_t index, int column) const {
  const compat::ItemIdList* list = ItemAt(index);
  if (list == nullptr || column < 0 || column > 7) return {};
  if (column > 0 && NameOnly()) return {};  // the other columns are 0 wide
  char text[300] = {};
  try {
    const CPidlLast item(list);
    const _AUDIODATA track = item.Track();
    switch (column) {
      case 0: return item.GetName();
      case 1: return AudioTypeToExtension(track.FileType);
      case 2: std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(SizeNumber(item)) / 1048576.0); break;
      case 3: std::snprintf(text, sizeof text, "%d:%02d", track.Length / 60, track.Length % 60); break;
      case 4:
        if (track.Bitrate == 1) return "VBR";
        std::snprintf(text, sizeof text, "%d Kbps", track.Bitrate);
        break;
      case 5: return track.Genre.str();
      case 6: std::snprintf(text, sizeof text, "%d", track.Year); break;
      default: return track.Comment.str();
    }
  } catch (const CPidlException&) {
    return {};
  }
  return text;
}

std::string CWinampMLDlg::UpdateStatus(const std::vector<std::size_t>& selected) const {
  std::vector<std::size_t> over = selected;
  if (over.empty()) {
    for (std::size_t i = 0; i < items_.size(); ++i) over.push_back(i);
  }
  int count = 0;
  uint64_t bytes = 0;
  int64_t seconds = 0;
  for (std::size_t index : over) {
    const compat::ItemIdList* list = ItemAt(index);
    if (list == nullptr) continue;
    try {
      const CPidlLast item(list);
      bytes += SizeNumber(item);
      seconds += item.Track().Length;
      ++count;
    } catch (const CPidlException&) {
    }
  }
  char text[160];
  std::snprintf(text, sizeof text, "%d file%s %s(%.2fMB, %02lld:%02lld:%02lld).", count, count > 1 ? "s" : "",
                selected.empty() ? "" : "selected ", static_cast<double>(bytes) / 1048576.0,
                static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                static_cast<long long>(seconds % 60));
  return text;
}

intptr_t CWinampMLDlg::PlayInWinamp(bool all, bool enqueue, const std::vector<std::size_t>& selected) {
  if (!all && selected.empty()) return 0;
  std::vector<std::size_t> over = selected;
  if (all) {
    over.clear();
    for (std::size_t i = 0; i < items_.size(); ++i) over.push_back(i);
  }
  std::vector<itemRecord> records;
  int port = 0;
  KernelDevice* device = nullptr;
  for (std::size_t index : over) {
    const compat::ItemIdList* list = ItemAt(index);
    if (list == nullptr) continue;
    try {
      const CPidlLast item(list);
      if (static_cast<int>(item.Kind()) != kTrackKind) continue;
      const _AUDIODATA track = item.Track();
      if (track.Locked != 0) {
        if (!all && selected.size() == 1) {
          ShowMessage("This track is locked and cannot be played on your computer.", compat::kMbIconInformation);
        }
        continue;
      }
      if (device == nullptr) {
        device = &NamespaceDevice();
        port = StreamPortForDevice(device->GetLauncherSuffix(KernelId()));
      }
      itemRecord record{};
      record.filename = Copy(TrackStreamUrl(*device, item.Id(), port));
      record.title = Copy(track.Title.str());
      record.album = Copy(track.Album.str());
      record.artist = Copy(track.Artist.str());
      record.genre = Copy(track.Genre.str());
      record.comment = nullptr;
      record.year = track.Year;
      record.track = track.TrackNumber;
      record.length = track.Length;
      record.extended_info = nullptr;
      records.push_back(record);
    } catch (const CPidlException&) {
    }
  }
  itemRecordList list{records.data(), static_cast<int>(records.size()), static_cast<int>(records.size())};
  mlSendToWinampStruct send{ML_TYPE_ITEMRECORDLIST, &list, enqueue ? 1 : 0};
  const intptr_t answer = SendToLibrary(reinterpret_cast<intptr_t>(&send), ML_IPC_SENDTOWINAMP);
  for (itemRecord& record : records) {
    for (char* text : {record.filename, record.title, record.album, record.artist, record.genre}) delete[] text;
  }
  return answer;
}

void CWinampMLDlg::OnItemActivate(const std::vector<std::size_t>& selected) {
  if (selected.empty()) return;
  const compat::ItemIdList* list = ItemAt(selected.front());
  if (list == nullptr) return;
  try {
    const CPidlLast item(list);
    const int kind = static_cast<int>(item.Kind());
    if (kind == static_cast<int>(ItemKind::HelpLink) || kind == kWebItemKind) {
      const std::string detail = item.GetDetail();
      if (IsWebAddress(detail)) ShellOpenDocument(detail);
      return;
    }
  } catch (const CPidlException&) {
    return;
  }
  PlayInWinamp(false, true, selected);
}
