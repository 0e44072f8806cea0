// Values and records of the shell interfaces (compat/shell/shell_interfaces.h): attribute, name and
// enumeration flags, the name record STRRET, the data-transfer records, drag effects and key states,
// change-notification events, and the HRESULT values these interfaces answer with. Numbers are the
// Windows values, so that stored settings and recorded logs read the same.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compat/com/com.h"
#include "compat/win/window_system.h"

namespace compat {

// Item attributes (GetAttributesOf).
inline constexpr std::uint32_t kSfgaoCanCopy = 0x00000001;
inline constexpr std::uint32_t kSfgaoCanMove = 0x00000002;
inline constexpr std::uint32_t kSfgaoCanRename = 0x00000010;
inline constexpr std::uint32_t kSfgaoCanDelete = 0x00000020;
inline constexpr std::uint32_t kSfgaoDropTarget = 0x00000100;
inline constexpr std::uint32_t kSfgaoValidate = 0x01000000;
inline constexpr std::uint32_t kSfgaoBrowsable = 0x08000000;
inline constexpr std::uint32_t kSfgaoFolder = 0x20000000;
inline constexpr std::uint32_t kSfgaoHasSubfolder = 0x80000000;

// Display-name flags (GetDisplayNameOf): the low byte says relative to what, the second what for.
inline constexpr std::uint32_t kShgdnNormal = 0x0000;
inline constexpr std::uint32_t kShgdnInFolder = 0x0001;
inline constexpr std::uint32_t kShgdnForEditing = 0x1000;
inline constexpr std::uint32_t kShgdnForAddressBar = 0x4000;
inline constexpr std::uint32_t kShgdnForParsing = 0x8000;

// Enumeration flags (EnumObjects).
inline constexpr std::uint32_t kShcontfFolders = 0x0020;
inline constexpr std::uint32_t kShcontfNonFolders = 0x0040;
inline constexpr std::uint32_t kShcontfIncludeHidden = 0x0080;

// A name handed back by GetDisplayNameOf. kStrRetWide: WideText in shell-allocator memory, which the
// receiver frees; kStrRetOffset: a text at Offset bytes into the item id; kStrRetText: Text.
inline constexpr std::uint32_t kStrRetWide = 0;
inline constexpr std::uint32_t kStrRetOffset = 1;
inline constexpr std::uint32_t kStrRetText = 2;
struct StrRet {
  std::uint32_t Type = kStrRetText;
  char16_t* WideText = nullptr;
  std::uint32_t Offset = 0;
  char Text[260] = {};
};

// Icon location flags (IExtractIconA): asked and answered.
inline constexpr std::uint32_t kGilOpenIcon = 0x0001;
inline constexpr std::uint32_t kGilForShell = 0x0002;
inline constexpr std::uint32_t kGilSimulateDoc = 0x0001;
inline constexpr std::uint32_t kGilPerInstance = 0x0002;
inline constexpr std::uint32_t kGilPerClass = 0x0004;
inline constexpr std::uint32_t kGilNotFilename = 0x0008;
inline constexpr std::uint32_t kGilDontCache = 0x0010;

// File information requests (compat/shell/file_types.h).
inline constexpr std::uint32_t kShgfiLargeIcon = 0x0000;
inline constexpr std::uint32_t kShgfiSmallIcon = 0x0001;
inline constexpr std::uint32_t kShgfiUseFileAttributes = 0x0010;
inline constexpr std::uint32_t kShgfiIcon = 0x0100;
inline constexpr std::uint32_t kShgfiDisplayName = 0x0200;
inline constexpr std::uint32_t kShgfiTypeName = 0x0400;
inline constexpr std::uint32_t kShgfiLinkOverlay = 0x8000;
inline constexpr std::uint32_t kFileAttributeDirectory = 0x0010;
inline constexpr std::uint32_t kFileAttributeNormal = 0x0080;

// Context menus.
inline constexpr std::uint32_t kCmfNormal = 0x0000;
inline constexpr std::uint32_t kCmfDefaultOnly = 0x0001;
// The command record of IContextMenu::InvokeCommand. Verb is a command number when it is below
// 0x10000, else the address of a verb text.
struct CmInvokeCommandInfo {
  std::uint32_t Size = 36;
  std::uint32_t Mask = 0;
  Hwnd Window = kNoWindow;
  std::uintptr_t Verb = 0;
  const char* Parameters = nullptr;
  const char* Directory = nullptr;
  std::int32_t Show = 1;
  std::uint32_t HotKey = 0;
  std::uintptr_t Icon = 0;
};

// A point and a rectangle in window co-ordinates.
struct Point {
  std::int32_t X = 0;
  std::int32_t Y = 0;
};
struct Rect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;
};

