/*
 * Shows the folders as a tree that is filled as it is opened. Expanding a row first reads its
 * subfolders into the store, then opens again those below it that a reload had noted as open;
 * selecting a row asks the controller to browse its path. A reload compares the rows already read
 * with what the controller gives now, and rebuilds a row's children only where the names differ,
 * passing the open ones on through reopen_. Following a path expands row after row the same way,
 * so it needs no reading of its own.
 */
#include "tools/ferrow-shell/window/tree_pane.h"

#include <vector>

#include "compat/ui/gtk/gtk_internal.h"
#include "tools/ferrow-shell/window/column_menu.h"
#include "tools/ferrow-shell/window/folder_paths.h"
#include "tools/ferrow-shell/window/icon_text_cell.h"
#include "tools/ferrow-shell/window/item_icons.h"

namespace shell_window {

namespace {

namespace desktop = compat::desktop;

// The path identifies a row and is empty for a placeholder. kTreeLoaded means that nothing is left
// to read, so it is also set for folders without subfolders and for placeholders. kTreeColumns is
// the number of columns.
enum TreeColumn { kTreeName, kTreePath, kTreeLoaded, kTreeIcon, kTreeColumns };

}  // namespace

TreePane::TreePane(FolderController& controller, const std::string& title) : controller_(controller) {
  // The folder tree: a folder's children are read when it is first expanded.
  tree_store_ = gtk_tree_store_new(kTreeColumns, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_BOOLEAN, G_TYPE_STRING);
  // The view takes its own reference to the store; the one from its creation stays with the pane
  // until the destructor.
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
  // Emitted before the row opens, so the children are in the store by the time GTK shows them.
  // FALSE lets the expansion go on.
  g_signal_connect(tree_, "test-expand-row", G_CALLBACK(+[](GtkTreeView*, GtkTreeIter* iter, GtkTreePath*, gpointer self) -> gboolean {
    desktop::Guarded([&] { static_cast<TreePane*>(self)->Expand(iter); });
    return FALSE;
  }), this);
  // Emitted once the row is open, when its new children can be expanded in turn.
  g_signal_connect(tree_, "row-expanded", G_CALLBACK(+[](GtkTreeView*, GtkTreeIter* iter, GtkTreePath*, gpointer self) {
    desktop::Guarded([&] { static_cast<TreePane*>(self)->Reopen(iter); });
  }), this);
  g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree_)), "changed",
                   G_CALLBACK(+[](GtkTreeSelection* selection, gpointer self) {
    GtkTreeModel* model = nullptr;
    GtkTreeIter iter;
    // A reload that removes the selected row changes the selection too; that is not a choice of
    // the user and must not browse.
    if (static_cast<TreePane*>(self)->reloading_ || !gtk_tree_selection_get_selected(selection, &model, &iter)) return;
    gchar* path = nullptr;
    gtk_tree_model_get(model, &iter, kTreePath, &path, -1);
    const std::string chosen = path != nullptr ? path : "/";
    g_free(path);
    static_cast<TreePane*>(self)->controller_.Browse(chosen);
  }), this);
  scroll_ = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_size_request(scroll_, 220, -1);
  gtk_container_add(GTK_CONTAINER(scroll_), tree_);
  // The window closing: the tree's rows going tell of no folder chosen.
  desktop::LetGoWhenDestroyed(scroll_, this, [this] {
    return std::vector<gpointer>{gtk_tree_view_get_selection(GTK_TREE_VIEW(tree_)), tree_};
  });
}

TreePane::~TreePane() { g_object_unref(tree_store_); }

// Goes through the same signals as a click on the expander, so the top folders are read here.
void TreePane::ExpandRoot() {
  GtkTreePath* root = gtk_tree_path_new_first();
  gtk_tree_view_expand_row(GTK_TREE_VIEW(tree_), root, FALSE);
  gtk_tree_path_free(root);
}

// GTK draws an expander only for a row that has a child. This empty one stands in until the folder
// is read; its empty path keeps it out of reloads and menus.
void TreePane::AddPlaceholder(GtkTreeIter* parent) {
  GtkTreeIter placeholder;
  gtk_tree_store_append(tree_store_, &placeholder, parent);
  gtk_tree_store_set(tree_store_, &placeholder, kTreeName, "", kTreePath, "", kTreeLoaded, TRUE, -1);
}

