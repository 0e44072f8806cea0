// The folder window on GTK 3 (see folder_window.h): the bars (frame_bars.h), the folder tree
// (tree_pane.h) and the list (list_pane.h), wired together. What the user's events do is the
// controller's (folder_controller.h); the window hands them on and draws what it is told.
#include "tools/ferrow-shell/window/folder_window.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compat/ui/gtk/gtk_internal.h"
#include "tools/ferrow-shell/window/folder_controller.h"
#include "tools/ferrow-shell/window/frame_bars.h"
#include "tools/ferrow-shell/window/list_pane.h"
#include "tools/ferrow-shell/window/tree_pane.h"

namespace shell_window {

namespace {

namespace desktop = compat::desktop;

class Window : public WindowLoop, public WindowFace {
 public:
  Window(FolderHost& host, const std::string& title)
      : controller_(host, *this, *this, title), bars_(controller_), tree_pane_(controller_, title), list_pane_(controller_) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), 1000, 560);
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
      static_cast<Window*>(self)->closed_ = true;
      return TRUE;
    }), this);

    GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), outer);
    gtk_box_pack_start(GTK_BOX(outer), bars_.MenuBar(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(outer), bars_.Toolbar(), FALSE, FALSE, 0);
    GtkWidget* paned = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_box_pack_start(GTK_BOX(outer), paned, TRUE, TRUE, 0);
    gtk_paned_pack1(GTK_PANED(paned), tree_pane_.Widget(), FALSE, FALSE);

    GtkWidget* list = list_pane_.View();
    GtkWidget* icons = list_pane_.Icons();
    GtkWidget* tree = tree_pane_.View();
    g_signal_connect(list, "row-activated", G_CALLBACK(+[](GtkTreeView* rows, GtkTreePath* row, GtkTreeViewColumn*, gpointer self) {
      auto* window = static_cast<Window*>(self);
      if (!compat::desktop::HeldByModal(GTK_WIDGET(rows))) window->controller_.Activate(window->list_pane_.RowItem(row));
    }), this);
    g_signal_connect(icons, "item-activated", G_CALLBACK(+[](GtkIconView* rows, GtkTreePath* row, gpointer self) {
      auto* window = static_cast<Window*>(self);
      if (!compat::desktop::HeldByModal(GTK_WIDGET(rows))) window->controller_.Activate(window->list_pane_.RowItem(row));
    }), this);
    for (GtkWidget* rows : {list, icons}) {
      g_signal_connect(rows, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
        if (event->type != GDK_BUTTON_PRESS || event->button != 3) return FALSE;
        auto* window = static_cast<Window*>(self);
        if (!window->Postponed(reinterpret_cast<GdkEvent*>(event))) window->list_pane_.ContextMenuAt(event);
        return TRUE;
      }), this);
      g_signal_connect(rows, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
        auto* window = static_cast<Window*>(self);
        return window->Postponed(reinterpret_cast<GdkEvent*>(event)) || window->Key(event) ? TRUE : FALSE;
      }), this);
      g_signal_connect(rows, "popup-menu", G_CALLBACK(+[](GtkWidget*, gpointer self) -> gboolean {
        static_cast<Window*>(self)->list_pane_.ContextMenuAt(nullptr);
        return TRUE;
      }), this);
    }
    g_signal_connect(tree, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
      if (event->type != GDK_BUTTON_PRESS || event->button != 3) return FALSE;
      auto* window = static_cast<Window*>(self);
      if (!window->Postponed(reinterpret_cast<GdkEvent*>(event))) window->tree_pane_.ContextMenuAt(event);
      return TRUE;
    }), this);
    // The view's own toolbar, if it has one, above its list.
    GtkWidget* view = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(view), bars_.ListBar(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(view), list_pane_.Widget(), TRUE, TRUE, 0);
    gtk_paned_pack2(GTK_PANED(paned), view, TRUE, FALSE);

    // Files of the desktop dropped onto the view or onto a folder of the tree; the view's own rows
    // dropped onto a folder of the tree (list_pane.h).
    GtkTargetEntry* targets = RowTargets();
    const auto drop_action = static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE);
    gtk_icon_view_enable_model_drag_dest(GTK_ICON_VIEW(icons), targets + 1, 1, drop_action);
    for (GtkWidget* target : {list, tree, icons}) {
      if (target != icons) {
        gtk_tree_view_enable_model_drag_dest(GTK_TREE_VIEW(target), target == tree ? targets : targets + 1,
                                             target == tree ? 2 : 1, drop_action);
      }
      g_signal_connect(target, "drag-data-received", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint x,
                                                                    gint y, GtkSelectionData* data, guint info, guint time,
                                                                    gpointer self) {
        // Not the tree view's own handling of rows moved in its model.
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        static_cast<Window*>(self)->Dropped(widget, context, x, y, data, info, time);
      }), this);
    }

    gtk_box_pack_start(GTK_BOX(outer), bars_.StatusBar(), FALSE, FALSE, 2);
  }

  ~Window() { gtk_widget_destroy(window_); }

  void Start(const std::string& path) {
    gtk_widget_show_all(window_);
    controller_.Start(path);
    // The tree opens at the player, its folders shown.
    tree_pane_.ExpandRoot();
  }
  bool Closed() const { return closed_ || controller_.Closed(); }

 private:
  // The loop: GTK's.
  void Later(std::function<void()> task) override { desktop::Later(alive_, std::move(task)); }
  void Guarded(const std::function<void()>& work) override { desktop::Guarded(work); }

  // The face: the bars, the tree and the list.
  void ShowView(const FolderView& view, const std::vector<compat::MenuItem>& menus) override {
    bars_.ShowStatus(view.status);
    bars_.ShowButtons(view.buttons);
    bars_.ShowListButtons(view.innerButtons);
    bars_.ShowMenus(menus);
    list_pane_.Show(view);
  }
  void ShowTitle(const std::string& title) override { gtk_window_set_title(GTK_WINDOW(window_), title.c_str()); }
  // Nothing of the folder before stays: its rows, its toolbar above the list, its status texts.
  void ClearList() override {
    list_pane_.Clear();
    bars_.ShowListButtons({});
    bars_.ShowStatus({});
  }
  void FollowInTree(const std::string& path) override { tree_pane_.FollowInTree(path); }
  void ReloadTree() override { tree_pane_.ReloadTree(); }
  void ShowStatusBar(bool shown) override { bars_.ShowStatusBar(shown); }
  bool StartRename() override { return list_pane_.StartRename(); }

  // The keys the window gives a meaning (Ctrl+A is the list's own), and the view's own keys of its list.
  bool Key(GdkEventKey* event) {
    const bool alt = (event->state & GDK_MOD1_MASK) != 0;
    const bool control = (event->state & GDK_CONTROL_MASK) != 0;
    const bool shift = (event->state & GDK_SHIFT_MASK) != 0;
    WindowKey key = WindowKey::kOpen;
    switch (event->keyval) {
      case GDK_KEY_Return:
      case GDK_KEY_KP_Enter:
        key = alt ? WindowKey::kProperties : WindowKey::kOpen;
        break;
      case GDK_KEY_c:
      case GDK_KEY_C:
        if (!control) return false;
        key = WindowKey::kCopyToComputer;
        break;
      case GDK_KEY_v:
      case GDK_KEY_V:
        if (!control) return false;
        key = WindowKey::kPaste;
        break;
      case GDK_KEY_Insert:
      case GDK_KEY_KP_Insert:
        if (shift) {
          key = WindowKey::kPaste;
        } else if (control) {
          key = WindowKey::kCopyToComputer;
        } else {
          return false;
        }
        break;
      case GDK_KEY_AudioNext:
        key = WindowKey::kNextTrack;
        break;
      case GDK_KEY_AudioPrev:
        key = WindowKey::kPreviousTrack;
        break;
      case GDK_KEY_AudioStop:
        key = WindowKey::kStopPlayback;
        break;
      case GDK_KEY_AudioPlay:
      case GDK_KEY_AudioPause:
        key = WindowKey::kPlayPause;
        break;
      case GDK_KEY_Delete:
        key = WindowKey::kDelete;
        break;
      case GDK_KEY_F2:
        key = WindowKey::kRename;
        break;
      case GDK_KEY_F5:
        key = WindowKey::kReload;
        break;
      case GDK_KEY_BackSpace:
        key = WindowKey::kParent;
        break;
      case GDK_KEY_Up:
        if (!alt) return false;
        key = WindowKey::kParent;
        break;
      default:
        return false;
    }
    return controller_.Key(key, list_pane_.SelectedRows());
  }

  // Whether an event of the user came while a host action runs: it is then dispatched again when the
  // action ends (its menu or key may need the host).
  bool Postponed(GdkEvent* event) {
    if (!controller_.Busy()) return false;
    GdkEvent* copy = gdk_event_copy(event);
    controller_.Defer([copy] {
      gtk_main_do_event(copy);
      gdk_event_free(copy);
    });
    return true;
  }

  // Rows of the view dropped onto a folder of the tree (the folder's path, then an item per line), or
  // files of the desktop onto the view or a folder of the tree.
  void Dropped(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint info,
               guint time) {
    if (info == kRowsInfo) {
      const guchar* bytes = gtk_selection_data_get_data(data);
      const gint length = gtk_selection_data_get_length(data);
      const std::string folder = tree_pane_.TreeFolderAt(x, y);
      gtk_drag_finish(context, !folder.empty() && length > 0, FALSE, time);
      if (folder.empty() || length <= 0) return;
      std::vector<std::string> lines;
      std::string line;
      for (const char c : std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length))) {
        if (c != '\n') {
          line += c;
          continue;
        }
        lines.push_back(line);
        line.clear();
      }
      lines.push_back(line);
      const std::string from = lines.front();
      lines.erase(lines.begin());
      controller_.DropRows(from, lines, folder);
      return;
    }
    std::vector<std::string> files;
    gchar** list = gtk_selection_data_get_uris(data);
    for (gchar** uri = list; list != nullptr && *uri != nullptr; ++uri) {
      if (gchar* file = g_filename_from_uri(*uri, nullptr, nullptr)) {
        files.emplace_back(file);
        g_free(file);
      }
    }
    g_strfreev(list);
    const bool tree = widget == tree_pane_.View();
    const std::string folder = tree ? tree_pane_.TreeFolderAt(x, y) : controller_.Path();
    gtk_drag_finish(context, !files.empty() && !folder.empty(), FALSE, time);
    if (!files.empty() && !folder.empty()) controller_.DropFiles(folder, tree ? "" : list_pane_.ItemAt(widget, x, y), files);
  }

  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  GtkWidget* window_ = nullptr;
  FolderController controller_;
  FrameBars bars_;
  TreePane tree_pane_;
  ListPane list_pane_;
  bool closed_ = false;
};

}  // namespace

bool Run(FolderHost& host, const std::string& title, const std::string& path) {
  Window window(host, title);
  window.Start(path);
  desktop::RunUntil([&window] { return window.Closed(); });
  return true;
}

}  // namespace shell_window
