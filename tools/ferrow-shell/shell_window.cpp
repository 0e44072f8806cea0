// The host's window on GTK 3 (see shell_window.h).
#include "tools/ferrow-shell/shell_window.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "compat/ui/gtk/gtk_internal.h"
#include "compat/shell/host_browser.h"
#include "tools/ferrow-shell/item_icons.h"

// A text cell with the icon of its item before the text: one renderer, so that the cell's accessible
// text stays the name; its accessible description is the icon's name.
struct IconTextCell {
  GtkCellRendererText parent;
  gchar* icon_name;
};
struct IconTextCellClass {
  GtkCellRendererTextClass parent_class;
};
struct IconTextCellAccessible {
  GtkTextCellAccessible parent;
};
struct IconTextCellAccessibleClass {
  GtkTextCellAccessibleClass parent_class;
};

G_DEFINE_TYPE(IconTextCell, icon_text_cell, GTK_TYPE_CELL_RENDERER_TEXT)
G_DEFINE_TYPE(IconTextCellAccessible, icon_text_cell_accessible, GTK_TYPE_TEXT_CELL_ACCESSIBLE)

namespace {

constexpr int kIconSize = 16;
constexpr int kIconRoom = kIconSize + 4;  // the icon and the space after it
// The average character width of the 8-point font the views give their column widths for, and the room
// a heading needs beside its text (padding and the sort arrow).
constexpr double kViewCharWidth = 6.0;
constexpr int kHeadingRoom = 30;
enum { kPropIconName = 1 };

GdkRectangle TextArea(const GdkRectangle* area) {
  GdkRectangle text = *area;
  text.x += kIconRoom;
  text.width = std::max(0, text.width - kIconRoom);
  return text;
}

}  // namespace

static void icon_text_cell_init(IconTextCell* self) { self->icon_name = nullptr; }

static void icon_text_cell_class_init(IconTextCellClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->finalize = [](GObject* self) {
    g_free(reinterpret_cast<IconTextCell*>(self)->icon_name);
    G_OBJECT_CLASS(icon_text_cell_parent_class)->finalize(self);
  };
  object->set_property = [](GObject* self, guint id, const GValue* value, GParamSpec* property) {
    if (id != kPropIconName) {
      G_OBJECT_WARN_INVALID_PROPERTY_ID(self, id, property);
      return;
    }
    auto* cell = reinterpret_cast<IconTextCell*>(self);
    g_free(cell->icon_name);
    cell->icon_name = g_value_dup_string(value);
  };
  object->get_property = [](GObject* self, guint id, GValue* value, GParamSpec* property) {
    if (id != kPropIconName) {
      G_OBJECT_WARN_INVALID_PROPERTY_ID(self, id, property);
      return;
    }
    g_value_set_string(value, reinterpret_cast<IconTextCell*>(self)->icon_name);
  };
  g_object_class_install_property(object, kPropIconName,
                                  g_param_spec_string("icon-name", "Icon name", "The item's icon in the desktop's theme",
                                                      nullptr, G_PARAM_READWRITE));
  GtkCellRendererClass* cell = GTK_CELL_RENDERER_CLASS(klass);
  cell->get_preferred_width = [](GtkCellRenderer* self, GtkWidget* widget, gint* minimum, gint* natural) {
    GTK_CELL_RENDERER_CLASS(icon_text_cell_parent_class)->get_preferred_width(self, widget, minimum, natural);
    if (minimum != nullptr) *minimum += kIconRoom;
    if (natural != nullptr) *natural += kIconRoom;
  };
  cell->get_preferred_height = [](GtkCellRenderer* self, GtkWidget* widget, gint* minimum, gint* natural) {
    GTK_CELL_RENDERER_CLASS(icon_text_cell_parent_class)->get_preferred_height(self, widget, minimum, natural);
    gint ypad = 0;
    gtk_cell_renderer_get_padding(self, nullptr, &ypad);
    if (minimum != nullptr) *minimum = std::max(*minimum, kIconSize + 2 * ypad);
    if (natural != nullptr) *natural = std::max(*natural, kIconSize + 2 * ypad);
  };
  cell->get_preferred_height_for_width = [](GtkCellRenderer* self, GtkWidget* widget, gint width, gint* minimum,
                                            gint* natural) {
    GTK_CELL_RENDERER_CLASS(icon_text_cell_parent_class)
        ->get_preferred_height_for_width(self, widget, std::max(0, width - kIconRoom), minimum, natural);
    gint ypad = 0;
    gtk_cell_renderer_get_padding(self, nullptr, &ypad);
    if (minimum != nullptr) *minimum = std::max(*minimum, kIconSize + 2 * ypad);
    if (natural != nullptr) *natural = std::max(*natural, kIconSize + 2 * ypad);
  };
  cell->render = [](GtkCellRenderer* self, cairo_t* cr, GtkWidget* widget, const GdkRectangle* background,
                    const GdkRectangle* area, GtkCellRendererState flags) {
    const gchar* name = reinterpret_cast<IconTextCell*>(self)->icon_name;
    if (name != nullptr && *name != '\0') {
      const int scale = gtk_widget_get_scale_factor(widget);
      const gchar* names[] = {name, "text-x-generic", nullptr};
      GtkIconInfo* info = gtk_icon_theme_choose_icon_for_scale(gtk_icon_theme_get_for_screen(gtk_widget_get_screen(widget)),
                                                                names, kIconSize, scale, GTK_ICON_LOOKUP_FORCE_SIZE);
      GdkPixbuf* pixbuf = info != nullptr ? gtk_icon_info_load_icon(info, nullptr) : nullptr;
      if (pixbuf != nullptr) {
        gint xpad = 0;
        gtk_cell_renderer_get_padding(self, &xpad, nullptr);
        cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(pixbuf, scale, gtk_widget_get_window(widget));
        gtk_render_icon_surface(gtk_widget_get_style_context(widget), cr, surface, area->x + xpad,
                                area->y + (area->height - kIconSize) / 2);
        cairo_surface_destroy(surface);
        g_object_unref(pixbuf);
      }
      if (info != nullptr) g_object_unref(info);
    }
    const GdkRectangle text = TextArea(area);
    GTK_CELL_RENDERER_CLASS(icon_text_cell_parent_class)->render(self, cr, widget, background, &text, flags);
  };
  cell->start_editing = [](GtkCellRenderer* self, GdkEvent* event, GtkWidget* widget, const gchar* path,
                           const GdkRectangle* background, const GdkRectangle* area,
                           GtkCellRendererState flags) -> GtkCellEditable* {
    const GdkRectangle text = TextArea(area);
    return GTK_CELL_RENDERER_CLASS(icon_text_cell_parent_class)
        ->start_editing(self, event, widget, path, background, &text, flags);
  };
  gtk_cell_renderer_class_set_accessible_type(cell, icon_text_cell_accessible_get_type());
}

