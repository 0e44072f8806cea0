#include "compat/ui/gtk/gtk_sheet_window.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "compat/ui/gtk/desktop_libraries.h"

namespace compat::desktop {

namespace {

// A page taller than this scrolls, unless the screen has room for more.
constexpr int kPageMaxHeight = 400;
// What the sheet's window holds besides a page: the title bar, the tabs, the buttons and the borders.
constexpr int kSheetChrome = 170;
// The title bar above a window's own top.
constexpr int kTitleBar = 40;

}  // namespace

SheetWindow::SheetWindow(WindowFront& front, PropertySheet& sheet) : front_(front), sheet_(sheet) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), sheet.Caption().c_str());
  FitTitle(window_, sheet.Caption());
  page_max_height_ = std::max(kPageMaxHeight, WorkArea().height - kSheetChrome);
  PlaceOver(window_, front.ActiveWindow());
  GtkWidget* outer = Box(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(outer), 8);
  notebook_ = gtk_notebook_new();
  gtk_notebook_set_scrollable(GTK_NOTEBOOK(notebook_), TRUE);
  std::vector<std::string> titles;  // each page's own name
  for (int i = 0; i < sheet.PageCount(); ++i) {
    GtkWidget* holder = Box(GTK_ORIENTATION_VERTICAL, 0);
    // A tall page scrolls: the sheet stays on the screen with its buttons.
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
    gtk_container_add(GTK_CONTAINER(scroller), holder);
    std::string title = sheet.Page(i)->Title();
    // "Heading::Page": the tab shows the page's own name.
    const std::size_t cut = title.rfind("::");
    if (cut != std::string::npos) title = title.substr(cut + 2);
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook_), scroller, gtk_label_new(title.c_str()));
    titles.push_back(title);
    holders_.push_back(holder);
    pages_.emplace_back();
  }
  if (sheet.TreeShown()) {
    // The tree of the pages' titles beside the pages: it, not a row of tabs, chooses the page.
    gtk_notebook_set_show_tabs(GTK_NOTEBOOK(notebook_), FALSE);
    // Screen readers still find each page by its name (GTK names a page by its tab only while tabs show).
    AtkObject* tabs = gtk_widget_get_accessible(notebook_);
    for (int i = 0; i < sheet.PageCount(); ++i) {
      AtkObject* page = atk_object_ref_accessible_child(tabs, i);
      if (page == nullptr) continue;
      atk_object_set_name(page, titles[static_cast<std::size_t>(i)].c_str());
      g_object_unref(page);
    }
    GtkWidget* beside = Box(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_pack_start(GTK_BOX(beside), MakeTree(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(beside), notebook_, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(outer), beside, TRUE, TRUE, 0);
  } else {
    gtk_box_pack_start(GTK_BOX(outer), notebook_, TRUE, TRUE, 0);
  }
  GtkWidget* buttons = Box(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget* ok = gtk_button_new_with_label("OK");
  GtkWidget* cancel = gtk_button_new_with_label("Cancel");
  gtk_style_context_add_class(gtk_widget_get_style_context(ok), "suggested-action");
  if (sheet.HasApplyButton()) {
    apply_ = gtk_button_new_with_mnemonic("_Apply");
    gtk_box_pack_end(GTK_BOX(buttons), apply_, FALSE, FALSE, 0);
    g_signal_connect(apply_, "clicked", G_CALLBACK((+[](GtkButton*, gpointer p) {
                       auto* self = static_cast<SheetWindow*>(p);
                       self->Act([self] { self->sheet_.PressApply(); });
                     })), this);
  }
  gtk_box_pack_end(GTK_BOX(buttons), cancel, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(buttons), ok, FALSE, FALSE, 0);
  if (sheet.HasHelpButton()) {
    GtkWidget* help = gtk_button_new_with_mnemonic("_Help");
    gtk_box_pack_start(GTK_BOX(buttons), help, FALSE, FALSE, 0);
    g_signal_connect(help, "clicked", G_CALLBACK((+[](GtkButton*, gpointer p) {
                       auto* self = static_cast<SheetWindow*>(p);
                       self->Act([self] { self->sheet_.PressHelp(); });
                     })), this);
  }
  g_signal_connect(ok, "clicked", G_CALLBACK((+[](GtkButton*, gpointer p) {
                     auto* self = static_cast<SheetWindow*>(p);
                     self->Act([self] { self->sheet_.PressOK(); });
                   })), this);
  g_signal_connect(cancel, "clicked", G_CALLBACK((+[](GtkButton*, gpointer p) {
                     auto* self = static_cast<SheetWindow*>(p);
                     self->Act([self] { self->sheet_.PressCancel(); });
                   })), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK((+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     auto* self = static_cast<SheetWindow*>(p);
                     self->Act([self] { self->sheet_.PressCancel(); });
                     return TRUE;
                   })), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK((+[](GtkWidget*, GdkEventKey* event, gpointer p) -> gboolean {
                     auto* self = static_cast<SheetWindow*>(p);
                     if (event->keyval != GDK_KEY_Escape) return FALSE;
                     self->Act([self] { self->sheet_.PressCancel(); });
                     return TRUE;
                   })), this);
  gtk_box_pack_start(GTK_BOX(outer), buttons, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window_), outer);
  g_signal_connect(notebook_, "switch-page", G_CALLBACK(OnSwitchPage), this);
  SizeForLargestPage();
  Refresh();
  gtk_window_set_default_size(GTK_WINDOW(window_), 560, -1);
  gtk_widget_show_all(window_);
  KeepOnScreen();
}

