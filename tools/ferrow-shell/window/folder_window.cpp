// The folder window on GTK 3 (see folder_window.h): the bars (frame_bars.h), the folder tree
// (tree_pane.h) and the list (list_pane.h), wired together. The window runs the host's actions one at a
// time, the user's commands after the action under way.
#include "tools/ferrow-shell/window/folder_window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compat/shell/host_browser.h"
#include "compat/ui/gtk/gtk_internal.h"
#include "tools/ferrow-shell/window/folder_paths.h"
#include "tools/ferrow-shell/window/frame_bars.h"
#include "tools/ferrow-shell/window/list_pane.h"
#include "tools/ferrow-shell/window/pane_owner.h"
#include "tools/ferrow-shell/window/tree_pane.h"

namespace shell_window {

namespace {

namespace desktop = compat::desktop;

class Window : public PaneOwner {
 public:
  Window(FolderHost& host, const std::string& title)
      : host_(host),
        title_(title),
        bars_(*this, [this](int command) { MenuChosen(command); }),
        tree_pane_(*this, title),
        list_pane_(*this) {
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
    GtkWidget* tree = tree_pane_.View();
    g_signal_connect(list, "row-activated", G_CALLBACK(+[](GtkTreeView*, GtkTreePath* row, GtkTreeViewColumn*, gpointer self) {
      auto* window = static_cast<Window*>(self);
      const std::string item = window->list_pane_.RowItem(row);
      window->Command([window, item] { window->Open(item); });
    }), this);
    g_signal_connect(list, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
      if (event->type != GDK_BUTTON_PRESS || event->button != 3) return FALSE;
      auto* window = static_cast<Window*>(self);
      if (!window->Postponed(reinterpret_cast<GdkEvent*>(event))) window->list_pane_.ContextMenuAt(event);
      return TRUE;
    }), this);
    g_signal_connect(list, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
      auto* window = static_cast<Window*>(self);
      return window->Postponed(reinterpret_cast<GdkEvent*>(event)) || window->Key(event) ? TRUE : FALSE;
    }), this);
    g_signal_connect(list, "popup-menu", G_CALLBACK(+[](GtkWidget*, gpointer self) -> gboolean {
      static_cast<Window*>(self)->list_pane_.ContextMenuAt(nullptr);
      return TRUE;
    }), this);
    gtk_paned_pack2(GTK_PANED(paned), list_pane_.Widget(), TRUE, FALSE);

    // Files of the desktop dropped onto the view or onto a folder of the tree; the view's own rows
    // dropped onto a folder of the tree (list_pane.h).
    GtkTargetEntry* targets = RowTargets();
    for (GtkWidget* target : {list, tree}) {
      gtk_tree_view_enable_model_drag_dest(GTK_TREE_VIEW(target), target == tree ? targets : targets + 1,
                                           target == tree ? 2 : 1,
                                           static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE));
      g_signal_connect(target, "drag-data-received", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint x,
                                                                    gint y, GtkSelectionData* data, guint info, guint time,
                                                                    gpointer self) {
        auto* window = static_cast<Window*>(self);
        // Not the tree view's own handling of rows moved in its model.
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        if (info == kRowsInfo) {
          const guchar* bytes = gtk_selection_data_get_data(data);
          const gint length = gtk_selection_data_get_length(data);
          const std::string folder = window->tree_pane_.TreeFolderAt(x, y);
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
          window->Command([window, from, lines, folder] {
            window->Act([&] { window->host_.DragRows(from, lines, folder); });
            window->Refresh();
          });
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
        const std::string folder =
            widget == window->tree_pane_.View() ? window->tree_pane_.TreeFolderAt(x, y) : window->path_;
        gtk_drag_finish(context, !files.empty() && !folder.empty(), FALSE, time);
        if (files.empty() || folder.empty()) return;
        window->Command([window, folder, files] {
          window->Act([&] { window->host_.DropFiles(folder, files); });
          window->Refresh();
        });
      }), this);
    }

    gtk_box_pack_start(GTK_BOX(outer), bars_.StatusBar(), FALSE, FALSE, 2);
  }

  ~Window() {
    host_.Watch(nullptr);
    host_.FollowBrowsing(nullptr);
    gtk_widget_destroy(window_);
  }

  void Start(const std::string& path) {
    gtk_widget_show_all(window_);
    host_.Watch([this](bool folders) { Changed(folders); });
    host_.FollowBrowsing([this](const std::string& path) {
      desktop::Later(alive_, [this, path] {
        if (!path.empty()) {
          Browse(path);
        } else if (history_.size() > 1) {
          history_.pop_back();
          const std::string back = history_.back();
          history_.pop_back();
          Browse(back);
        }
      });
    });
    Browse(path);
    // The tree opens at the player, its folders shown.
    tree_pane_.ExpandRoot();
  }
  bool Closed() const { return closed_; }

 private:
  FolderHost& Host() override { return host_; }
  const std::string& Path() const override { return path_; }
  void BrowseLater(const std::string& path) override {
    desktop::Later(alive_, [this, path] { Browse(path); });
  }

  // The keys of a file manager: Enter opens, Delete is the view's (its rows selected), F2 the menu's
  // Rename, F5 reads
  // the folder again, Backspace and Alt+Up go to the parent (Ctrl+A is the list's own).
  bool Key(GdkEventKey* event) {
    const bool alt = (event->state & GDK_MOD1_MASK) != 0;
    const std::vector<std::string> rows = list_pane_.SelectedRows();
    switch (event->keyval) {
      case GDK_KEY_Return:
      case GDK_KEY_KP_Enter:
        if (rows.empty()) return false;
        Command([this, item = rows.front()] { Open(item); });
        return true;
      case GDK_KEY_Delete:
        if (rows.empty()) return false;
        Command([this, folder = path_, rows] {
          Act([&] { host_.DeleteRows(folder, rows); });
          Refresh();
        });
        return true;
      case GDK_KEY_F2: {
        // The keys typed after F2 are the new name and its Return, also those that came while the
        // menu was read: they are dispatched once the name's field is open, never to the list.
        if (rows.size() != 1) return false;
        holding_ = true;
        const bool started = list_pane_.StartRename();
        holding_ = false;
        RunDeferred();
        return started;
      }
      case GDK_KEY_F5:
        Command([this] {
          host_.Reload();
          Refresh();
        });
        return true;
      case GDK_KEY_BackSpace:
        GoUp();
        return true;
      case GDK_KEY_Up:
        if (!alt) return false;
        GoUp();
        return true;
      default:
        return false;
    }
  }

  void GoUp() {
    std::vector<std::string> names = Names(path_);
    if (names.empty()) return;
    names.pop_back();
    std::string parent = "/";
    for (std::size_t i = 0; i < names.size(); ++i) parent += (i > 0 ? "/" : "") + Component(names[i]);
    BrowseLater(parent);
  }

  // Runs a host's action; the window is not read meanwhile (the action may wait in a dialog). The
  // commands asked meanwhile run when it ends.
  void Act(const std::function<void()>& action) override {
    const bool outer = !busy_;
    busy_ = true;
    desktop::Guarded(action);
    busy_ = !outer;
    if (!outer) return;
    RunDeferred();
    if (folders_changed_ || refresh_pending_) ShowChanges();
  }

  // The commands and events asked while an action ran, in their order (not while they are held).
  void RunDeferred() {
    while (!holding_ && !deferred_.empty()) {
      const std::function<void()> command = std::move(deferred_.front());
      deferred_.erase(deferred_.begin());
      command();
    }
  }

  // Runs a user's command from the loop once no host action is under way: the loop also runs inside
  // the host's actions (its windows pump it), where a second action must not begin.
  void Command(std::function<void()> command) override {
    desktop::Later(alive_, [this, command = std::move(command)] {
      if (busy_) {
        deferred_.push_back(command);
      } else {
        command();
      }
    });
  }

  // Whether an event of the user came while a host action runs: it is then dispatched again when the
  // action ends (its menu or key may need the host).
  bool Postponed(GdkEvent* event) {
    if (!busy_) return false;
    GdkEvent* copy = gdk_event_copy(event);
    deferred_.push_back([copy] {
      gtk_main_do_event(copy);
      gdk_event_free(copy);
    });
    return true;
  }

  // Told of a change (any thread): the window reads it from the loop, once for any number of changes
  // told meanwhile. The frame's changes while the window reads are in what it reads.
  void Changed(bool folders) {
    if (folders) {
      folders_changed_ = true;
    } else if (reading_) {
      return;
    }
    ShowChanges();
  }

  void ShowChanges() {
    if (change_scheduled_.exchange(true)) return;
    desktop::Later(alive_, [this] {
      change_scheduled_ = false;
      if (busy_) {  // the action under way shows the changes when it ends
        refresh_pending_ = true;
        return;
      }
      refresh_pending_ = false;
      if (folders_changed_.exchange(false)) {
        host_.Reload();
        tree_pane_.ReloadTree();
      }
      Refresh();
    });
  }

  void Open(const std::string& item) {
    const FolderView& shown = list_pane_.Shown();
    const auto at = std::find(shown.items.begin(), shown.items.end(), item);
    if (item.empty() || at == shown.items.end()) return;
    const std::string name = shown.names[static_cast<std::size_t>(at - shown.items.begin())];
    bool browsed = false;
    const std::string folder = path_;
    Act([&] { browsed = host_.OpenRow(folder, item); });
    if (browsed) {
      Browse(Child(folder, name));
    } else {
      Refresh();
    }
  }

  void Browse(const std::string& path) {
    if (path == path_) return;
    path_ = path;
    history_.push_back(path);
    tree_pane_.FollowInTree(path);
    const std::vector<std::string> names = Names(path);
    gtk_window_set_title(GTK_WINDOW(window_), names.empty() ? title_.c_str() : names.back().c_str());
    list_pane_.Clear();
    Refresh();
  }

  // Reads the shown folder's view again; the list is made again only when something changed.
  void Refresh() override {
    if (path_.empty()) return;
    if (busy_) {  // asked from a loop an action runs: read when the action ends
      refresh_pending_ = true;
      return;
    }
    // The loop runs while the host reads (its windows pump it), so a click may browse elsewhere
    // meanwhile: the host is given the folder by value, and a read of a folder no longer shown is
    // dropped (the browse reads its own folder).
    FolderView view;
    bool shown = false;
    const std::string folder = path_;
    reading_ = true;
    Act([&] { shown = host_.Show(folder, view); });
    reading_ = false;
    if (!shown || folder != path_) return;
    bars_.ShowStatus(view.status);
    bars_.ShowButtons(view.buttons);
    bars_.ShowMenus(view.menus, view.details);
    list_pane_.Show(std::move(view));
  }

  void MenuChosen(int command) {
    switch (command) {
      case compat::kFrameClose:
        closed_ = true;
        return;
      case compat::kFrameStatusBar:
        bars_.ToggleStatus();
        break;
      case compat::kFrameRefresh:
        host_.Reload();
        break;
      case compat::kFrameAbout:
        Act([&] { host_.About(); });
        break;
      default:
        Act([&] { host_.ChooseMenu(command); });
        break;
    }
    Refresh();
  }

  FolderHost& host_;
  std::string title_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  GtkWidget* window_ = nullptr;
  FrameBars bars_;
  TreePane tree_pane_;
  ListPane list_pane_;
  // A change told and not yet shown; folders to read anew.
  std::atomic<bool> change_scheduled_{false};
  std::atomic<bool> folders_changed_{false};
  std::atomic<bool> reading_{false};
  bool refresh_pending_ = false;  // a read asked while an action ran
  std::vector<std::function<void()>> deferred_;  // commands asked while an action ran
  bool closed_ = false;
  bool busy_ = false;
  bool holding_ = false;  // the deferred wait until the name's field of a rename is open
  std::string path_;
  std::vector<std::string> history_;  // the folders shown, the last one shown last
};

}  // namespace

bool Run(FolderHost& host, const std::string& title, const std::string& path) {
  Window window(host, title);
  window.Start(path);
  desktop::RunUntil([&window] { return window.Closed(); });
  return true;
}

}  // namespace shell_window