static void icon_text_cell_accessible_init(IconTextCellAccessible*) {}

static void icon_text_cell_accessible_class_init(IconTextCellAccessibleClass* klass) {
  GTK_CELL_ACCESSIBLE_CLASS(klass)->update_cache = [](GtkCellAccessible* self, gboolean emit) {
    GTK_CELL_ACCESSIBLE_CLASS(icon_text_cell_accessible_parent_class)->update_cache(self, emit);
    GtkCellRenderer* renderer = nullptr;
    g_object_get(self, "renderer", &renderer, nullptr);
    if (renderer == nullptr) return;
    gchar* name = nullptr;
    g_object_get(renderer, "icon-name", &name, nullptr);
    atk_object_set_description(ATK_OBJECT(self), name != nullptr ? name : "");
    g_free(name);
    g_object_unref(renderer);
  };
}

namespace shell_window {

namespace {

namespace desktop = compat::desktop;

GtkCellRenderer* NewIconTextCell() { return GTK_CELL_RENDERER(g_object_new(icon_text_cell_get_type(), nullptr)); }

enum TreeColumn { kTreeName, kTreePath, kTreeLoaded, kTreeIcon, kTreeColumns };
// The rows of a drag inside the window: the folder's path, then a row's name per line.
constexpr const char* kRowsTarget = "application/x-ferrow-shell-rows";
constexpr guint kRowsInfo = 1;
constexpr guint kUrisInfo = 2;

std::string Child(const std::string& path, const std::string& name) {
  return (path == "/" ? "/" : path + "/") + Component(name);
}

// The names of a path (see Component).
std::vector<std::string> Names(const std::string& path) {
  std::vector<std::string> names;
  std::string name;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '\\' && i + 1 < path.size()) {
      name += path[++i];
    } else if (path[i] == '/') {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name += path[i];
    }
  }
  if (!name.empty()) names.push_back(name);
  return names;
}

void ClearChildren(GtkWidget* container) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* child = children; child != nullptr; child = child->next) gtk_widget_destroy(GTK_WIDGET(child->data));
  g_list_free(children);
}