// A window message as a view's TranslateAccelerator sees it.
struct Msg {
  Hwnd Window = kNoWindow;
  std::uint32_t Message = 0;
  std::uint32_t WParam = 0;
  std::int32_t LParam = 0;
};

// View mode and flags of a folder view.
inline constexpr std::uint32_t kFvmIcon = 1;
inline constexpr std::uint32_t kFvmSmallIcon = 2;
inline constexpr std::uint32_t kFvmList = 3;
inline constexpr std::uint32_t kFvmDetails = 4;
struct FolderSettings {
  std::uint32_t ViewMode = kFvmDetails;
  std::uint32_t Flags = 0;
};
// UIActivate states.
inline constexpr std::uint32_t kSvuiaDeactivate = 0;
inline constexpr std::uint32_t kSvuiaActivateNoFocus = 1;
inline constexpr std::uint32_t kSvuiaActivateFocus = 2;

// The frame of a view (IShellBrowser): its controls, toolbar flags, browse flags, the commands of its
// menu popups, and the control messages a view sends them.
inline constexpr std::uint32_t kFcwStatus = 1;
inline constexpr std::uint32_t kFcwToolbar = 2;
inline constexpr std::uint32_t kFcwTree = 3;
inline constexpr std::uint32_t kFctMerge = 0x1;
inline constexpr std::uint32_t kFctConfigable = 0x2;
inline constexpr std::uint32_t kFctAddToFront = 0x8;
inline constexpr std::uint32_t kSbspDefBrowser = 0x0000;
inline constexpr std::uint32_t kSbspSameBrowser = 0x0001;
inline constexpr std::uint32_t kSbspRelative = 0x1000;
inline constexpr std::uint32_t kSbspNavigateBack = 0x4000;
inline constexpr int kFcidmMenuFile = 0x8000;
inline constexpr int kFcidmMenuEdit = 0x8040;
inline constexpr int kFcidmMenuView = 0x8080;
inline constexpr int kFcidmMenuViewSepOptions = 0x8081;
inline constexpr int kFcidmMenuTools = 0x80C0;
inline constexpr int kFcidmMenuHelp = 0x8100;
inline constexpr std::uint32_t kWmShowWindow = 0x0018;    // wParam: non-zero shows
inline constexpr std::uint32_t kSbSetTextA = 0x0401;      // wParam: the part; lParam: const char*
inline constexpr std::uint32_t kSbSetParts = 0x0404;      // wParam: the count; lParam: const int32_t* right edges
inline constexpr std::uint32_t kTbCheckButton = 0x0402;   // wParam: the command; lParam: non-zero checks
inline constexpr std::uint32_t kTbAddBitmap = 0x0413;     // wParam: images; lParam: const TbAddBitmap*
inline constexpr std::uint32_t kTbGetImageList = 0x0431;  // answer: the ImageList*
inline constexpr std::uint32_t kTbGetHotImageList = 0x0435;
// Button states and styles.
inline constexpr std::uint8_t kTbstateChecked = 0x01;
inline constexpr std::uint8_t kTbstateEnabled = 0x04;
inline constexpr std::uint8_t kBtnsButton = 0x00;
inline constexpr std::uint8_t kBtnsSep = 0x01;
inline constexpr std::uint8_t kBtnsAutoSize = 0x10;
inline constexpr std::uint8_t kBtnsShowText = 0x40;
// The common controls' own bitmaps (TbAddBitmap with Instance kHinstCommCtrl) and their image counts.
inline constexpr std::uintptr_t kHinstCommCtrl = ~std::uintptr_t{0};
inline constexpr std::uintptr_t kIdbStdSmallColor = 0;
inline constexpr std::uintptr_t kIdbViewSmallColor = 4;
inline constexpr int kStdBitmapImages = 15;
inline constexpr int kViewBitmapImages = 12;

// A toolbar button as SetToolbarItems takes it.
struct TbButton {
  std::int32_t Image = 0;
  std::int32_t Command = 0;
  std::uint8_t State = 0;
  std::uint8_t Style = 0;
  std::intptr_t Data = 0;
  std::intptr_t String = 0;
};
// A bitmap of images for a toolbar: a common-control bitmap, or resource `Id` of a module.
struct TbAddBitmap {
  std::uintptr_t Instance = 0;
  std::uintptr_t Id = 0;
};
// How many popups each menu group holds (File, Edit, Object, Container, Window, Help).
struct MenuGroupWidths {
  std::int32_t Width[6] = {};
};