void TreePane::Expand(GtkTreeIter* iter) {
  gboolean loaded = FALSE;
  gchar* path = nullptr;
  gtk_tree_model_get(GTK_TREE_MODEL(tree_store_), iter, kTreePath, &path, kTreeLoaded, &loaded, -1);
  const std::string folder = path != nullptr ? path : "/";
  g_free(path);
  if (loaded) return;
  // Marked before the reading, so that another expansion of this row arriving meanwhile returns
  // above.
  gtk_tree_store_set(tree_store_, iter, kTreeLoaded, TRUE, -1);
  // The first child is asked for anew each time, so the loop does not depend on what the removal
  // leaves in the iterator.
  GtkTreeIter child;
  while (gtk_tree_model_iter_children(GTK_TREE_MODEL(tree_store_), &child, iter)) gtk_tree_store_remove(tree_store_, &child);
  for (const Subfolder& subfolder : controller_.Subfolders(folder)) {
    gtk_tree_store_append(tree_store_, &child, iter);
    const std::string icon = IconName(subfolder.picture.empty() ? "folder" : subfolder.picture);
    // A folder without subfolders has no expander (and nothing to read).
    gtk_tree_store_set(tree_store_, &child, kTreeName, subfolder.name.c_str(), kTreePath,
                       Child(folder, subfolder.name).c_str(), kTreeLoaded, subfolder.parent ? FALSE : TRUE, kTreeIcon,
                       icon.c_str(), -1);
    // The placeholder goes with kTreeLoaded FALSE: the one gives the expander, the other makes its
    // first use read the folder.
    if (subfolder.parent) AddPlaceholder(&child);
  }
}

void TreePane::ContextMenuAt(GdkEventButton* event) {
  GtkTreePath* row = nullptr;
  if (!gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(tree_), static_cast<int>(event->x), static_cast<int>(event->y), &row,
                                     nullptr, nullptr, nullptr)) {
    return;
  }
  const std::string folder = TakeFolderOf(row);
  // The folder is empty for a placeholder, which gets no menu.
  if (!folder.empty()) ShowContextMenu(controller_, folder, {}, tree_, event);
}

// Takes widget co-ordinates, as a drop gives them, unlike the lookup for the menu, which takes the
// event's own.
std::string TreePane::TreeFolderAt(int x, int y) {
  GtkTreePath* row = nullptr;
  if (!gtk_tree_view_get_dest_row_at_pos(GTK_TREE_VIEW(tree_), x, y, &row, nullptr) || row == nullptr) return "";
  return TakeFolderOf(row);
}

