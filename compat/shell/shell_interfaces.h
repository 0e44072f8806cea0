// The shell's interfaces as plain abstract C++ classes, in the slot order of their definitions: the
// folder (IShellFolder, IPersistFolder), its enumerator (IEnumIDList), its view (IShellView), item menus
// (IContextMenu, IShellExtInit), icons (IExtractIconA), data transfer (IDataObject, IEnumFORMATETC),
// drag and drop (IDropSource, IDropTarget) and the frame that hosts a view (IShellBrowser).
//
// As everywhere on compat/com, every method returns an HRESULT (or a count) and lets no exception out.
// Item-id lists are compat/shell/item_id_list.h; lists and names handed out are in the shell
// allocator's memory (compat/shell/shell_malloc.h) and belong to the receiver. Objects are created with
// one reference, which the creator gives up after asking for the wanted interface.
#pragma once

#include <cstdint>

#include "compat/com/com.h"
#include "compat/shell/item_id_list.h"
#include "compat/shell/shell_types.h"
#include "compat/ui/image_list.h"
#include "compat/ui/menu.h"

namespace compat {

extern const Guid kIidIPersist;
extern const Guid kIidIEnumIDList;
extern const Guid kIidIOleWindow;
extern const Guid kIidIExtractIconA;
extern const Guid kIidIDataObject;
extern const Guid kIidIEnumFORMATETC;
extern const Guid kIidIDropSource;
extern const Guid kIidIDropTarget;
extern const Guid kIidIShellBrowser;

class IBindCtx;       // bind contexts are passed through unread
class IShellBrowser;

class IEnumIDList : public IUnknown {
 public:
  // Hands out up to `count` new lists (the caller owns each) into `out`; `fetched` receives how many
  // (it may be null only when `count` is 1). S_OK when all were handed out, S_FALSE when the list ran out.
  virtual HRESULT Next(std::uint32_t count, ItemIdList** out, std::uint32_t* fetched) = 0;
  virtual HRESULT Skip(std::uint32_t count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumIDList** out) = 0;
};

class IShellFolder : public IUnknown {
 public:
  virtual HRESULT ParseDisplayName(Hwnd owner, IBindCtx* bind, const char16_t* name, std::uint32_t* eaten,
                                   ItemIdList** out, std::uint32_t* attributes) = 0;
  // The folder's children with kShcontf... flags.
  virtual HRESULT EnumObjects(Hwnd owner, std::uint32_t flags, IEnumIDList** out) = 0;
  // A folder object for a list relative to this folder.
  virtual HRESULT BindToObject(const ItemIdList* item, IBindCtx* bind, const Guid& iid, void** out) = 0;
  virtual HRESULT BindToStorage(const ItemIdList* item, IBindCtx* bind, const Guid& iid, void** out) = 0;
  // The order of two children by a column: negative, 0 or positive, returned as the result itself.
  virtual HRESULT CompareIDs(std::int32_t column, const ItemIdList* first, const ItemIdList* second) = 0;
  // An object for the folder itself (its view, its drop target).
  virtual HRESULT CreateViewObject(Hwnd owner, const Guid& iid, void** out) = 0;
  // kSfgao... attributes of `count` children (`inOut` asks and answers).
  virtual HRESULT GetAttributesOf(std::uint32_t count, const ItemIdList** items, std::uint32_t* inOut) = 0;
  // An object acting on `count` children (menu, icon, data object, drop target).
  virtual HRESULT GetUIObjectOf(Hwnd owner, std::uint32_t count, const ItemIdList** items, const Guid& iid,
                                std::uint32_t* reserved, void** out) = 0;
  // The name of a child with kShgdn... flags.
  virtual HRESULT GetDisplayNameOf(const ItemIdList* item, std::uint32_t flags, StrRet* out) = 0;
  virtual HRESULT SetNameOf(Hwnd owner, const ItemIdList* item, const char16_t* name, std::uint32_t flags,
                            ItemIdList** out) = 0;
};

class IPersist : public IUnknown {
 public:
  virtual HRESULT GetClassID(Guid* out) = 0;
};

class IPersistFolder : public IPersist {
 public:
  // The folder's absolute list (the caller keeps its own).
  virtual HRESULT Initialize(const ItemIdList* absolute) = 0;
};

class IOleWindow : public IUnknown {
 public:
  virtual HRESULT GetWindow(Hwnd* out) = 0;
  virtual HRESULT ContextSensitiveHelp(std::int32_t enter) = 0;
};

// Adds one property page of a view's sheet; returns non-zero when it was taken.
using AddPropertySheetPage = std::int32_t (*)(void* page, std::intptr_t context);

class IShellView : public IOleWindow {
 public:
  virtual HRESULT TranslateAccelerator(const Msg* message) = 0;
  virtual HRESULT EnableModeless(std::int32_t enable) = 0;
  virtual HRESULT UIActivate(std::uint32_t state) = 0;
  virtual HRESULT Refresh() = 0;
  virtual HRESULT CreateViewWindow(IShellView* previous, const FolderSettings* settings, IShellBrowser* browser,
                                   const Rect* rect, Hwnd* out) = 0;
  virtual HRESULT DestroyViewWindow() = 0;
  virtual HRESULT GetCurrentInfo(FolderSettings* out) = 0;
  virtual HRESULT AddPropertySheetPages(std::uint32_t reserved, AddPropertySheetPage add, std::intptr_t context) = 0;
  virtual HRESULT SaveViewState() = 0;
  virtual HRESULT SelectItem(const ItemIdList* item, std::uint32_t flags) = 0;
  virtual HRESULT GetItemObject(std::uint32_t item, const Guid& iid, void** out) = 0;
};

class IDataObject;

class IShellExtInit : public IUnknown {
 public:
  virtual HRESULT Initialize(const ItemIdList* folder, IDataObject* data, std::uint32_t progIdKey) = 0;
};

class IContextMenu : public IUnknown {
 public:
  // Inserts entries into `menu` from position `index` on, with command ids `first` + offset (at most
  // `last`); a success code whose value is the number of entries inserted.
  virtual HRESULT QueryContextMenu(Menu* menu, std::uint32_t index, std::uint32_t first, std::uint32_t last,
                                   std::uint32_t flags) = 0;
  virtual HRESULT InvokeCommand(const CmInvokeCommandInfo* info) = 0;
  virtual HRESULT GetCommandString(std::uintptr_t command, std::uint32_t type, std::uint32_t* reserved,
                                   char* name, std::uint32_t size) = 0;
};

class IExtractIconA : public IUnknown {
 public:
  // Where the icon is: a file (written into `file`, at most `size` bytes with the terminator) and a
  // position; kGil... flags asked and answered.
  virtual HRESULT GetIconLocation(std::uint32_t flags, char* file, std::uint32_t size, std::int32_t* index,
                                  std::uint32_t* outFlags) = 0;
  // The large and small icons of a location.
  virtual HRESULT Extract(const char* file, std::uint32_t index, Icon* large, Icon* small,
                          std::uint32_t sizes) = 0;
};

class IEnumFORMATETC : public IUnknown {
 public:
  virtual HRESULT Next(std::uint32_t count, FormatEtc* out, std::uint32_t* fetched) = 0;
  virtual HRESULT Skip(std::uint32_t count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFORMATETC** out) = 0;
};

class IDataObject : public IUnknown {
 public:
  virtual HRESULT GetData(const FormatEtc* format, StgMedium* medium) = 0;
  virtual HRESULT GetDataHere(const FormatEtc* format, StgMedium* medium) = 0;
  virtual HRESULT QueryGetData(const FormatEtc* format) = 0;
  virtual HRESULT GetCanonicalFormatEtc(const FormatEtc* in, FormatEtc* out) = 0;
  virtual HRESULT SetData(const FormatEtc* format, StgMedium* medium, std::int32_t release) = 0;
  virtual HRESULT EnumFormatEtc(std::uint32_t direction, IEnumFORMATETC** out) = 0;
  virtual HRESULT DAdvise(const FormatEtc* format, std::uint32_t flags, IUnknown* sink, std::uint32_t* connection) = 0;
  virtual HRESULT DUnadvise(std::uint32_t connection) = 0;
  virtual HRESULT EnumDAdvise(IUnknown** out) = 0;
};

class IDropSource : public IUnknown {
 public:
  // S_OK to go on, kDragDropSDrop to drop, kDragDropSCancel to stop.
  virtual HRESULT QueryContinueDrag(std::int32_t escapePressed, std::uint32_t keyState) = 0;
  virtual HRESULT GiveFeedback(std::uint32_t effect) = 0;
};

class IDropTarget : public IUnknown {
 public:
  virtual HRESULT DragEnter(IDataObject* data, std::uint32_t keyState, Point point, std::uint32_t* effect) = 0;
  virtual HRESULT DragOver(std::uint32_t keyState, Point point, std::uint32_t* effect) = 0;
  virtual HRESULT DragLeave() = 0;
  virtual HRESULT Drop(IDataObject* data, std::uint32_t keyState, Point point, std::uint32_t* effect) = 0;
};

class IShellBrowser : public IOleWindow {
 public:
  // Puts the frame's own popups (File, Edit, View, Tools, Help, named by the kFcidmMenu... commands)
  // into the view's shared menu; `widths` receives how many popups each group got.
  virtual HRESULT InsertMenusSB(Menu* shared, MenuGroupWidths* widths) = 0;
  // Shows `shared` as the frame's menu (null: the frame's own again); its commands go as WM_COMMAND to
  // `activeObject`. The menu must stay alive until it is replaced or removed.
  virtual HRESULT SetMenuSB(Menu* shared, void* oleMenu, Hwnd activeObject) = 0;
  // Takes the frame's popups out of the shared menu again.
  virtual HRESULT RemoveMenusSB(Menu* shared) = 0;
  virtual HRESULT SetStatusTextSB(const char16_t* text) = 0;
  virtual HRESULT EnableModelessSB(std::int32_t enable) = 0;
  virtual HRESULT TranslateAcceleratorSB(const Msg* message, std::uint16_t id) = 0;
  // Goes to a folder: an absolute list, or one relative to the view's folder (kSbspRelative), or back
  // (kSbspNavigateBack, no list).
  virtual HRESULT BrowseObject(const ItemIdList* list, std::uint32_t flags) = 0;
  virtual HRESULT GetViewStateStream(std::uint32_t mode, IUnknown** out) = 0;
  // The window of a frame control (kFcw...).
  virtual HRESULT GetControlWindow(std::uint32_t control, Hwnd* out) = 0;
  // A control message to a frame control (kFcw...): status-bar and toolbar messages below; `lparam`
  // may carry the address of a record or a text of the caller, read during the call only.
  virtual HRESULT SendControlMsg(std::uint32_t control, std::uint32_t message, std::uintptr_t wparam,
                                 std::intptr_t lparam, std::intptr_t* result) = 0;
  virtual HRESULT QueryActiveShellView(IShellView** out) = 0;
  // The view's window got the focus.
  virtual HRESULT OnViewWindowActive(IShellView* view) = 0;
  // Replaces the view's buttons of the frame's toolbar (kFct... flags).
  virtual HRESULT SetToolbarItems(const TbButton* buttons, std::uint32_t count, std::uint32_t flags) = 0;
};

}  // namespace compat
