/*
 * Hooks the explorer into Winamp's media library: start-up adds one tree item for the device, and
 * opening that item makes the library ask for a view. MlPluginMessageProc builds the dialog for it
 * and CreateMlView wraps that in a HostView, whose base is a table of plain functions the host
 * calls with the view pointer. The plug-in record, tree item and current view are file-wide state.
 * The host must fill in the record's SendMessage before MlPluginInit runs, since the tree item is
 * registered through it.
 */
#include "explorer/integrations/winamp_plugin.h"

#include <memory>

#include "explorer/integrations/winamp_view.h"
#include "explorer/session/process_state.h"
#include "explorer/shell/namespace/extract_icon.h"

namespace {

void QuitPlugin() {}

winampMediaLibraryPlugin thePlugin = {ML_PLUGIN_VERSION, "ml_quorvix", &MlPluginInit, &QuitPlugin,
                                      &MlPluginMessageProc, nullptr, nullptr, nullptr, nullptr};

std::string theTreeTitle;
mlAddTreeItemStruct theTreeItem = {0, nullptr, 1, 0};
MlView* theView = nullptr;

}  // namespace

intptr_t SendToLibrary(intptr_t structure, intptr_t code) {
  if (thePlugin.SendMessage == nullptr) return 0;
  return thePlugin.SendMessage(thePlugin.hwndLibraryParent, WM_ML_IPC, structure, code);
}

winampMediaLibraryPlugin* MediaLibraryPlugin(void* instance) {
  thePlugin.hDllInstance = instance;
  return &thePlugin;
}

// Family 0 tells four devices apart, so (0, 4) gives "Zen"; family 1 knows only first word 1, so
// (1, 4) gives "Unknown".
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
  // The item holds a bare pointer into theTreeTitle, so the string has to outlive this call and is
  // kept file-wide.
  theTreeItem.title = theTreeTitle.data();
  theTreeItem.has_children = 1;
  // Zeroed before the send; the library writes the id it assigns here, and MlPluginMessageProc
  // matches later messages against it.
  theTreeItem.this_id = 0;
  SendToLibrary(reinterpret_cast<intptr_t>(&theTreeItem), ML_IPC_ADDTREEITEM);
  return 0;
}

intptr_t MlPluginMessageProc(int message, intptr_t param1, intptr_t param2, intptr_t) {
  // An id of 0 means the tree item was not registered, so no view can belong to it.
  if (message != ML_MSG_TREE_ONCREATEVIEW || theTreeItem.this_id == 0 || param1 != theTreeItem.this_id) return 0;
  auto dialog = std::make_unique<CWinampMLDlg>(static_cast<compat::Hwnd>(param2));
  // The host destroys the view it leaves; a view it never destroyed goes with the next one.
  if (theView != nullptr) theView->Destroy(theView);
  theView = CreateMlView(std::move(dialog));
  return reinterpret_cast<intptr_t>(theView);
}

namespace {

struct HostView : MlView {
  HostView(const MlView& calls, std::unique_ptr<CWinampMLDlg> view) : MlView(calls), dialog(std::move(view)) {}
  std::unique_ptr<CWinampMLDlg> dialog;
  // Row numbers last set by the host; commands and the status text use them, and a header sort
  // rewrites them.
  std::vector<std::size_t> selected;
  // Backs the last string handed to the host, so that pointer holds only until the next call that
  // returns text from this view.
  std::string text;
};

// The cast is unchecked: it is valid only for pointers that CreateMlView returned.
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
      // Rows outside the list are dropped: with 5 rows, {1, 7, -1, 3} leaves {1, 3}. A null array
      // just clears the selection.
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
      return view == nullptr ? 0 : Of(view)->dialog->OnCommandId(id, Of(view)->selected);
    },
    [](MlView* view) {
      if (view == nullptr) return;
      // Forgotten before the delete, so that MlPluginMessageProc does not destroy the same view
      // again.
      if (view == theView) theView = nullptr;
      Of(view)->dialog->OnDestroy();
      delete Of(view);
    },
    [](MlView* view, int column, const char** title, int* width, int* format) -> int {
      if (view == nullptr) return 0;
      const compat::ListViewModel* list = Of(view)->dialog->ListView(kWinampList);
      const compat::ListColumn* c = list != nullptr ? list->Column(column) : nullptr;
      if (c == nullptr) return 0;
      if (title != nullptr) *title = c->title.c_str();
      if (width != nullptr) *width = c->width;
      if (format != nullptr) *format = c->format;
      return 1;
    },
    [](MlView* view, int column) {
      if (view != nullptr) Of(view)->dialog->OnHeaderClick(column, &Of(view)->selected);
    },
    [](MlView* view, int row) -> const char* {
      if (view == nullptr) return "";
      HostView* host = Of(view);
      const int32_t icon = row < 0 ? -1 : host->dialog->IconOf(static_cast<std::size_t>(row));
      host->text = icon < 0 ? std::string() : SmallItemPicture(icon).Describe();
      return host->text.c_str();
    },
    [](MlView* view, int minimised, int width, int height) {
      if (view != nullptr) Of(view)->dialog->OnSizeEvent(minimised != 0, width, height);
    },
    [](MlView* view) {
      if (view != nullptr) Of(view)->dialog->OnPaint();
    },
    [](MlView* view, uint32_t message, intptr_t wparam, intptr_t lparam) -> intptr_t {
      return view == nullptr ? 0 : Of(view)->dialog->DefWindowProc(message, wparam, lparam);
    },
};

}  // namespace

MlView* CreateMlView(std::unique_ptr<CWinampMLDlg> dialog) {
  auto* view = new HostView(kViewCalls, std::move(dialog));
  // The handle goes in first because Create runs the dialog's start-up, which passes it to the
  // host's skin functions.
  view->dialog->SetHostHandle(static_cast<MlView*>(view));
  if (!view->dialog->IsOpen()) view->dialog->Create();
  return view;
}