// Data transfer. A global memory block (compat/shell/global_memory.h) is named by an HGlobal.
struct GlobalBlock;
using HGlobal = GlobalBlock*;

inline constexpr std::uint16_t kCfText = 1;
inline constexpr std::uint16_t kCfHDrop = 15;
inline constexpr std::uint32_t kDvAspectContent = 1;
inline constexpr std::uint32_t kTymedNull = 0;
inline constexpr std::uint32_t kTymedHGlobal = 1;
inline constexpr std::uint32_t kTymedFile = 2;
inline constexpr std::uint32_t kTymedIStream = 4;
inline constexpr std::uint32_t kDataDirGet = 1;
inline constexpr std::uint32_t kDataDirSet = 2;

struct FormatEtc {
  std::uint16_t Format = 0;
  const void* TargetDevice = nullptr;
  std::uint32_t Aspect = kDvAspectContent;
  std::int32_t Index = -1;
  std::uint32_t Tymed = kTymedHGlobal;
};
// A medium handed over by GetData. The receiver releases it with ReleaseStgMedium
// (compat/shell/global_memory.h): the block is freed unless ReleaseObject is set, which is released
// instead.
struct StgMedium {
  std::uint32_t Tymed = kTymedNull;
  HGlobal Global = nullptr;
  IUnknown* ReleaseObject = nullptr;
};

// Drag effects and key states.
inline constexpr std::uint32_t kDropEffectNone = 0;
inline constexpr std::uint32_t kDropEffectCopy = 1;
inline constexpr std::uint32_t kDropEffectMove = 2;
inline constexpr std::uint32_t kDropEffectLink = 4;
inline constexpr std::uint32_t kMkLButton = 0x0001;
inline constexpr std::uint32_t kMkRButton = 0x0002;
inline constexpr std::uint32_t kMkShift = 0x0004;
inline constexpr std::uint32_t kMkControl = 0x0008;
inline constexpr std::uint32_t kMkMButton = 0x0010;
inline constexpr std::uint32_t kMkAlt = 0x0020;

// Change notifications (compat/shell/change_notify.h).
inline constexpr std::int32_t kShcneRenameItem = 0x00000001;
inline constexpr std::int32_t kShcneCreate = 0x00000002;
inline constexpr std::int32_t kShcneDelete = 0x00000004;
inline constexpr std::int32_t kShcneMkDir = 0x00000008;
inline constexpr std::int32_t kShcneRmDir = 0x00000010;
inline constexpr std::int32_t kShcneUpdateDir = 0x00001000;
inline constexpr std::int32_t kShcneUpdateItem = 0x00002000;
inline constexpr std::uint32_t kShcnfIdList = 0x0000;
inline constexpr std::uint32_t kShcnfFlush = 0x1000;

// HRESULT values of the data, drag and view interfaces.
inline constexpr HRESULT kEAbort = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT kOleSUseReg = static_cast<HRESULT>(0x00040000u);
inline constexpr HRESULT kOleEAdviseNotSupported = static_cast<HRESULT>(0x80040003u);
inline constexpr HRESULT kDvEFormatEtc = static_cast<HRESULT>(0x80040064u);
inline constexpr HRESULT kDvETymed = static_cast<HRESULT>(0x80040069u);
inline constexpr HRESULT kDvEDvAspect = static_cast<HRESULT>(0x8004006Bu);
inline constexpr HRESULT kDataSSameFormatEtc = static_cast<HRESULT>(0x00040130u);
inline constexpr HRESULT kDragDropSDrop = static_cast<HRESULT>(0x00040100u);
inline constexpr HRESULT kDragDropSCancel = static_cast<HRESULT>(0x00040101u);
inline constexpr HRESULT kDragDropSUseDefaultCursors = static_cast<HRESULT>(0x00040102u);
inline constexpr HRESULT kDragDropENotRegistered = static_cast<HRESULT>(0x80040100u);
inline constexpr HRESULT kDragDropEAlreadyRegistered = static_cast<HRESULT>(0x80040101u);
inline constexpr HRESULT kDragDropEInvalidHwnd = static_cast<HRESULT>(0x80040102u);
inline constexpr HRESULT kClipboardECantOpen = static_cast<HRESULT>(0x800401D0u);

}  // namespace compat