SheetWindow::~SheetWindow() {
  for (auto& page : pages_) {
    if (page) page->Detach();
  }
  // The accessibility bridge reads each removed page's tab after the page has left the notebook;
  // without tabs it does not look for one (else GTK reports every page as not in the notebook).
  gtk_notebook_set_show_tabs(GTK_NOTEBOOK(notebook_), FALSE);
  gtk_widget_hide(window_);
  gtk_widget_destroy(window_);
  pages_.clear();
}

void SheetWindow::Act(const std::function<void()>& action) {
  if (syncing_) return;
  if (HeldByModal(window_)) {
    front_.ScheduleRefresh();
    return;
  }
  Later(alive_, [this, action] {
    action();
    front_.ScheduleRefresh();
  });
}

namespace {

enum SheetTreeColumn { kSheetTitleColumn, kSheetPageColumn };

// The nodes under `parent`; each row's page its own, or a heading's its first page's. `rows` gets the
// path of each page's row, by page.
int AddSheetNodes(GtkTreeStore* store, GtkTreeIter* parent, const std::vector<PropertySheet::TreeNode>& nodes,
                  std::vector<std::string>& rows) {
  int first = -1;
  for (const PropertySheet::TreeNode& node : nodes) {
    GtkTreeIter row;
    gtk_tree_store_append(store, &row, parent);
    const int under = AddSheetNodes(store, &row, node.children, rows);
    const int page = node.page >= 0 ? node.page : under;
    gtk_tree_store_set(store, &row, kSheetTitleColumn, node.title.c_str(), kSheetPageColumn, page, -1);
    if (node.page >= 0) {
      if (rows.size() <= static_cast<std::size_t>(node.page)) rows.resize(static_cast<std::size_t>(node.page) + 1);
      gchar* path = gtk_tree_model_get_string_from_iter(GTK_TREE_MODEL(store), &row);
      rows[static_cast<std::size_t>(node.page)] = path;
      g_free(path);
    }
    if (first < 0) first = page;
  }
  return first;
}

}  // namespace

GtkWidget* SheetWindow::MakeTree() {
  GtkTreeStore* store = gtk_tree_store_new(2, G_TYPE_STRING, G_TYPE_INT);
  AddSheetNodes(store, nullptr, sheet_.Tree(), tree_rows_);
  tree_ = gtk_tree_view_new();
  gtk_tree_view_set_model(GTK_TREE_VIEW(tree_), GTK_TREE_MODEL(store));
  g_object_unref(store);
  atk_object_set_name(gtk_widget_get_accessible(tree_), "Pages");
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(tree_), FALSE);
  gtk_tree_view_append_column(GTK_TREE_VIEW(tree_), gtk_tree_view_column_new_with_attributes(
                                                        "", gtk_cell_renderer_text_new(), "text", kSheetTitleColumn, nullptr));
  gtk_tree_view_expand_all(GTK_TREE_VIEW(tree_));
  g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree_)), "changed",
                   G_CALLBACK(+[](GtkTreeSelection* selection, gpointer p) {
                     auto* self = static_cast<SheetWindow*>(p);
                     GtkTreeModel* model = nullptr;
                     GtkTreeIter row;
                     if (self->syncing_ || !gtk_tree_selection_get_selected(selection, &model, &row)) return;
                     int page = -1;
                     gtk_tree_model_get(model, &row, kSheetPageColumn, &page, -1);
                     if (page >= 0) self->Act([self, page] { self->sheet_.SetActivePage(page); });
                   }),
                   this);
  GtkWidget* frame = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(frame), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(frame), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(frame), tree_);
  return frame;
}

