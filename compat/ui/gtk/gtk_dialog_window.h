// Dialogs of the model as GTK windows. Every user action goes through the dialog's event functions
// (Click, EditText, SelectEntry, ListClick ...), so handlers and validation run as for any user; the
// widgets follow the model's state after every action and whenever the loop goes idle.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compat/ui/gtk/desktop_libraries.h"
#include "compat/ui/gtk/gtk_internal.h"

namespace compat::desktop {

// The widgets of one dialog: its own toplevel window, or the content of a sheet's page.
class DialogWindow {
 public:
  DialogWindow(WindowFront& front, Dialog& dialog, bool toplevel);
  ~DialogWindow();
  DialogWindow(const DialogWindow&) = delete;
  DialogWindow& operator=(const DialogWindow&) = delete;

  GtkWidget* Content() const { return content_; }
  GtkWidget* Window() const { return window_; }
  Dialog& Model() const { return dialog_; }
  // The model is gone or ended: the widgets no longer reach it.
  void Detach() { dead_ = true; }
  void Refresh();
  // Whether the model was shown or hidden since the window last followed it.
  bool ShowingChanged() const;

 private:
  struct View {
    DialogWindow* owner = nullptr;
    int id = kIdStatic;
    ControlClass kind = ControlClass::kStatic;
    GtkWidget* widget = nullptr;  // the control
    GtkWidget* outer = nullptr;   // what is shown or hidden (the control, or its scrolled window)
    GtkWidget* swatch = nullptr;  // a static's colour sample, shown while it has a colour
    GtkWidget* picture = nullptr;  // a static's picture, once the model made it an image control
    std::shared_ptr<const ControlPicture> drawn;  // the picture shown
    std::uint32_t colour = 0;     // 0x00BBGGRR
    GtkListStore* store = nullptr;
    std::vector<std::vector<std::string>> rows;  // what the store shows
    std::vector<bool> checks;
    int columns = 0;
    // A row dragged inside a list that reorders its rows: the row pressed, the row the pointer is over
    // as the model was last told (-2: not told yet), whether the drag ended in a drop on the list.
    int pressed = -1;
    int over = -2;
    bool dropped = false;
  };

  GtkWidget* MakeControl(const ControlTemplate& t, View& view);
  void Connect(View& view);
  void RefreshView(View& view);
  void RefreshList(View& view, const Control& c);
  // An image control's picture (gtk_dialog_picture.cpp), also of a static that the model made one.
  static void RefreshPicture(View& view, const Control& c);
  // Runs a model action from a widget's signal, unless the widgets are being brought up to date.
  void Act(const std::function<void()>& action);

  static void OnClicked(GtkButton*, gpointer p);
  static void OnToggled(GtkToggleButton* button, gpointer p);
  static void OnEntryChanged(GtkEditable* editable, gpointer p);
  static void OnComboChanged(GtkComboBox* combo, gpointer p);
  static void OnSelectionChanged(GtkTreeSelection* selection, gpointer p);
  static void OnRowActivated(GtkTreeView*, GtkTreePath* path, GtkTreeViewColumn*, gpointer p);
  static void OnCheckToggled(GtkCellRendererToggle*, gchar* path, gpointer p);
  static gboolean OnListButton(GtkWidget* widget, GdkEventButton* event, gpointer p);
  static void OnValueChanged(GtkRange* range, gpointer p);
  static gboolean OnKey(GtkWidget* widget, GdkEventKey* event, gpointer p);
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer p);
  static gboolean OnListKey(GtkWidget* widget, GdkEventKey* event, gpointer p);
  // Drops: files (text/uri-list) on the dialog and its lists, rows dragged inside a list that reorders them.
  void AcceptDrops(GtkWidget* widget);
  void AcceptRowDrags(View& view);
  static gboolean OnFilesMotion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer p);
  static gboolean OnFilesDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer p);
  static void OnFilesReceived(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                              guint time, gpointer p);
  static void OnRowDragBegin(GtkWidget*, GdkDragContext*, gpointer p);
  static void OnRowDragEnd(GtkWidget*, GdkDragContext*, gpointer p);
  static gboolean OnListDragMotion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer p);
  static void OnListDragLeave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer p);
  static gboolean OnListDragDrop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer p);
  // The row under a point of a list in a drag of its own row, -1 off the rows; it shows the insertion
  // line before that row.
  static int RowUnder(GtkWidget* widget, gint x, gint y);
  static gboolean OnDrawSwatch(GtkWidget* widget, cairo_t* cr, gpointer p);

  WindowFront& front_;
  Dialog& dialog_;
  GtkWidget* window_ = nullptr;
  GtkWidget* content_ = nullptr;
  std::deque<View> views_;
  bool syncing_ = false;
  bool dead_ = false;
  int focused_ = kIdStatic;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // for actions that run later
};

}  // namespace compat::desktop