class Window {
 public:
  Window(FolderHost& host, const std::string& title) : host_(host), title_(title) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), 1000, 560);
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
      static_cast<Window*>(self)->closed_ = true;
      return TRUE;
    }), this);

    GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), outer);
    menu_bar_ = gtk_menu_bar_new();
    gtk_box_pack_start(GTK_BOX(outer), menu_bar_, FALSE, FALSE, 0);
    toolbar_ = gtk_toolbar_new();
    gtk_toolbar_set_style(GTK_TOOLBAR(toolbar_), GTK_TOOLBAR_TEXT);
    atk_object_set_name(gtk_widget_get_accessible(toolbar_), "Toolbar");
    gtk_box_pack_start(GTK_BOX(outer), toolbar_, FALSE, FALSE, 0);
    GtkWidget* paned = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_box_pack_start(GTK_BOX(outer), paned, TRUE, TRUE, 0);

    // The folder tree: a folder's children are read when it is first expanded.
    tree_store_ = gtk_tree_store_new(kTreeColumns, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_BOOLEAN, G_TYPE_STRING);
    tree_ = gtk_tree_view_new_with_model(GTK_TREE_MODEL(tree_store_));
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(tree_), FALSE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(tree_), gtk_tree_view_column_new_with_attributes(
        "Folders", NewIconTextCell(), "text", kTreeName, "icon-name", kTreeIcon, nullptr));
    atk_object_set_name(gtk_widget_get_accessible(tree_), "Folders");
    GtkTreeIter root;
    gtk_tree_store_append(tree_store_, &root, nullptr);
    gtk_tree_store_set(tree_store_, &root, kTreeName, title.c_str(), kTreePath, "/", kTreeLoaded, FALSE, kTreeIcon,
                       "multimedia-player", -1);
    AddPlaceholder(&root);
    g_signal_connect(tree_, "test-expand-row", G_CALLBACK(+[](GtkTreeView*, GtkTreeIter* iter, GtkTreePath*, gpointer self) -> gboolean {
      desktop::Guarded([&] { static_cast<Window*>(self)->Expand(iter); });
      return FALSE;
    }), this);
    g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree_)), "changed",
                     G_CALLBACK(+[](GtkTreeSelection* selection, gpointer self) {
      GtkTreeModel* model = nullptr;
      GtkTreeIter iter;
      if (!gtk_tree_selection_get_selected(selection, &model, &iter)) return;
      gchar* path = nullptr;
      gtk_tree_model_get(model, &iter, kTreePath, &path, -1);
      const std::string chosen = path != nullptr ? path : "/";
      g_free(path);
      auto* window = static_cast<Window*>(self);
      desktop::Later(window->alive_, [window, chosen] { window->Browse(chosen); });
    }), this);
    GtkWidget* tree_scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_size_request(tree_scroll, 220, -1);
    gtk_container_add(GTK_CONTAINER(tree_scroll), tree_);
    gtk_paned_pack1(GTK_PANED(paned), tree_scroll, FALSE, FALSE);

    list_ = gtk_tree_view_new();
    atk_object_set_name(gtk_widget_get_accessible(list_), "Items");
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(list_)), GTK_SELECTION_MULTIPLE);
    // The user's selection is the view's too (its status texts follow it).
    g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(list_)), "changed",
                     G_CALLBACK(+[](GtkTreeSelection*, gpointer self) { static_cast<Window*>(self)->SelectionChanged(); }),
                     this);
    g_signal_connect(list_, "row-activated", G_CALLBACK(+[](GtkTreeView*, GtkTreePath* row, GtkTreeViewColumn*, gpointer self) {
      auto* window = static_cast<Window*>(self);
      const std::string item = window->RowItem(row);
      window->Command([window, item] { window->Open(item); });
    }), this);
    g_signal_connect(list_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
      if (event->type != GDK_BUTTON_PRESS || event->button != 3) return FALSE;
      auto* window = static_cast<Window*>(self);
      if (!window->Postponed(reinterpret_cast<GdkEvent*>(event))) window->ContextMenuAt(event);
      return TRUE;
    }), this);
    g_signal_connect(list_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
      auto* window = static_cast<Window*>(self);
      return window->Postponed(reinterpret_cast<GdkEvent*>(event)) || window->Key(event) ? TRUE : FALSE;
    }), this);
    g_signal_connect(list_, "popup-menu", G_CALLBACK(+[](GtkWidget*, gpointer self) -> gboolean {
      static_cast<Window*>(self)->ContextMenuAt(nullptr);
      return TRUE;
    }), this);
    GtkWidget* list_scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(list_scroll), list_);
    gtk_paned_pack2(GTK_PANED(paned), list_scroll, TRUE, FALSE);

    // Files of the desktop dropped onto the view or onto a folder of the tree.
    // Rows of the view dragged onto a folder of the tree go through the view's drag; dragged onto a
    // folder of the desktop they are the copies the view's data object makes, as text/uri-list.
    // The tree takes the window's own rows before files (a drag out of the view offers both).
    static GtkTargetEntry targets[] = {{const_cast<gchar*>(kRowsTarget), GTK_TARGET_SAME_APP, kRowsInfo},
                                       {const_cast<gchar*>("text/uri-list"), 0, kUrisInfo}};
    gtk_tree_view_enable_model_drag_source(GTK_TREE_VIEW(list_), GDK_BUTTON1_MASK, targets, 2, GDK_ACTION_COPY);
    g_signal_connect(list_, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer self) {
      static_cast<Window*>(self)->copies_.reset();
    }), this);
    g_signal_connect(list_, "drag-data-get", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext*, GtkSelectionData* data,
                                                             guint info, guint, gpointer self) {
      g_signal_stop_emission_by_name(widget, "drag-data-get");
      auto* window = static_cast<Window*>(self);
      if (info == kUrisInfo) {
        window->DragDataUris(data);
        return;
      }
      if (info != kRowsInfo) return;
      std::string text = window->path_;
      for (const std::string& row : window->SelectedRows()) text += "\n" + row;
      gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(text.data()),
                             static_cast<gint>(text.size()));
    }), this);
    // The view's rows are no files to drop onto the view itself.
    g_signal_connect(list_, "drag-motion", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                                          gpointer) -> gboolean {
      if (gtk_drag_get_source_widget(context) != widget) return FALSE;
      gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
      return TRUE;
    }), nullptr);
    g_signal_connect(list_, "drag-drop", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                                        gpointer) -> gboolean {
      if (gtk_drag_get_source_widget(context) != widget) return FALSE;
      gtk_drag_finish(context, FALSE, FALSE, time);
      return TRUE;
    }), nullptr);
    for (GtkWidget* target : {list_, tree_}) {
      gtk_tree_view_enable_model_drag_dest(GTK_TREE_VIEW(target), target == tree_ ? targets : targets + 1,
                                           target == tree_ ? 2 : 1,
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
          const std::string folder = window->TreeFolderAt(x, y);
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
        const std::string folder = widget == window->tree_ ? window->TreeFolderAt(x, y) : window->path_;
        gtk_drag_finish(context, !files.empty() && !folder.empty(), FALSE, time);
        if (files.empty() || folder.empty()) return;
        window->Command([window, folder, files] {
          window->Act([&] { window->host_.DropFiles(folder, files); });
          window->Refresh();
        });
      }), this);
    }

    status_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    atk_object_set_name(gtk_widget_get_accessible(status_), "Status");
    gtk_widget_set_margin_start(status_, 6);
    gtk_widget_set_margin_end(status_, 6);
    gtk_box_pack_start(GTK_BOX(outer), status_, FALSE, FALSE, 2);

  }

  ~Window() {
    host_.Watch(nullptr);
    host_.FollowBrowsing(nullptr);
    gtk_widget_destroy(window_);
    g_object_unref(tree_store_);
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
    GtkTreePath* root = gtk_tree_path_new_first();
    gtk_tree_view_expand_row(GTK_TREE_VIEW(tree_), root, FALSE);
    gtk_tree_path_free(root);
  }
  bool Closed() const { return closed_; }

 private:
  // The selected rows as files of the computer: copied off the player once per drag, at the first
  // request of the drop's target.
  void DragDataUris(GtkSelectionData* data) {
    if (!copies_) {
      copies_ = std::vector<std::string>();
      const std::vector<std::string> rows = SelectedRows();
      Act([&, folder = path_] { *copies_ = host_.CopyOut(folder, rows); });
    }
    std::vector<gchar*> uris;
    for (const std::string& file : *copies_) {
      if (gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr)) uris.push_back(uri);
    }
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(data, uris.data());
    for (gchar* uri : uris) g_free(uri);
  }

  void AddPlaceholder(GtkTreeIter* parent) {
    GtkTreeIter placeholder;
    gtk_tree_store_append(tree_store_, &placeholder, parent);
    gtk_tree_store_set(tree_store_, &placeholder, kTreeName, "", kTreePath, "", kTreeLoaded, TRUE, -1);
  }

  void Expand(GtkTreeIter* iter) {
    gboolean loaded = FALSE;
    gchar* path = nullptr;
    gtk_tree_model_get(GTK_TREE_MODEL(tree_store_), iter, kTreePath, &path, kTreeLoaded, &loaded, -1);
    const std::string folder = path != nullptr ? path : "/";
    g_free(path);
    if (loaded) return;
    gtk_tree_store_set(tree_store_, iter, kTreeLoaded, TRUE, -1);
    GtkTreeIter child;
    while (gtk_tree_model_iter_children(GTK_TREE_MODEL(tree_store_), &child, iter)) gtk_tree_store_remove(tree_store_, &child);
    std::vector<Subfolder> subfolders;
    Act([&] { subfolders = host_.Subfolders(folder); });
    for (const Subfolder& subfolder : subfolders) {
      gtk_tree_store_append(tree_store_, &child, iter);
      const std::string icon = IconName(subfolder.picture.empty() ? "folder" : subfolder.picture);
      // A folder without subfolders has no expander (and nothing to read).
      gtk_tree_store_set(tree_store_, &child, kTreeName, subfolder.name.c_str(), kTreePath,
                         Child(folder, subfolder.name).c_str(), kTreeLoaded, subfolder.parent ? FALSE : TRUE, kTreeIcon,
                         icon.c_str(), -1);
      if (subfolder.parent) AddPlaceholder(&child);
    }
  }

  std::string TreeFolderAt(int x, int y) {
    GtkTreePath* row = nullptr;
    if (!gtk_tree_view_get_dest_row_at_pos(GTK_TREE_VIEW(tree_), x, y, &row, nullptr) || row == nullptr) return "";
    GtkTreeIter iter;
    std::string folder;
    if (gtk_tree_model_get_iter(GTK_TREE_MODEL(tree_store_), &iter, row)) {
      gchar* path = nullptr;
      gtk_tree_model_get(GTK_TREE_MODEL(tree_store_), &iter, kTreePath, &path, -1);
      folder = path != nullptr ? path : "";
      g_free(path);
    }
    gtk_tree_path_free(row);
    return folder;
  }

  // The store's columns after the view's texts: the icon's name, the item (its key), the item's name.
  static constexpr int kIconColumn = 0;
  static constexpr int kItemColumn = 1;
  static constexpr int kNameColumn = 2;
  static int StoreColumn(const FolderView& view, int what) {
    return static_cast<int>(std::max<std::size_t>(view.columns.size(), 1)) + what;
  }

  // The row's item (its key), or what else of it the store holds.
  std::string RowItem(GtkTreePath* row, int what = kItemColumn) {
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(list_));
    GtkTreeIter iter;
    if (model == nullptr || !gtk_tree_model_get_iter(model, &iter, row)) return "";
    gchar* text = nullptr;
    gtk_tree_model_get(model, &iter, StoreColumn(shown_, what), &text, -1);
    std::string item = text != nullptr ? text : "";
    g_free(text);
    return item;
  }

  // The items of the selected rows.
  std::vector<std::string> SelectedRows() {
    std::vector<std::string> items;
    GList* rows = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(list_)), nullptr);
    for (GList* row = rows; row != nullptr; row = row->next) {
      std::string item = RowItem(static_cast<GtkTreePath*>(row->data));
      if (!item.empty()) items.push_back(std::move(item));
    }
    g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    return items;
  }

  // The user changed the list's selection: the view's follows (not when the window set it).
  void SelectionChanged() {
    if (selecting_) return;
    Command([this, path = path_, rows = SelectedRows()] {
      if (path != path_) return;
      Act([&] { host_.Select(path, rows); });
      Refresh();
    });
  }

  // Selects the rows the view has selected.
  void ShowSelection(const std::vector<bool>& selected) {
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(list_));
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(list_));
    if (model == nullptr) return;
    selecting_ = true;
    GtkTreeIter iter;
    std::size_t row = 0;
    for (bool more = gtk_tree_model_get_iter_first(model, &iter); more; more = gtk_tree_model_iter_next(model, &iter), ++row) {
      const bool wanted = row < selected.size() && selected[row];
      if (wanted == static_cast<bool>(gtk_tree_selection_iter_is_selected(selection, &iter))) continue;
      if (wanted) {
        gtk_tree_selection_select_iter(selection, &iter);
      } else {
        gtk_tree_selection_unselect_iter(selection, &iter);
      }
    }
    selecting_ = false;
  }

  // The rows' menu (the clicked row joins the selection; a click on empty space clears it), or the
  // folder's own.
  void ContextMenuAt(GdkEventButton* event) {
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(list_));
    if (event != nullptr) {
      GtkTreePath* row = nullptr;
      if (gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(list_), static_cast<int>(event->x), static_cast<int>(event->y), &row,
                                        nullptr, nullptr, nullptr)) {
        if (!gtk_tree_selection_path_is_selected(selection, row)) {
          gtk_tree_selection_unselect_all(selection);
          gtk_tree_selection_select_path(selection, row);
        }
        gtk_tree_path_free(row);
      } else {
        gtk_tree_selection_unselect_all(selection);
      }
    }
    const std::vector<std::string> rows = SelectedRows();
    const std::string folder = path_;
    std::vector<compat::MenuItem> items;
    Act([&] { items = host_.MenuOf(folder, rows); });
    if (items.empty()) return;
    GtkWidget* menu = desktop::BuildMenu(items, [this, folder, rows](int command) {
      Command([this, folder, rows, command] {
        Act([&] { host_.Invoke(folder, rows, command); });
        Refresh();
      });
    });
    atk_object_set_name(gtk_widget_get_accessible(menu), "Context menu");
    gtk_menu_attach_to_widget(GTK_MENU(menu), list_, nullptr);
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
      g_idle_add(+[](gpointer widget) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(widget));
        return G_SOURCE_REMOVE;
      }, shell);
    }), nullptr);
    gtk_widget_show_all(menu);
    if (event != nullptr) {
      gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(event));
    } else {
      gtk_menu_popup_at_widget(GTK_MENU(menu), list_, GDK_GRAVITY_CENTER, GDK_GRAVITY_NORTH_WEST, nullptr);
    }
  }

  // The keys of a file manager: Enter opens, Delete is the view's (its rows selected), F2 the menu's
  // Rename, F5 reads
  // the folder again, Backspace and Alt+Up go to the parent (Ctrl+A is the list's own).
  bool Key(GdkEventKey* event) {
    const bool alt = (event->state & GDK_MOD1_MASK) != 0;
    const std::vector<std::string> rows = SelectedRows();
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
      case GDK_KEY_F2:
        return rows.size() == 1 && StartRename();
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

  // The command of the rows' context menu with that text (without mnemonic marks and a closing
  // "..."), 0 when it has none that can be chosen.
  int CommandOf(const std::vector<std::string>& rows, const std::string& text) {
    std::vector<compat::MenuItem> items;
    Act([&, folder = path_] { items = host_.MenuOf(folder, rows); });
    const std::function<int(const std::vector<compat::MenuItem>&)> find = [&](const std::vector<compat::MenuItem>& list) {
      for (const compat::MenuItem& item : list) {
        std::string shown = item.text;
        std::erase(shown, '&');
        if (shown.ends_with("...")) shown.resize(shown.size() - 3);
        if (item.submenu.empty() && shown == text && (item.flags & compat::kMenuGrayed) == 0) return item.command;
        if (const int inner = find(item.submenu)) return inner;
      }
      return 0;
    };
    return find(items);
  }

  // The selected row's name becomes editable in place when the folder can rename it.
  bool StartRename() {
    const std::vector<std::string> rows = SelectedRows();
    GtkTreeViewColumn* column = name_column_;
    if (rows.size() != 1 || column == nullptr || name_cell_ == nullptr || CommandOf(rows, "Rename") == 0) return false;
    GList* selected = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(list_)), nullptr);
    if (selected == nullptr) return false;
    g_object_set(name_cell_, "editable", TRUE, nullptr);
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(list_), static_cast<GtkTreePath*>(selected->data), column, TRUE);
    g_list_free_full(selected, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    return true;
  }

  // The name typed in place: the folder renames the row (a blank name or the same changes nothing).
  void EndRename(const gchar* row, const gchar* text) {
    g_object_set(name_cell_, "editable", FALSE, nullptr);
    GtkTreePath* at = gtk_tree_path_new_from_string(row);
    const std::string item = at != nullptr ? RowItem(at) : "";
    const std::string old_name = at != nullptr ? RowItem(at, kNameColumn) : "";
    if (at != nullptr) gtk_tree_path_free(at);
    const std::string name = text != nullptr ? text : "";
    if (item.empty() || name == old_name || name.find_first_not_of(" \t") == std::string::npos) return;
    Command([this, folder = path_, item, name] {
      Act([&] { host_.RenameRow(folder, item, name); });
      Refresh();
    });
  }

  void GoUp() {
    std::vector<std::string> names = Names(path_);
    if (names.empty()) return;
    names.pop_back();
    std::string parent = "/";
    for (std::size_t i = 0; i < names.size(); ++i) parent += (i > 0 ? "/" : "") + Component(names[i]);
    desktop::Later(alive_, [this, parent] { Browse(parent); });
  }

  // Runs a host's action; the window is not read meanwhile (the action may wait in a dialog). The
  // commands asked meanwhile run when it ends.
  void Act(const std::function<void()>& action) {
    const bool outer = !busy_;
    busy_ = true;
    desktop::Guarded(action);
    busy_ = !outer;
    if (!outer) return;
    while (!deferred_.empty()) {
      const std::function<void()> command = std::move(deferred_.front());
      deferred_.erase(deferred_.begin());
      command();
    }
    if (folders_changed_ || refresh_pending_) ShowChanges();
  }

  // Runs a user's command from the loop once no host action is under way: the loop also runs inside
  // the host's actions (its windows pump it), where a second action must not begin.
  void Command(std::function<void()> command) {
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
        ReloadTree();
      }
      Refresh();
    });
  }

  // Reads the loaded folders of the tree again: a folder whose subfolders changed gets them anew (and
  // stays open when it was).
  void ReloadTree() {
    GtkTreeIter root;
    if (gtk_tree_model_get_iter_first(GTK_TREE_MODEL(tree_store_), &root)) ReloadTree(&root);
    FollowInTree(path_);
  }

  void ReloadTree(GtkTreeIter* iter) {
    GtkTreeModel* model = GTK_TREE_MODEL(tree_store_);
    gboolean loaded = FALSE;
    gchar* text = nullptr;
    gtk_tree_model_get(model, iter, kTreePath, &text, kTreeLoaded, &loaded, -1);
    const std::string folder = text != nullptr ? text : "";
    g_free(text);
    if (!loaded || folder.empty()) return;
    std::vector<std::string> names;
    std::vector<Subfolder> subfolders;
    Act([&] { subfolders = host_.Subfolders(folder); });
    for (const Subfolder& subfolder : subfolders) names.push_back(subfolder.name);
    std::vector<std::string> shown;
    GtkTreeIter child;
    for (bool more = gtk_tree_model_iter_children(model, &child, iter); more; more = gtk_tree_model_iter_next(model, &child)) {
      gtk_tree_model_get(model, &child, kTreeName, &text, -1);
      shown.emplace_back(text != nullptr ? text : "");
      g_free(text);
    }
    if (names == shown) {
      for (bool more = gtk_tree_model_iter_children(model, &child, iter); more; more = gtk_tree_model_iter_next(model, &child))
        ReloadTree(&child);
      return;
    }
    GtkTreePath* row = gtk_tree_model_get_path(model, iter);
    const bool open = gtk_tree_view_row_expanded(GTK_TREE_VIEW(tree_), row);
    while (gtk_tree_model_iter_children(model, &child, iter)) gtk_tree_store_remove(tree_store_, &child);
    gtk_tree_store_set(tree_store_, iter, kTreeLoaded, FALSE, -1);
    AddPlaceholder(iter);
    if (open) gtk_tree_view_expand_row(GTK_TREE_VIEW(tree_), row, FALSE);
    gtk_tree_path_free(row);
  }

  void Open(const std::string& item) {
    const auto at = std::find(shown_.items.begin(), shown_.items.end(), item);
    if (item.empty() || at == shown_.items.end()) return;
    const std::string name = shown_.names[static_cast<std::size_t>(at - shown_.items.begin())];
    bool browsed = false;
    const std::string folder = path_;
    Act([&] { browsed = host_.OpenRow(folder, item); });
    if (browsed) {
      Browse(Child(folder, name));
    } else {
      Refresh();
    }
  }

  // The tree shows the folder: the folders above it expanded, its row selected.
  void FollowInTree(const std::string& path) {
    GtkTreeModel* model = GTK_TREE_MODEL(tree_store_);
    GtkTreeIter iter;
    if (!gtk_tree_model_get_iter_first(model, &iter)) return;
    std::string at = "/";
    for (const std::string& name : Names(path)) {
      GtkTreePath* row = gtk_tree_model_get_path(model, &iter);
      gtk_tree_view_expand_row(GTK_TREE_VIEW(tree_), row, FALSE);
      gtk_tree_path_free(row);
      at = Child(at, name);
      GtkTreeIter child;
      bool found = false;
      for (bool more = gtk_tree_model_iter_children(model, &child, &iter); more && !found;) {
        gchar* text = nullptr;
        gtk_tree_model_get(model, &child, kTreePath, &text, -1);
        found = text != nullptr && at == text;
        g_free(text);
        if (!found) more = gtk_tree_model_iter_next(model, &child);
      }
      if (!found) return;
      iter = child;
    }
    gtk_tree_selection_select_iter(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree_)), &iter);
    GtkTreePath* row = gtk_tree_model_get_path(model, &iter);
    gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(tree_), row, nullptr, FALSE, 0, 0);
    gtk_tree_path_free(row);
  }

  void Browse(const std::string& path) {
    if (path == path_) return;
    path_ = path;
    history_.push_back(path);
    FollowInTree(path);
    const std::vector<std::string> names = Names(path);
    gtk_window_set_title(GTK_WINDOW(window_), names.empty() ? title_.c_str() : names.back().c_str());
    // The previous folder's rows and columns go: a first read that finds the new view still empty
    // shows it empty, not the folder before under the new title.
    shown_ = FolderView();
    selecting_ = true;
    gtk_tree_view_set_model(GTK_TREE_VIEW(list_), nullptr);
    selecting_ = false;
    ShowColumns(shown_);
    Refresh();
  }

  // Reads the shown folder's view again; the list is made again only when something changed.
  void Refresh() {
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
    ShowStatus(view.status);
    ShowButtons(view.buttons);
    ShowMenus(view.menus, view.details);
    const bool same_columns = view.details == shown_.details && view.columns.size() == shown_.columns.size() &&
                              std::equal(view.columns.begin(), view.columns.end(), shown_.columns.begin(),
                                         [](const Column& a, const Column& b) { return a.heading == b.heading; });
    if (!same_columns) ShowColumns(view);
    if (same_columns && view.rows == shown_.rows && view.items == shown_.items && view.pictures == shown_.pictures &&
        gtk_tree_view_get_model(GTK_TREE_VIEW(list_)) != nullptr) {
      ShowSelection(view.selected);
      shown_ = std::move(view);
      ShowSort();
      return;
    }
    const std::size_t count = std::max<std::size_t>(view.columns.size(), 1);
    std::vector<GType> types(count + 3, G_TYPE_STRING);  // the texts, the icon's name, the item, its name
    GtkListStore* store = gtk_list_store_newv(static_cast<int>(types.size()), types.data());
    for (std::size_t r = 0; r < view.rows.size(); ++r) {
      const auto& row = view.rows[r];
      GtkTreeIter iter;
      gtk_list_store_append(store, &iter);
      for (std::size_t i = 0; i < row.size() && i < count; ++i)
        gtk_list_store_set(store, &iter, static_cast<int>(i), row[i].c_str(), -1);
      const std::string icon = IconName(r < view.pictures.size() ? view.pictures[r] : "");
      const std::string item = r < view.items.size() ? view.items[r] : "";
      const std::string name = r < view.names.size() ? view.names[r] : "";
      gtk_list_store_set(store, &iter, StoreColumn(view, kIconColumn), icon.c_str(), StoreColumn(view, kItemColumn),
                         item.c_str(), StoreColumn(view, kNameColumn), name.c_str(), -1);
    }
    selecting_ = true;
    gtk_tree_view_set_model(GTK_TREE_VIEW(list_), GTK_TREE_MODEL(store));
    selecting_ = false;
    g_object_unref(store);
    shown_ = std::move(view);
    ShowSelection(shown_.selected);
    ShowSort();  // after the model: a new model takes the columns' marks away
  }

  // The arrow on the column the view's order follows, none where the view keeps its own order.
  void ShowSort() {
    for (std::size_t i = 0; i < shown_.columns.size() && i < columns_.size(); ++i) {
      GtkTreeViewColumn* column = columns_[i];
      if (column == nullptr) continue;
      gtk_tree_view_column_set_sort_indicator(column, static_cast<int>(i) == shown_.sorted);
      gtk_tree_view_column_set_sort_order(column, shown_.descending ? GTK_SORT_DESCENDING : GTK_SORT_ASCENDING);
    }
  }

  // The column that shows the items' names and icons: the one headed "Name", else the first.
  static std::size_t NameColumn(const FolderView& view) {
    for (std::size_t i = 0; i < view.columns.size(); ++i) {
      if (view.columns[i].heading == "Name") return i;
    }
    return 0;
  }

  // The view's columns: widths given for an 8-point font grown to the list's font and to the heading,
  // the names' icons in the name column, right-aligned texts where the view aligns them. A view that
  // shows its names only has the name column alone.
  void ShowColumns(const FolderView& view) {
    name_cell_ = nullptr;
    name_column_ = nullptr;
    columns_.assign(view.columns.size(), nullptr);
    while (GtkTreeViewColumn* column = gtk_tree_view_get_column(GTK_TREE_VIEW(list_), 0))
      gtk_tree_view_remove_column(GTK_TREE_VIEW(list_), column);
    PangoContext* context = gtk_widget_get_pango_context(list_);
    PangoFontMetrics* metrics = pango_context_get_metrics(context, nullptr, nullptr);
    const int char_width = PANGO_PIXELS(pango_font_metrics_get_approximate_char_width(metrics));
    pango_font_metrics_unref(metrics);
    const double scale = std::max(1.0, char_width / kViewCharWidth);
    const std::size_t named = NameColumn(view);
    for (std::size_t i = 0; i < view.columns.size(); ++i) {
      if (!view.details && i != named) continue;
      const Column& shown = view.columns[i];
      GtkCellRenderer* cell = i == named ? NewIconTextCell() : gtk_cell_renderer_text_new();
      GtkTreeViewColumn* column =
          gtk_tree_view_column_new_with_attributes(shown.heading.c_str(), cell, "text", static_cast<int>(i), nullptr);
      if (i == named) {
        gtk_tree_view_column_add_attribute(column, cell, "icon-name", StoreColumn(view, kIconColumn));
        name_cell_ = cell;
        name_column_ = column;
        g_signal_connect(cell, "edited", G_CALLBACK(+[](GtkCellRendererText*, gchar* row, gchar* text, gpointer self) {
          static_cast<Window*>(self)->EndRename(row, text);
        }), this);
        g_signal_connect(cell, "editing-canceled", G_CALLBACK(+[](GtkCellRenderer* renderer, gpointer) {
          g_object_set(renderer, "editable", FALSE, nullptr);
        }), nullptr);
      }
      if (shown.right) {
        g_object_set(cell, "xalign", 1.0, nullptr);
        gtk_tree_view_column_set_alignment(column, 1.0);
      }
      if (shown.width > 0 && view.details) {
        PangoLayout* layout = gtk_widget_create_pango_layout(list_, shown.heading.c_str());
        int heading = 0;
        pango_layout_get_pixel_size(layout, &heading, nullptr);
        g_object_unref(layout);
        int width = static_cast<int>(shown.width * scale) + (i == named ? kIconRoom : 0);
        width = std::max(width, heading + kHeadingRoom);
        gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
        gtk_tree_view_column_set_fixed_width(column, width);
      }
      gtk_tree_view_column_set_resizable(column, TRUE);
      // A click on the header sorts through the view.
      gtk_tree_view_column_set_clickable(column, TRUE);
      g_object_set_data(G_OBJECT(column), "index", GINT_TO_POINTER(shown.index));
      g_signal_connect(column, "clicked", G_CALLBACK(+[](GtkTreeViewColumn* clicked, gpointer self) {
        auto* window = static_cast<Window*>(self);
        const int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(clicked), "index"));
        window->Command([window, index] {
          window->Act([&, folder = window->path_] { window->host_.SortBy(folder, index); });
          window->Refresh();
        });
      }), this);
      gtk_tree_view_append_column(GTK_TREE_VIEW(list_), column);
      columns_[i] = column;
    }
  }

  static std::string Mnemonic(const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '&' ? '_' : c;
    return out;
  }

  // The view's buttons: a check button shows its state, a button the view disables is grey.
  void ShowButtons(const std::vector<compat::ToolbarButton>& buttons) {
    const auto same = [](const compat::ToolbarButton& a, const compat::ToolbarButton& b) {
      return a.command == b.command && a.state == b.state && a.style == b.style && a.tooltip == b.tooltip;
    };
    if (buttons.size() == buttons_.size() && std::equal(buttons.begin(), buttons.end(), buttons_.begin(), same)) return;
    buttons_ = buttons;
    ClearChildren(toolbar_);
    for (const compat::ToolbarButton& button : buttons) {
      if ((button.state & compat::kButtonHidden) != 0) continue;
      GtkToolItem* item = nullptr;
      if (button.style == compat::kButtonStyleSeparator) {
        item = gtk_separator_tool_item_new();
      } else {
        const std::string label = button.tooltip.empty() ? std::to_string(button.command) : button.tooltip;
        if ((button.style & compat::kButtonStyleCheck) != 0) {
          item = gtk_toggle_tool_button_new();
          gtk_toggle_tool_button_set_active(GTK_TOGGLE_TOOL_BUTTON(item), (button.state & compat::kButtonChecked) != 0);
        } else {
          item = gtk_tool_button_new(nullptr, nullptr);
        }
        gtk_tool_button_set_label(GTK_TOOL_BUTTON(item), label.c_str());
        gtk_tool_item_set_tooltip_text(item, label.c_str());
        gtk_widget_set_sensitive(GTK_WIDGET(item), (button.state & compat::kButtonEnabled) != 0);
        g_object_set_data(G_OBJECT(item), "command", GINT_TO_POINTER(button.command));
        g_signal_connect(item, "clicked", G_CALLBACK(+[](GtkToolButton* tool, gpointer self) {
          auto* window = static_cast<Window*>(self);
          const int command = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(tool), "command"));
          window->Command([window, command] {
            window->Act([&] { window->host_.PressButton(command); });
            window->Refresh();
          });
        }), this);
      }
      gtk_toolbar_insert(GTK_TOOLBAR(toolbar_), item, -1);
    }
    gtk_widget_show_all(toolbar_);
  }

  // The menu bar: the frame's popups with the view's commands merged in. The frame's own items are the
  // window's (Close, Status Bar, Refresh, About; Folder Options are the extension's options); the view's
  // modes are those the list shows (Details, List), the current one marked; what the window cannot do
  // (Undo, icon modes) is not shown.
  void ShowMenus(const std::vector<compat::MenuItem>& menus, bool details) {
    const auto plain = [](std::string text) {
      std::erase(text, '&');
      return text;
    };
    const std::function<std::vector<compat::MenuItem>(const std::vector<compat::MenuItem>&)> offered =
        [&](const std::vector<compat::MenuItem>& items) {
          std::vector<compat::MenuItem> kept;
          for (compat::MenuItem item : items) {
            const std::string text = plain(item.text);
            if (item.command == compat::kFrameUndo || text == "Large Icons" || text == "Small Icons") continue;
            if (text == "Details" || text == "List") {
              item.flags |= compat::kMenuRadio | ((text == "Details") == details ? compat::kMenuChecked : 0);
            }
            if (item.command == compat::kFrameStatusBar && status_shown_) item.flags |= compat::kMenuChecked;
            item.submenu = offered(item.submenu);
            // A separator neither first nor after another.
            if ((item.flags & compat::kMenuSeparator) != 0 &&
                (kept.empty() || (kept.back().flags & compat::kMenuSeparator) != 0))
              continue;
            kept.push_back(std::move(item));
          }
          while (!kept.empty() && (kept.back().flags & compat::kMenuSeparator) != 0) kept.pop_back();
          return kept;
        };
    const std::vector<compat::MenuItem> shown = offered(menus);
    std::vector<std::string> lines;
    const std::function<void(const std::vector<compat::MenuItem>&, int)> flatten = [&](const auto& items, int depth) {
      for (const compat::MenuItem& item : items) {
        lines.push_back(std::to_string(depth) + " " + std::to_string(item.command) + " " + std::to_string(item.flags) + " " + item.text);
        flatten(item.submenu, depth + 1);
      }
    };
    flatten(shown, 0);
    if (lines == menu_lines_) return;
    menu_lines_ = lines;
    ClearChildren(menu_bar_);
    for (const compat::MenuItem& top : shown) {
      if (top.submenu.empty()) continue;
      GtkWidget* item = gtk_menu_item_new_with_mnemonic(Mnemonic(top.text).c_str());
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), desktop::BuildMenu(top.submenu, [this](int command) {
        Command([this, command] { MenuChosen(command); });
      }));
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_bar_), item);
    }
    gtk_widget_show_all(menu_bar_);
  }

  void MenuChosen(int command) {
    switch (command) {
      case compat::kFrameClose:
        closed_ = true;
        return;
      case compat::kFrameStatusBar:
        status_shown_ = !status_shown_;
        gtk_widget_set_visible(status_, status_shown_);
        menu_lines_.clear();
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

  void ShowStatus(const std::vector<std::string>& parts) {
    if (parts == status_texts_) return;
    status_texts_ = parts;
    ClearChildren(status_);
    for (const std::string& part : parts) {
      GtkWidget* label = gtk_label_new(part.c_str());
      gtk_box_pack_start(GTK_BOX(status_), label, FALSE, FALSE, 0);
      gtk_widget_show(label);
    }
    gtk_widget_set_visible(status_, status_shown_);
  }

  FolderHost& host_;
  std::string title_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  GtkWidget* window_ = nullptr;
  GtkTreeStore* tree_store_ = nullptr;
  GtkWidget* tree_ = nullptr;
  GtkWidget* list_ = nullptr;
  GtkCellRenderer* name_cell_ = nullptr;  // the name column's, editable while a name is typed in place
  GtkTreeViewColumn* name_column_ = nullptr;
  std::vector<GtkTreeViewColumn*> columns_;  // by the view's columns; null for one not shown
  bool selecting_ = false;                   // the window sets the list's selection
  bool status_shown_ = true;
  GtkWidget* status_ = nullptr;
  GtkWidget* toolbar_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  std::vector<compat::ToolbarButton> buttons_;
  std::vector<std::string> menu_lines_;
  // A change told and not yet shown; folders to read anew.
  std::atomic<bool> change_scheduled_{false};
  std::atomic<bool> folders_changed_{false};
  std::atomic<bool> reading_{false};
  bool refresh_pending_ = false;  // a read asked while an action ran
  std::vector<std::function<void()>> deferred_;  // commands asked while an action ran
  bool closed_ = false;
  bool busy_ = false;
  std::string path_;
  std::vector<std::string> history_;  // the folders shown, the last one shown last
  FolderView shown_;
  // The copies of the rows of the drag in progress, once made.
  std::optional<std::vector<std::string>> copies_;
  std::vector<std::string> status_texts_;
};

}  // namespace

bool Run(FolderHost& host, const std::string& title, const std::string& path) {
  Window window(host, title);
  window.Start(path);
  desktop::RunUntil([&window] { return window.Closed(); });
  return true;
}

}  // namespace shell_window