// Frees `row` whether or not it is found in the store, so callers must not use it afterwards.
std::string TreePane::TakeFolderOf(GtkTreePath* row) {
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

void TreePane::ReloadTree() {
  GtkTreeIter root;
  reloading_ = true;
  if (gtk_tree_model_get_iter_first(GTK_TREE_MODEL(tree_store_), &root)) ReloadTree(&root);
  reloading_ = false;
}

// Works down from `iter`. A row not read yet has nothing to compare: it will read the current
// subfolders when it is expanded.
void TreePane::ReloadTree(GtkTreeIter* iter) {
  GtkTreeModel* model = GTK_TREE_MODEL(tree_store_);
  gboolean loaded = FALSE;
  gchar* text = nullptr;
  gtk_tree_model_get(model, iter, kTreePath, &text, kTreeLoaded, &loaded, -1);
  const std::string folder = text != nullptr ? text : "";
  g_free(text);
  if (!loaded || folder.empty()) return;
  // Names and their order both count: a, b against b, a is a difference. A folder shown without
  // subfolders compares an empty list, so it gains an expander once the controller gives it one.
  std::vector<std::string> names;
  for (const Subfolder& subfolder : controller_.Subfolders(folder)) names.push_back(subfolder.name);
  std::vector<std::string> shown;
  GtkTreeIter child;
  for (bool more = gtk_tree_model_iter_children(model, &child, iter); more; more = gtk_tree_model_iter_next(model, &child)) {
    gtk_tree_model_get(model, &child, kTreeName, &text, -1);
    shown.emplace_back(text != nullptr ? text : "");
    g_free(text);
  }
  if (names == shown) {
    // The level is unchanged, but deeper ones may not be. The recursion alters only what lies
    // below `child`, so the iterator stays good for the next step.
    for (bool more = gtk_tree_model_iter_children(model, &child, iter); more; more = gtk_tree_model_iter_next(model, &child))
      ReloadTree(&child);
    return;
  }
  GtkTreePath* row = gtk_tree_model_get_path(model, iter);
  // Both the row's own state and the open rows below it must be read before the removal, which
  // closes the row and loses them.
  const bool open = gtk_tree_view_row_expanded(GTK_TREE_VIEW(tree_), row);
  NoteOpen(iter);
  while (gtk_tree_model_iter_children(model, &child, iter)) gtk_tree_store_remove(tree_store_, &child);
  // Back to the unread state, so that the expansion below runs Expand and then Reopen. A row that
  // was closed stays unread until someone opens it.
  gtk_tree_store_set(tree_store_, iter, kTreeLoaded, FALSE, -1);
  AddPlaceholder(iter);
  if (open) gtk_tree_view_expand_row(GTK_TREE_VIEW(tree_), row, FALSE);
  gtk_tree_path_free(row);
}

// Notes the paths of the open rows below `iter`. Only open rows are searched further, since GTK
// keeps no expanded rows under a closed one.
void TreePane::NoteOpen(GtkTreeIter* iter) {
  GtkTreeModel* model = GTK_TREE_MODEL(tree_store_);
  GtkTreeIter child;
  for (bool more = gtk_tree_model_iter_children(model, &child, iter); more; more = gtk_tree_model_iter_next(model, &child)) {
    GtkTreePath* row = gtk_tree_model_get_path(model, &child);
    if (gtk_tree_view_row_expanded(GTK_TREE_VIEW(tree_), row)) {
      gchar* text = nullptr;
      gtk_tree_model_get(model, &child, kTreePath, &text, -1);
      if (text != nullptr && *text != '\0') reopen_.insert(text);
      g_free(text);
      NoteOpen(&child);
    }
    gtk_tree_path_free(row);
  }
}

// Opens one level; each expansion emits row-expanded and so comes back here for the next. If A
// and, inside it, B were noted, opening their parent finds A, and opening A finds B.
void TreePane::Reopen(GtkTreeIter* iter) {
  if (reopen_.empty()) return;
  GtkTreeModel* model = GTK_TREE_MODEL(tree_store_);
  GtkTreeIter child;
  for (bool more = gtk_tree_model_iter_children(model, &child, iter); more; more = gtk_tree_model_iter_next(model, &child)) {
    gchar* text = nullptr;
    gtk_tree_model_get(model, &child, kTreePath, &text, -1);
    // Erasing uses the note up, so the folder is not opened by itself again when its parent is
    // closed and expanded later.
    const bool noted = text != nullptr && reopen_.erase(text) != 0;
    g_free(text);
    if (!noted) continue;
    GtkTreePath* row = gtk_tree_model_get_path(model, &child);
    gtk_tree_view_expand_row(GTK_TREE_VIEW(tree_), row, FALSE);
    gtk_tree_path_free(row);
  }
}

// For a path of two names the root is expanded and the first found, then that one is expanded and
// the second found; the last folder is selected but not expanded. If a name is missing the
// selection stays as it was, though the rows passed remain open.
void TreePane::FollowInTree(const std::string& path) {
  GtkTreeModel* model = GTK_TREE_MODEL(tree_store_);
  GtkTreeIter iter;
  if (!gtk_tree_model_get_iter_first(model, &iter)) return;
  std::string at = "/";
  for (const std::string& name : Names(path)) {
    GtkTreePath* row = gtk_tree_model_get_path(model, &iter);
    // Reads the children before it returns if they were not read yet, so the search below already
    // sees them.
    gtk_tree_view_expand_row(GTK_TREE_VIEW(tree_), row, FALSE);
    gtk_tree_path_free(row);
    // Built with the same Child() that made the stored paths, which is why comparing the text is
    // enough.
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
  // A change of selection here reaches the "changed" handler like a click, so the controller is
  // asked to browse this folder as well.
  gtk_tree_selection_select_iter(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree_)), &iter);
  GtkTreePath* row = gtk_tree_model_get_path(model, &iter);
  // Without alignment the tree scrolls only as far as needed to bring the row into sight.
  gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(tree_), row, nullptr, FALSE, 0, 0);
  gtk_tree_path_free(row);
}

}  // namespace shell_window
