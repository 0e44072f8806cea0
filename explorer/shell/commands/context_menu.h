// CContextMenu: the item menu of the namespace. The folder makes one for the items the user right-clicks
// (the view passes the folder's own item when nothing is selected); the class factory makes an empty one
// for IShellExtInit and IContextMenu. The menu takes the resource of the first item's kind, leaves out
// what the device cannot serve, fills the playlist submenus with the device's playlists and, when the
// user picks an entry, carries out the command (the item commands, the refreshes every view obeys, the
// neighbouring services).
//
// File-list mode: a shell host that shows the menu for files of ordinary folders initialises the object
// with a data object offering CF_HDROP; the menu then works on those paths (staging list and launchers)
// and shows no entries of its own.
//
// Every device question goes to the namespace's device (NamespaceDevice). Called on the thread of the
// window that shows the menu.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "compat/shell/shell_interfaces.h"
#include "explorer/common/item_record.h"

class CShellFolder;

class CContextMenu : public compat::ComObject<compat::IContextMenu, compat::IShellExtInit> {
 public:
  // Holds `owner` (null for the factory's object) with a reference and copies the `count` lists.
  CContextMenu(CShellFolder* owner, uint32_t count, const compat::ItemIdList* const* lists);

  // IContextMenu.
  compat::HRESULT QueryContextMenu(compat::Menu* menu, uint32_t index, uint32_t first, uint32_t last,
                                   uint32_t flags) override;
  compat::HRESULT InvokeCommand(const compat::CmInvokeCommandInfo* info) override;
  compat::HRESULT GetCommandString(std::uintptr_t command, uint32_t type, uint32_t* reserved, char* name,
                                   uint32_t size) override;
  // IShellExtInit: with a data object offering files (CF_HDROP), file-list mode with those paths and the
  // device's launcher suffixes; otherwise nothing.
  compat::HRESULT Initialize(const compat::ItemIdList* folder, compat::IDataObject* data, uint32_t progIdKey) override;

  bool FileListMode() const { return file_list_mode_; }
  const std::vector<std::string>& FilePaths() const { return paths_; }
  const std::vector<std::string>& LauncherSuffixes() const { return suffixes_; }

 protected:
  ~CContextMenu() override;
  void* Find(const compat::Guid& iid) override;

 private:
  // The commands that need no selection; false when `command` is none of them.
  bool RunPlainCommand(int command, compat::Hwnd window);
  // The commands on the selection (in view order).
  void RunSelectionCommand(int command, const CPidlList& selection);
  void RunFileListCommand(int command);
  // Starts launcher `index` with the list file; reports its failures.
  void StartLauncher(std::size_t index, const std::string& listPath);
  // The lists read as items, in view order; throws CPidlException for one that cannot be read.
  CPidlList Selection() const;

  CShellFolder* owner_;
  CPidlAllocator allocator_;
  std::vector<compat::ItemIdList*> lists_;
  bool file_list_mode_ = false;
  std::vector<std::string> paths_;
  std::vector<std::string> suffixes_;
  // The playlist submenu: place (0, 1, ...) to the playlist's first id word.
  std::map<int, int32_t> playlist_map_;
};