// The tree's row of the page on display is the selected one.
void SheetWindow::SelectTreeRow(int page) {
  if (tree_ == nullptr || page < 0 || static_cast<std::size_t>(page) >= tree_rows_.size() ||
      tree_rows_[static_cast<std::size_t>(page)].empty())
    return;
  GtkTreePath* path = gtk_tree_path_new_from_string(tree_rows_[static_cast<std::size_t>(page)].c_str());
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(tree_));
  if (!gtk_tree_selection_path_is_selected(selection, path)) gtk_tree_selection_select_path(selection, path);
  gtk_tree_path_free(path);
}

void SheetWindow::OnSwitchPage(GtkNotebook*, GtkWidget*, guint index, gpointer p) {
  auto* self = static_cast<SheetWindow*>(p);
  // A page that refuses to be left brings its tab back at the next refresh.
  self->Act([self, index] { self->sheet_.SetActivePage(static_cast<int>(index)); });
}

void SheetWindow::KeepOnScreen() {
  if (!gtk_widget_get_visible(window_)) return;  // placed when it is shown
  const GdkRectangle area = WorkArea();
  int natural = 0;
  gtk_widget_get_preferred_height(window_, nullptr, &natural);
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  const int bottom = area.y + area.height;
  if (area.height > 0 && y + natural > bottom) {
    gtk_window_move(GTK_WINDOW(window_), x, std::max(area.y + kTitleBar, bottom - natural));
  }
}

// Every page takes the room of the largest one (a page not made yet measured as its template lays it
// out), up to the height where a page scrolls: the sheet keeps its size and place whichever page shows.
void SheetWindow::SizeForLargestPage() {
  int width = 0;
  int height = 0;
  for (int i = 0; i < sheet_.PageCount() && i < static_cast<int>(pages_.size()); ++i) {
    PropertyPage* page = sheet_.Page(i);
    std::unique_ptr<DialogWindow> probe;
    if (page->Created()) {
      pages_[i] = std::make_unique<DialogWindow>(front_, *page, false);
    } else {
      probe = std::make_unique<DialogWindow>(front_, *page, false);
      probe->Detach();
    }
    GtkWidget* content = (probe ? probe : pages_[i])->Content();
    gtk_box_pack_start(GTK_BOX(holders_[i]), content, TRUE, TRUE, 0);
    GtkRequisition natural{};
    gtk_widget_get_preferred_size(content, nullptr, &natural);
    width = std::max(width, natural.width);
    height = std::max(height, natural.height);
    if (probe) gtk_widget_destroy(content);
  }
  height = std::min(height, page_max_height_);
  for (int i = 0; i < gtk_notebook_get_n_pages(GTK_NOTEBOOK(notebook_)); ++i) {
    GtkScrolledWindow* scroller = GTK_SCROLLED_WINDOW(gtk_notebook_get_nth_page(GTK_NOTEBOOK(notebook_), i));
    gtk_scrolled_window_set_min_content_width(scroller, width);
    gtk_scrolled_window_set_min_content_height(scroller, height);
    gtk_scrolled_window_set_max_content_height(scroller, height);
  }
}

void SheetWindow::Refresh() {
  syncing_ = true;
  for (int i = 0; i < sheet_.PageCount() && i < static_cast<int>(pages_.size()); ++i) {
    PropertyPage* page = sheet_.Page(i);
    if (!pages_[i] && page->Created()) {
      pages_[i] = std::make_unique<DialogWindow>(front_, *page, false);
      gtk_box_pack_start(GTK_BOX(holders_[i]), pages_[i]->Content(), TRUE, TRUE, 0);
    }
    if (pages_[i]) pages_[i]->Refresh();
  }
  if (sheet_.ActiveIndex() >= 0 && gtk_notebook_get_current_page(GTK_NOTEBOOK(notebook_)) != sheet_.ActiveIndex()) {
    gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook_), sheet_.ActiveIndex());
  }
  SelectTreeRow(sheet_.ActiveIndex());
  if (apply_ != nullptr) gtk_widget_set_sensitive(apply_, sheet_.ApplyEnabled());
  syncing_ = false;
}

}  // namespace compat::desktop
