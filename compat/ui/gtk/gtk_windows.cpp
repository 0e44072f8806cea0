// Dialogs and sheets of the model as GTK windows. Every user action goes through the dialog's event
// functions (Click, EditText, SelectEntry, ListClick ...), so handlers and validation run as for any
// user; the widgets follow the model's state after every action and whenever the loop goes idle.
#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <iostream>
#include <thread>
#include <utility>

#include "compat/ui/gtk/gtk_internal.h"
#include "compat/win/window_system.h"

namespace compat::desktop {

namespace {

// Height in pixels where a sheet's page stops growing and starts to scroll. It is the scroller's
// maximum in the constructor of SheetWindow and the cap on its minimum in SheetWindow::Refresh.
// GTK wants the minimum to be no larger than the maximum, so both must use the same value.
constexpr int kPageMaxHeight = 400;

// These two are taken out of the template's flow and put in the row at the bottom of the content.
// The test goes by id, so a button with another id stays among the controls whatever its caption
// says.
bool IsActionButton(const ControlTemplate& t) {
  return t.kind == ControlClass::kButton && (t.id == kIdOk || t.id == kIdCancel);
}

// A row or column of widgets.
GtkWidget* Box(GtkOrientation orientation, int spacing) { return gtk_box_new(orientation, spacing); }

// An equal text is left alone, so a refresh that changes nothing does not make GTK lay out the
// label again.
void SetText(GtkLabel* label, const std::string& text) {
  if (text != gtk_label_get_text(label)) gtk_label_set_text(label, text.c_str());
}

// "&Name" is a mnemonic; GTK writes it "_Name".
std::string Mnemonic(const std::string& text) {
  // Traced example: "&Save_as && go" becomes "_Save__as & go". The lone ampersand turns into the
  // mark, the underscore is doubled so that GTK shows it as a character, and the ampersand pair
  // shrinks to one.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      out += "__";
    } else if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&') {
      out += '&';
      // Skips the second ampersand of the pair; otherwise the next round would read it as the
      // start of a mnemonic.
      ++i;
    } else if (text[i] == '&') {
      out += '_';
    } else {
      out += text[i];
    }
  }
  return out;
}

// A right click on a dialog's list, kept while the dialog handles it later: the popup menu that its
// handler asks for opens at it. UI thread only.
GdkEvent* theContextClick = nullptr;

// Holds at most one event. The copy is needed because GTK owns the event only for the length of
// the signal, while the dialog handles the click later from an idle source. Passing null drops
// what is kept.
void KeepContextClick(const GdkEvent* event) {
  if (theContextClick != nullptr) gdk_event_free(theContextClick);
  theContextClick = event != nullptr ? gdk_event_copy(event) : nullptr;
}

}  // namespace

// Model code runs inside callbacks that GLib and GTK call from C, and an exception must not unwind
// through those frames. It ends here with a line on the error stream; the rest of that piece of
// work is skipped and the loop goes on.
void Guarded(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    std::cerr << "desktop front: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "desktop front: unknown error" << std::endl;
  }
}

// Queues the work instead of running it inside the widget's signal, so a model action may hide or
// drop widgets after GTK has finished emitting. Pieces queued here share one priority and run in
// the order they were added. The weak pointer stands for the owner: once its shared count is gone,
// the work is dropped without being called.
void Later(std::weak_ptr<int> alive, std::function<void()> work) {
  struct Pending {
    std::weak_ptr<int> alive;
    std::function<void()> work;
  };
  // GLib does not dispatch a source again while its callback is still running, so work that opens
  // a nested loop is not started twice. The destroy notify frees Pending, also when the source is
  // removed before it ran.
  g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer p) {
    auto* pending = static_cast<Pending*>(p);
    if (!pending->alive.expired()) Guarded(pending->work);
    return G_SOURCE_REMOVE;
  }, new Pending{std::move(alive), std::move(work)}, [](gpointer p) { delete static_cast<Pending*>(p); });
}

// Runs a nested loop on the calling thread until the condition holds. Dialogs, sheets and popup
// menus wait here, so these loops can stack: an action dispatched by one may start another, and
// the outer one tests its condition again only after the inner one has returned.
void RunUntil(const std::function<bool()>& done) {
  WindowSystem& windows = TheWindowSystem();
  while (!done()) {
    windows.PumpMessages();
    // The thread is to end (PostQuitMessage): the waiting window gives up, as a modal loop does.
    if (done() || windows.QuitWaiting()) break;
    // Reached only when the condition was still false after pumping. Without that second test, a
    // message that ended the dialog during the pump would be followed by a wait without limit for
    // another one.
    windows.WaitForMessage(WindowSystem::kInfinite);
  }
}

// ---- Menus

GtkWidget* BuildMenu(const std::vector<MenuItem>& items, const std::function<void(int)>& picked) {
  // The menu comes back with a floating reference: a submenu's is taken over by its parent item,
  // and the caller must sink that of the outermost menu. Submenus are built by the same function
  // with the same callback, so a command is reported alike at any depth.
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& item : items) {
    GtkWidget* widget = nullptr;
    if ((item.flags & kMenuSeparator) != 0) {
      widget = gtk_separator_menu_item_new();
    } else {
      if ((item.flags & (kMenuChecked | kMenuRadio)) != 0) {
        widget = gtk_check_menu_item_new_with_mnemonic(Mnemonic(item.text).c_str());
        gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(widget), (item.flags & kMenuRadio) != 0);
        // The state is set before "activate" is connected. GTK activates a check item when its
        // state is changed by code, so with the handler already in place a checked item would
        // report itself as picked while the menu is being built.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), (item.flags & kMenuChecked) != 0);
      } else {
        widget = gtk_menu_item_new_with_mnemonic(Mnemonic(item.text).c_str());
      }
      if ((item.flags & kMenuDefault) != 0) {
        // The default item is shown in bold.
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
        // The mnemonic is converted first and escaped second, because the label parses its text as
        // markup. "&Cut && Paste" becomes "_Cut & Paste" and then "_Cut &amp; Paste"; without the
        // escape the bare ampersand would be invalid markup.
        gchar* escaped = g_markup_escape_text(Mnemonic(item.text).c_str(), -1);
        gtk_label_set_markup_with_mnemonic(GTK_LABEL(label), (std::string("<b>") + escaped + "</b>").c_str());
        g_free(escaped);
      }
      gtk_widget_set_sensitive(widget, (item.flags & kMenuGrayed) == 0);
      if (!item.submenu.empty()) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), BuildMenu(item.submenu, picked));
      } else {
        // Each leaf item owns a pair of its command and a copy of the callback, freed by the
        // closure's notify when the item goes. An item with a submenu gets no handler, so opening
        // it picks nothing.
        auto* data = new std::pair<int, std::function<void(int)>>(item.command, picked);
        g_signal_connect_data(
            widget, "activate", G_CALLBACK((+[](GtkMenuItem*, gpointer p) {
              auto* d = static_cast<std::pair<int, std::function<void(int)>>*>(p);
              Guarded([d] { d->second(d->first); });
            })),
            data, [](gpointer p, GClosure*) { delete static_cast<std::pair<int, std::function<void(int)>>*>(p); },
            GConnectFlags(0));
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  return menu;
}

// Shows the menu and waits in a nested loop, then returns the picked command, or 0 when the menu
// was dismissed or not shown. The state is shared by the item callbacks, the "deactivate" handler
// and the queued idle call, so it lives until the last of them is gone.
int PopupMenu(const Menu& menu) {
  struct State {
    int command = 0;
    bool done = false;
  };
  auto state = std::make_shared<State>();
  GtkWidget* widget = BuildMenu(menu.Items(), [state](int command) { state->command = command; });
  // Takes over the floating reference, so that the widget can still be asked for its visibility
  // and destroyed below, whatever GTK does with it when it closes.
  g_object_ref_sink(widget);
  // The menu closes before its item is activated: the end is taken once that has run.
  g_signal_connect_data(
      widget, "deactivate", G_CALLBACK((+[](GtkMenuShell*, gpointer p) {
        // The flag is set from an idle call and not at once. The item's "activate" follows
        // "deactivate", so ending the loop here directly could return 0 although the user had
        // picked something. The idle call carries its own shared pointer and deletes it.
        g_idle_add([](gpointer q) {
          (*static_cast<std::shared_ptr<State>*>(q))->done = true;
          delete static_cast<std::shared_ptr<State>*>(q);
          return G_SOURCE_REMOVE;
        }, new std::shared_ptr<State>(*static_cast<std::shared_ptr<State>*>(p)));
      })),
      new std::shared_ptr<State>(state), [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<State>*>(p); },
      GConnectFlags(0));
  // A menu asked for by no click or key of this program (another program's message, as the tray tool
  // sends) has nothing to open at: it is not shown and picks nothing.
  GdkEvent* event = gtk_get_current_event();
  // Work run from an idle source has no current event, so the right click kept by OnListButton
  // stands in. The swap moves ownership: the kept pointer becomes null and the event is freed
  // once, below.
  if (event == nullptr) std::swap(event, theContextClick);
  if (event != nullptr) {
    gtk_menu_popup_at_pointer(GTK_MENU(widget), event);
    gdk_event_free(event);
  }
  // A menu that did not open sends no "deactivate", so nothing would ever set the flag and the
  // loop would wait without end. This covers both a missing event and a popup that GTK could not
  // show.
  if (!gtk_widget_get_visible(widget)) state->done = true;
  RunUntil([state] { return state->done; });
  gtk_widget_destroy(widget);
  g_object_unref(widget);
  return state->command;
}

// ---- Dialog windows

// The widgets of one dialog: its own toplevel window, or the content of a sheet's page.
class DialogWindow {
 public:
  // With toplevel false no window is made and the caller must pack Content() somewhere. The front
  // and the dialog are held by reference; once the dialog has ended, Detach must have been called
  // before a signal or refresh arrives.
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

 private:
  // The address of a View is the user data of its widget's signals, so a View must stay where it
  // is and outlive the widget. The cached rows and checks are compared with the model to decide
  // whether a list or combo box has to be refilled. The store is a reference of its own, besides
  // the one the tree view holds.
  struct View {
    DialogWindow* owner = nullptr;
    int id = kIdStatic;
    ControlClass kind = ControlClass::kStatic;
    GtkWidget* widget = nullptr;  // the control
    GtkWidget* outer = nullptr;   // what is shown or hidden (the control, or its scrolled window)
    GtkListStore* store = nullptr;
    std::vector<std::vector<std::string>> rows;  // what the store shows
    std::vector<bool> checks;
    int columns = 0;
  };

  GtkWidget* MakeControl(const ControlTemplate& t, View& view);
  void Connect(View& view);
  void RefreshView(View& view);
  void RefreshList(View& view, const Control& c);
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

  WindowFront& front_;
  Dialog& dialog_;
  GtkWidget* window_ = nullptr;
  GtkWidget* content_ = nullptr;
  // A deque, because adding at its end leaves the addresses of earlier elements valid. A vector
  // could move the Views while the template is read, and the pointers handed to signals would
  // dangle.
  std::deque<View> views_;
  // True while Refresh writes to the widgets. GTK emits the same signals for changes made by code
  // as for those of the user, and Act uses this flag to tell them apart.
  bool syncing_ = false;
  // Set when the model has ended or the window is being destroyed. The object may live on for a
  // while after that, so the signal path, the queued actions and Refresh each test it before they
  // touch the dialog.
  bool dead_ = false;
  // The model's focus as last applied, not the widget that has the keyboard. Refresh grabs the
  // focus only when the model's value differs from this one, so a user who tabs to another field
  // is not pulled back at each refresh.
  int focused_ = kIdStatic;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // for actions that run later
};

// Builds the widgets from the template in one pass, connects their signals and then copies the
// model's state into them. The row and button variables are the state of the layout: they say
// whether the next control joins a container that is already open or begins a line of its own.
DialogWindow::DialogWindow(WindowFront& front, Dialog& dialog, bool toplevel) : front_(front), dialog_(dialog) {
  content_ = Box(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(content_), 10);
  // Tab goes through the controls in template order, as the boxes hold them.
  const DialogTemplate& templ = dialog.Template();
  GtkWidget* actions = Box(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget* row = nullptr;  // a label waiting for the control it names (or a value for its label)
  bool row_takes_label = false;
  GtkWidget* buttons = nullptr;  // a run of buttons side by side
  for (const ControlTemplate& t : templ.controls) {
    // The View is added before MakeControl runs, so the new one is the last element there and its
    // predecessor is the one before it. The radio button grouping depends on this.
    View& view = views_.emplace_back();
    view.owner = this;
    view.id = t.id;
    view.kind = t.kind;
    GtkWidget* widget = MakeControl(t, view);
    if (IsActionButton(t)) {
      // Packed from the end, so the first of these in the template stands rightmost. The jump to
      // the next control leaves an open row or button run as it is, so OK or Cancel in the middle
      // of a run does not split it.
      gtk_box_pack_end(GTK_BOX(actions), widget, FALSE, FALSE, 0);
      continue;
    }
    const bool is_label = t.kind == ControlClass::kStatic && t.id == kIdStatic;
    const bool labelled = t.kind == ControlClass::kEdit || t.kind == ControlClass::kComboBox ||
                          t.kind == ControlClass::kSlider || t.kind == ControlClass::kProgress ||
                          (t.kind == ControlClass::kStatic && t.id != kIdStatic);
    // A plain label followed by an edit field fills one row: the label opens it and the field,
    // being labelled, takes the remaining width. After a right-aligned value the roles swap and
    // only a plain label may join. Either way the row is closed after two widgets.
    if (row != nullptr && (row_takes_label ? is_label : labelled)) {
      gtk_box_pack_start(GTK_BOX(row), widget, TRUE, TRUE, 0);
      row = nullptr;
      continue;
    }
    // The control does not fit the open row, so the label stays in it alone and this control
    // begins afresh.
    row = nullptr;
    if (t.kind == ControlClass::kButton) {
      if (buttons == nullptr) {
        buttons = Box(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_box_pack_start(GTK_BOX(content_), buttons, FALSE, FALSE, 0);
      }
      gtk_box_pack_start(GTK_BOX(buttons), widget, FALSE, FALSE, 0);
      continue;
    }
    // Any control that gets this far ends the run of buttons; the next button starts a new
    // horizontal box below it.
    buttons = nullptr;
    // A label and the control after it share a row; so do a right-aligned value and its label.
    const bool value = t.kind == ControlClass::kStatic && t.id != kIdStatic && (t.style & kStyleRightAlign) != 0;
    if ((is_label || value) && (t.style & kStyleHidden) == 0) {
      row = Box(GTK_ORIENTATION_HORIZONTAL, 8);
      row_takes_label = value;
      if (value) gtk_widget_set_size_request(widget, 48, -1);
      gtk_box_pack_start(GTK_BOX(row), widget, FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(content_), row, FALSE, FALSE, 0);
      continue;
    }
    const bool grows = t.kind == ControlClass::kListView || t.kind == ControlClass::kListBox ||
                       t.kind == ControlClass::kTreeView;
    gtk_box_pack_start(GTK_BOX(content_), widget, grows, grows, 0);
  }
  if (!toplevel) {
    gtk_box_pack_end(GTK_BOX(content_), actions, FALSE, FALSE, 0);
    gtk_widget_show_all(content_);
  } else {
    gtk_box_pack_end(GTK_BOX(content_), actions, FALSE, FALSE, 4);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), dialog.Caption().c_str());
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window_), content_);
    g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKey), this);
    // The dialog is not yet in the front's map at this point, so the active window found here is
    // the one beneath and cannot be this window itself.
    if (GtkWindow* parent = front.ActiveWindow()) gtk_window_set_transient_for(GTK_WINDOW(window_), parent);
    // Only the content is shown. Whether the window appears is left to Refresh, which follows the
    // dialog's WindowShown, so a dialog that starts hidden does not flash on the screen.
    gtk_widget_show_all(content_);
  }
  // Connected once the widgets are complete, so that building them sends nothing to the model. The
  // refresh after it does raise signals, which Act drops because syncing_ is set.
  for (View& view : views_) Connect(view);
  Refresh();
}

DialogWindow::~DialogWindow() {
  // Set before the widgets are destroyed: tearing them down can still emit signals, such as a
  // selection change, and these must not queue actions for the model. The Views are members, so
  // they outlive the window destroyed in this body.
  dead_ = true;
  // A page's content goes with its sheet's window.
  if (window_ != nullptr) gtk_widget_destroy(window_);
  for (View& view : views_) {
    if (view.store != nullptr) g_object_unref(view.store);
  }
}

// Creates the widget for one control and returns what the caller packs. It sets the fixed looks
// and the template's caption; changing state such as text, range or entries comes later from
// RefreshView for controls that have an id.
GtkWidget* DialogWindow::MakeControl(const ControlTemplate& t, View& view) {
  GtkWidget* outer = nullptr;
  switch (t.kind) {
    case ControlClass::kStatic:
      view.widget = gtk_label_new(t.caption.c_str());
      gtk_label_set_xalign(GTK_LABEL(view.widget), (t.style & kStyleRightAlign) != 0 ? 1.0f : 0.0f);
      // A long line wraps, also inside a name without spaces (a file's path).
      gtk_label_set_line_wrap(GTK_LABEL(view.widget), TRUE);
      gtk_label_set_line_wrap_mode(GTK_LABEL(view.widget), PANGO_WRAP_WORD_CHAR);
      gtk_label_set_max_width_chars(GTK_LABEL(view.widget), 70);
      break;
    case ControlClass::kGroupBox: {
      view.widget = gtk_label_new(nullptr);
      gchar* escaped = g_markup_escape_text(t.caption.c_str(), -1);
      gtk_label_set_markup(GTK_LABEL(view.widget), (std::string("<b>") + escaped + "</b>").c_str());
      g_free(escaped);
      gtk_label_set_xalign(GTK_LABEL(view.widget), 0.0f);
      gtk_widget_set_margin_top(view.widget, 6);
      break;
    }
    case ControlClass::kButton:
      view.widget = gtk_button_new_with_mnemonic(Mnemonic(t.caption).c_str());
      if (t.id == kIdOk) {
        gtk_widget_set_can_default(view.widget, TRUE);
        gtk_style_context_add_class(gtk_widget_get_style_context(view.widget), "suggested-action");
      }
      break;
    case ControlClass::kCheckBox:
      view.widget = gtk_check_button_new_with_mnemonic(Mnemonic(t.caption).c_str());
      break;
    case ControlClass::kRadioButton: {
      // A run of radio buttons is one group, as the model clears the others of its run.
      GtkRadioButton* previous = nullptr;
      // Only the control directly before counts. Radio, radio, label, radio gives a group of two
      // and then a group of one, because the label breaks the run.
      if (views_.size() >= 2) {
        const View& before = views_[views_.size() - 2];
        if (before.kind == ControlClass::kRadioButton) previous = GTK_RADIO_BUTTON(before.widget);
      }
      view.widget = gtk_radio_button_new_with_mnemonic_from_widget(previous, Mnemonic(t.caption).c_str());
      break;
    }
    case ControlClass::kEdit:
      view.widget = gtk_entry_new();
      gtk_entry_set_activates_default(GTK_ENTRY(view.widget), TRUE);
      if ((t.style & kStylePassword) != 0) gtk_entry_set_visibility(GTK_ENTRY(view.widget), FALSE);
      gtk_widget_set_hexpand(view.widget, TRUE);
      break;
    case ControlClass::kComboBox:
      // A drop-down list has no entry and can only be picked from; the other styles also take
      // typed text. Later code asks the widget whether it has an entry instead of looking at the
      // style again.
      view.widget = (t.style & kStyleDropDownList) != 0 ? gtk_combo_box_text_new() : gtk_combo_box_text_new_with_entry();
      break;
    case ControlClass::kListBox:
    case ControlClass::kListView:
    case ControlClass::kTreeView: {
      view.widget = gtk_tree_view_new();
      outer = gtk_scrolled_window_new(nullptr, nullptr);
      gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(outer), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
      gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(outer), 120);
      gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(outer), GTK_SHADOW_IN);
      // A list box's lines are often longer than it is wide (a transfer's file lines): its scroll bars
      // show, rather than appear only under the pointer.
      if (t.kind == ControlClass::kListBox) gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(outer), FALSE);
      gtk_container_add(GTK_CONTAINER(outer), view.widget);
      gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view.widget), t.kind == ControlClass::kListView);
      if (t.kind == ControlClass::kListView && (t.style & kStyleMultiSelect) != 0) {
        gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(view.widget)), GTK_SELECTION_MULTIPLE);
      }
      break;
    }
    case ControlClass::kSlider:
      // The range of 0 to 100 is a start value, replaced by the model's own at the first refresh
      // if it differs.
      view.widget = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 1);
      gtk_scale_set_draw_value(GTK_SCALE(view.widget), FALSE);
      gtk_widget_set_hexpand(view.widget, TRUE);
      break;
    case ControlClass::kProgress:
      view.widget = gtk_progress_bar_new();
      gtk_widget_set_hexpand(view.widget, TRUE);
      gtk_widget_set_valign(view.widget, GTK_ALIGN_CENTER);
      break;
    case ControlClass::kImage:
      view.widget = gtk_image_new_from_icon_name("image-x-generic", GTK_ICON_SIZE_DIALOG);
      gtk_widget_set_halign(view.widget, GTK_ALIGN_START);
      break;
  }
  // Hiding must act on the scrolled window, or an empty frame would remain, while signals and
  // content belong to the tree view inside. For a control without a scrolled window both pointers
  // are the same widget.
  view.outer = outer != nullptr ? outer : view.widget;
  return view.outer;
}

// Labels, group boxes, progress bars and images send nothing to the model. List check boxes and
// column headers are connected in RefreshList instead, since their renderers and columns are made
// anew whenever the number of columns changes.
void DialogWindow::Connect(View& view) {
  GtkWidget* w = view.widget;
  switch (view.kind) {
    case ControlClass::kButton: g_signal_connect(w, "clicked", G_CALLBACK(OnClicked), &view); break;
    case ControlClass::kCheckBox:
    case ControlClass::kRadioButton: g_signal_connect(w, "toggled", G_CALLBACK(OnToggled), &view); break;
    case ControlClass::kEdit: g_signal_connect(w, "changed", G_CALLBACK(OnEntryChanged), &view); break;
    case ControlClass::kComboBox: g_signal_connect(w, "changed", G_CALLBACK(OnComboChanged), &view); break;
    case ControlClass::kListBox:
    case ControlClass::kListView:
      g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(w)), "changed", G_CALLBACK(OnSelectionChanged),
                       &view);
      g_signal_connect(w, "row-activated", G_CALLBACK(OnRowActivated), &view);
      g_signal_connect(w, "button-press-event", G_CALLBACK(OnListButton), &view);
      break;
    case ControlClass::kSlider: g_signal_connect(w, "value-changed", G_CALLBACK(OnValueChanged), &view); break;
    default: break;
  }
}

void DialogWindow::Act(const std::function<void()>& action) {
  // A signal raised by Refresh arrives synchronously, while the flag is still set, so the test
  // must be made here. Inside the queued call it would come too late, with the flag cleared again.
  if (syncing_ || dead_) return;
  Later(alive_, [this, action] {
    // Tested again because an earlier action in the queue may have ended the dialog. Between
    // Detach and the deletion of this object the alive pointer still holds, so that check alone
    // would let the action through.
    if (dead_) return;
    action();
    // The refresh follows each action, also one that the model refused, which is how a widget goes
    // back to the model's value.
    front_.ScheduleRefresh();
  });
}

void DialogWindow::OnClicked(GtkButton*, gpointer p) {
  View& v = *static_cast<View*>(p);
  v.owner->Act([&v] { v.owner->dialog_.Click(v.id); });
}

void DialogWindow::OnToggled(GtkToggleButton* button, gpointer p) {
  View& v = *static_cast<View*>(p);
  const bool active = gtk_toggle_button_get_active(button) != FALSE;
  v.owner->Act([&v, active] {
    const Control* c = v.owner->dialog_.GetControl(v.id);
    if (c == nullptr) return;
    // A radio button that GTK clears for its neighbour is cleared by the model itself.
    if (v.kind == ControlClass::kRadioButton && !active) return;
    // Click is a toggle, so it is sent only when the model disagrees with the widget. With the box
    // just ticked the widget is active and the model's check is 0, so one click is sent; if the
    // model already holds 1 or 2, a click would undo it.
    if ((c->check != 0) != active) v.owner->dialog_.Click(v.id);
  });
}

void DialogWindow::OnEntryChanged(GtkEditable* editable, gpointer p) {
  View& v = *static_cast<View*>(p);
  // Copied at the time of the signal, so each queued action carries the text of its own keystroke
  // even if more has been typed before it runs.
  const std::string text = gtk_entry_get_text(GTK_ENTRY(editable));
  v.owner->Act([&v, text] {
    const Control* c = v.owner->dialog_.GetControl(v.id);
    if (c != nullptr && c->text != text) v.owner->dialog_.EditText(v.id, text);
  });
}

void DialogWindow::OnComboChanged(GtkComboBox* combo, gpointer p) {
  View& v = *static_cast<View*>(p);
  const int index = gtk_combo_box_get_active(combo);
  std::string text;
  if (gtk_combo_box_get_has_entry(combo)) text = gtk_entry_get_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(combo))));
  v.owner->Act([&v, index, text, combo] {
    const Control* c = v.owner->dialog_.GetControl(v.id);
    if (c == nullptr) return;
    // An index of 0 or more is a picked entry. GTK reports -1 once the typed text is no longer a
    // picked entry, and then the text itself is passed on. A combo box without an entry and with
    // -1 has nothing to report.
    if (index >= 0 && index != c->selection) {
      v.owner->dialog_.SelectEntry(v.id, index);
    } else if (index < 0 && gtk_combo_box_get_has_entry(combo) && text != c->text) {
      v.owner->dialog_.EditText(v.id, text);
    }
  });
}

void DialogWindow::OnSelectionChanged(GtkTreeSelection* selection, gpointer p) {
  View& v = *static_cast<View*>(p);
  // The rows are read now, as plain numbers, because the selection object may have changed when
  // the action runs. The lists are flat, so the first index of a path is the row.
  std::vector<int> selected;
  GList* rows = gtk_tree_selection_get_selected_rows(selection, nullptr);
  for (GList* r = rows; r != nullptr; r = r->next) {
    selected.push_back(gtk_tree_path_get_indices(static_cast<GtkTreePath*>(r->data))[0]);
  }
  g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  v.owner->Act([&v, selected] {
    Dialog& d = v.owner->dialog_;
    if (v.kind == ControlClass::kListBox) {
      // An empty selection is not passed on for a list box; the model keeps its entry and the next
      // refresh selects it again.
      if (!selected.empty() && selected.front() != d.GetCurSel(v.id)) d.SelectEntry(v.id, selected.front());
      return;
    }
    ListViewModel* list = d.ListView(v.id);
    if (list == nullptr) return;
    // Rows that GTK dropped are cleared first, then new ones are clicked. With 1 and 3 selected in
    // the model and 3 and 5 in the widget, row 1 loses its state, row 3 is left alone and row 5
    // gets a click.
    for (int row : list->SelectedItems()) {
      if (std::find(selected.begin(), selected.end(), row) == selected.end()) {
        d.ListSetItemState(v.id, row, 0, kItemSelected);
      }
    }
    for (int row : selected) {
      // The upper bound matters because the list may have become shorter between the signal and
      // this action.
      if (row < list->ItemCount() && list->ItemState(row, kItemSelected) == 0) d.ListClick(v.id, row);
    }
  });
}

void DialogWindow::OnRowActivated(GtkTreeView*, GtkTreePath* path, GtkTreeViewColumn*, gpointer p) {
  View& v = *static_cast<View*>(p);
  const int row = gtk_tree_path_get_indices(path)[0];
  v.owner->Act([&v, row] {
    if (v.kind == ControlClass::kListBox) {
      v.owner->dialog_.DoubleClickEntry(v.id, row);
    } else {
      v.owner->dialog_.ListActivate(v.id, row);
    }
  });
}

void DialogWindow::OnCheckToggled(GtkCellRendererToggle*, gchar* path, gpointer p) {
  View& v = *static_cast<View*>(p);
  // The renderer gives the path as text, "4" for row 4. It does not change its tick by itself; the
  // tick moves when the model has toggled and RefreshList writes the store.
  const int row = std::atoi(path);
  v.owner->Act([&v, row] { v.owner->dialog_.ListToggleCheck(v.id, row); });
}

gboolean DialogWindow::OnListButton(GtkWidget* widget, GdkEventButton* event, gpointer p) {
  View& v = *static_cast<View*>(p);
  if (event->type != GDK_BUTTON_PRESS || event->button != 3 || v.kind != ControlClass::kListView) return FALSE;
  GtkTreePath* path = nullptr;
  // Stays -1 for a click below the last row. The dialog is still told, so that it can offer a menu
  // for the list as a whole.
  int row = -1;
  if (gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(widget), static_cast<int>(event->x), static_cast<int>(event->y),
                                    &path, nullptr, nullptr, nullptr)) {
    row = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
  }
  KeepContextClick(reinterpret_cast<GdkEvent*>(event));
  v.owner->Act([&v, row] {
    Dialog& d = v.owner->dialog_;
    ListViewModel* list = d.ListView(v.id);
    // A right click on a row that is not selected selects it alone.
    if (list != nullptr && row >= 0 && list->ItemState(row, kItemSelected) == 0) d.ListClick(v.id, row);
    d.ListRightClick(v.id, row);
    // Drops the click if no menu used it, so that a later menu without an event of its own does
    // not open at an old place. If PopupMenu took it, the pointer is already null and this does
    // nothing.
    KeepContextClick(nullptr);
  });
  // Stops GTK's own handling of the press, which would change the selection before the dialog has
  // seen the click.
  return TRUE;
}

void DialogWindow::OnValueChanged(GtkRange* range, gpointer p) {
  View& v = *static_cast<View*>(p);
  const int value = static_cast<int>(gtk_range_get_value(range));
  v.owner->Act([&v, value] {
    // Both calls carry the same value: the first sets the position and the second tells the dialog
    // that the movement is over. Each change of the scale is reported as a finished one.
    v.owner->dialog_.Scroll(v.id, kSbThumbPosition, value);
    v.owner->dialog_.Scroll(v.id, kSbEndScroll, value);
  });
}

// The handler is connected to the window, so it sees a key before the focused widget does, and
// returning TRUE keeps the key from it. A sheet's page has no window of its own and does not come
// here; the sheet handles Escape itself.
gboolean DialogWindow::OnKey(GtkWidget* widget, GdkEventKey* event, gpointer p) {
  auto* self = static_cast<DialogWindow*>(p);
  if (event->keyval == GDK_KEY_Escape) {
    self->Act([self] { self->dialog_.PressEscape(); });
    return TRUE;
  }
  if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
    // A focused button takes its own Enter; elsewhere Enter is the default button.
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(widget));
    // Check boxes and radio buttons are buttons in GTK's class tree too, so Enter on one of them
    // is also left to the widget.
    if (focus != nullptr && GTK_IS_BUTTON(focus)) return FALSE;
    self->Act([self] { self->dialog_.PressEnter(); });
    return TRUE;
  }
  return FALSE;
}

gboolean DialogWindow::OnDelete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* self = static_cast<DialogWindow*>(p);
  self->Act([self] { self->dialog_.Close(); });
  // Returning TRUE keeps GTK from destroying the window on its own. The dialog may refuse to
  // close, and when it does end, DialogClosed hides the window and has it deleted.
  return TRUE;  // the model ends the window
}

// Works in three steps: take a snapshot of the model's texts and checks, rebuild the columns if
// their number changed, then refill the store and align the selection. The store is left alone if
// the snapshot equals the cached one, since clearing it would lose the selection and scroll
// position at each refresh.
void DialogWindow::RefreshList(View& view, const Control& c) {
  GtkTreeView* tree = GTK_TREE_VIEW(view.widget);
  std::vector<std::vector<std::string>> rows;
  std::vector<bool> checks;
  int columns = 1;
  const bool check_boxes = view.kind == ControlClass::kListView && (c.style & kStyleCheckBoxes) != 0;
  if (view.kind == ControlClass::kListView) {
    // At least one column is kept, so a list view that has none yet still gets a valid store. Its
    // rows then hold no texts, and the column lookup below copes with a null result.
    columns = std::max(1, c.list.ColumnCount());
    for (int row = 0; row < c.list.ItemCount(); ++row) {
      std::vector<std::string> texts;
      for (int col = 0; col < c.list.ColumnCount(); ++col) texts.push_back(c.list.ItemText(row, col));
      rows.push_back(std::move(texts));
      checks.push_back(c.list.Checked(row));
    }
  } else if (view.kind == ControlClass::kListBox) {
    for (const Control::Entry& e : c.entries) rows.push_back({e.text});
  }
  if (view.store == nullptr || columns != view.columns) {
    // Columns: a check, then one text per column.
    std::vector<GType> types(static_cast<std::size_t>(columns) + 1, G_TYPE_STRING);
    // Store column 0 is the check even for lists that show no boxes, so text column n is at n + 1
    // in every case.
    types[0] = G_TYPE_BOOLEAN;
    // Gives up only the reference of the View; the tree view keeps the old store alive until the
    // new model is set.
    if (view.store != nullptr) g_object_unref(view.store);
    view.store = gtk_list_store_newv(static_cast<gint>(types.size()), types.data());
    gtk_tree_view_set_model(tree, GTK_TREE_MODEL(view.store));
    while (GtkTreeViewColumn* old = gtk_tree_view_get_column(tree, 0)) gtk_tree_view_remove_column(tree, old);
    if (check_boxes) {
      GtkCellRenderer* toggle = gtk_cell_renderer_toggle_new();
      g_signal_connect(toggle, "toggled", G_CALLBACK(OnCheckToggled), &view);
      gtk_tree_view_append_column(tree, gtk_tree_view_column_new_with_attributes("", toggle, "active", 0, nullptr));
    }
    for (int col = 0; col < columns; ++col) {
      const ListColumn* lc = view.kind == ControlClass::kListView ? c.list.Column(col) : nullptr;
      GtkCellRenderer* text = gtk_cell_renderer_text_new();
      if (lc != nullptr && lc->format == kColumnRight) g_object_set(text, "xalign", 1.0, nullptr);
      GtkTreeViewColumn* column =
          gtk_tree_view_column_new_with_attributes(lc != nullptr ? lc->title.c_str() : "", text, "text", col + 1, nullptr);
      gtk_tree_view_column_set_resizable(column, TRUE);
      if (lc != nullptr) {
        // Half the model's width serves as the minimum, but no less than 20: a width of 200 gives
        // 100 and one of 30 gives 20 instead of 15. The user may still widen the column.
        gtk_tree_view_column_set_min_width(column, std::max(20, lc->width / 2));
        gtk_tree_view_column_set_clickable(column, TRUE);
        // The column number has to travel with the View, so the header gets a small pair of its
        // own. It is freed with the signal's closure when the column is removed at the next
        // rebuild.
        auto* data = new std::pair<View*, int>(&view, col);
        g_signal_connect_data(
            column, "clicked", G_CALLBACK((+[](GtkTreeViewColumn*, gpointer p) {
              auto* d = static_cast<std::pair<View*, int>*>(p);
              View& v = *d->first;
              const int column = d->second;
              v.owner->Act([&v, column] { v.owner->dialog_.ListColumnClick(v.id, column); });
            })),
            data, [](gpointer p, GClosure*) { delete static_cast<std::pair<View*, int>*>(p); }, GConnectFlags(0));
      }
      gtk_tree_view_append_column(tree, column);
    }
    view.columns = columns;
    // The new store is empty, so the caches must be too. Otherwise unchanged rows would compare
    // equal below and the list would stay blank.
    view.rows.clear();
    view.checks.clear();
  }
  if (rows != view.rows || checks != view.checks) {
    gtk_list_store_clear(view.store);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      GtkTreeIter iter;
      gtk_list_store_append(view.store, &iter);
      // A list box fills no checks, so the index is tested first and its rows get FALSE.
      gtk_list_store_set(view.store, &iter, 0, r < checks.size() && checks[r] ? TRUE : FALSE, -1);
      for (std::size_t col = 0; col < rows[r].size() && col < static_cast<std::size_t>(columns); ++col) {
        gtk_list_store_set(view.store, &iter, static_cast<gint>(col) + 1, rows[r][col].c_str(), -1);
      }
    }
    view.rows = rows;
    view.checks = checks;
  }
  GtkTreeSelection* selection = gtk_tree_view_get_selection(tree);
  // Runs at each refresh, also when the rows are unchanged, because the model may select by itself
  // and a refill drops GTK's selection. Only rows that differ are touched. A list box selection of
  // -1 matches no row and so clears them all.
  for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
    const bool want = view.kind == ControlClass::kListView ? c.list.ItemState(row, kItemSelected) != 0 : row == c.selection;
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    const bool has = gtk_tree_selection_path_is_selected(selection, path) != FALSE;
    if (want && !has) gtk_tree_selection_select_path(selection, path);
    if (!want && has) gtk_tree_selection_unselect_path(selection, path);
    gtk_tree_path_free(path);
  }
}

// Copies one control's state from the model to its widget. Nearly every set is preceded by a
// comparison, because setting an equal value may still move the cursor in an entry, emit signals
// or cause a new layout.
void DialogWindow::RefreshView(View& view) {
  // A control without an id stays as the template made it.
  if (view.id == kIdStatic) return;
  const Control* c = dialog_.GetControl(view.id);
  if (c == nullptr) return;
  gtk_widget_set_visible(view.outer, c->visible);
  gtk_widget_set_sensitive(view.widget, c->enabled);
  switch (view.kind) {
    case ControlClass::kStatic:
    case ControlClass::kGroupBox:
      // A group box keeps the bold markup from the template; setting plain text here would remove
      // it.
      if (view.kind == ControlClass::kStatic) SetText(GTK_LABEL(view.widget), c->text);
      break;
    case ControlClass::kButton:
      if (Mnemonic(c->text) != gtk_button_get_label(GTK_BUTTON(view.widget))) {
        gtk_button_set_label(GTK_BUTTON(view.widget), Mnemonic(c->text).c_str());
      }
      break;
    case ControlClass::kCheckBox:
    case ControlClass::kRadioButton:
      if ((gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(view.widget)) != FALSE) != (c->check != 0)) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(view.widget), c->check != 0);
      }
      // A check of 2 is the third state: the button counts as active and is drawn as neither on
      // nor off. It is written after the active state and does not alter it.
      gtk_toggle_button_set_inconsistent(GTK_TOGGLE_BUTTON(view.widget), c->check == 2);
      break;
    case ControlClass::kEdit:
      if (c->text != gtk_entry_get_text(GTK_ENTRY(view.widget))) gtk_entry_set_text(GTK_ENTRY(view.widget), c->text.c_str());
      gtk_editable_set_editable(GTK_EDITABLE(view.widget), !c->readOnly);
      break;
    case ControlClass::kComboBox: {
      GtkComboBoxText* combo = GTK_COMBO_BOX_TEXT(view.widget);
      std::vector<std::vector<std::string>> entries;
      for (const Control::Entry& e : c->entries) entries.push_back({e.text});
      // The order of the three steps matters. Removing the entries resets the active index to -1,
      // so the selection is set after the refill; picking an entry writes its text into the field,
      // so the model's own text is set last.
      if (entries != view.rows) {
        gtk_combo_box_text_remove_all(combo);
        for (const auto& e : entries) gtk_combo_box_text_append_text(combo, e[0].c_str());
        view.rows = entries;
      }
      if (gtk_combo_box_get_active(GTK_COMBO_BOX(combo)) != c->selection) {
        gtk_combo_box_set_active(GTK_COMBO_BOX(combo), c->selection);
      }
      if (gtk_combo_box_get_has_entry(GTK_COMBO_BOX(combo))) {
        GtkEntry* entry = GTK_ENTRY(gtk_bin_get_child(GTK_BIN(combo)));
        if (c->text != gtk_entry_get_text(entry)) gtk_entry_set_text(entry, c->text.c_str());
      }
      break;
    }
    case ControlClass::kListBox:
    case ControlClass::kListView:
      RefreshList(view, *c);
      break;
    case ControlClass::kTreeView:
      break;
    case ControlClass::kSlider: {
      GtkRange* range = GTK_RANGE(view.widget);
      GtkAdjustment* adjustment = gtk_range_get_adjustment(range);
      if (gtk_adjustment_get_lower(adjustment) != c->rangeMin || gtk_adjustment_get_upper(adjustment) != c->rangeMax) {
        // The range comes before the position, since GTK clamps a value into the range it has at
        // that moment. An empty range such as 5 to 5 is given to GTK as 5 to 6.
        gtk_range_set_range(range, c->rangeMin, std::max(c->rangeMax, c->rangeMin + 1));
        gtk_range_set_increments(range, c->lineSize, c->pageSize);
      }
      // Compared as whole numbers: with the handle at 41.7 and the model at 41 they count as
      // equal, so the handle does not jump under the user's pointer.
      if (static_cast<int>(gtk_range_get_value(range)) != c->position) gtk_range_set_value(range, c->position);
      break;
    }
    case ControlClass::kProgress: {
      // Held as a double so that the division below is not a whole-number one: position 50 in 0 to
      // 200 gives 0.25. An empty or reversed range gives 0, and a position outside the range is
      // clamped to 0 or 1.
      const double span = c->rangeMax - c->rangeMin;
      const double fraction = span > 0 ? (c->position - c->rangeMin) / span : 0.0;
      // Set only when it moves: every set is an event for screen readers.
      GtkProgressBar* bar = GTK_PROGRESS_BAR(view.widget);
      if (gtk_progress_bar_get_fraction(bar) != std::clamp(fraction, 0.0, 1.0)) {
        gtk_progress_bar_set_fraction(bar, std::clamp(fraction, 0.0, 1.0));
      }
      break;
    }
    case ControlClass::kImage:
      break;
  }
}

void DialogWindow::Refresh() {
  if (dead_) return;
  syncing_ = true;
  // Guarded catches whatever a control's update throws, so the line that clears syncing_ is
  // reached. If the flag stayed set, Act would ignore the user from then on.
  Guarded([this] {
    for (View& view : views_) RefreshView(view);
    if (window_ != nullptr) {
      if (dialog_.Caption() != gtk_window_get_title(GTK_WINDOW(window_))) {
        gtk_window_set_title(GTK_WINDOW(window_), dialog_.Caption().c_str());
      }
      const bool shown = dialog_.WindowShown();
      if (shown != (gtk_widget_get_visible(window_) != FALSE)) {
        if (shown) {
          gtk_widget_show(window_);
        } else {
          gtk_widget_hide(window_);
        }
      }
    }
    // The model moves the focus (a refused value puts it on its field).
    if (dialog_.Focus() != focused_) {
      // Stored before the search, so a focus on a control without a widget here is not looked for
      // again at each refresh. In the loop the shared id of plain labels is left out, since it
      // names no single control.
      focused_ = dialog_.Focus();
      for (View& view : views_) {
        if (view.id == focused_ && view.id != kIdStatic) gtk_widget_grab_focus(view.widget);
      }
    }
  });
  syncing_ = false;
}

// ---- Sheets

class SheetWindow {
 public:
  SheetWindow(WindowFront& front, PropertySheet& sheet);
  ~SheetWindow();
  SheetWindow(const SheetWindow&) = delete;
  SheetWindow& operator=(const SheetWindow&) = delete;
  GtkWidget* Window() const { return window_; }
  void Refresh();

 private:
  // The same scheme as in DialogWindow: signals raised by a refresh are dropped, others are queued
  // through Later and followed by a refresh of the whole front.
  void Act(const std::function<void()>& action);
  static void OnSwitchPage(GtkNotebook*, GtkWidget*, guint index, gpointer p);

  WindowFront& front_;
  PropertySheet& sheet_;
  GtkWidget* window_ = nullptr;
  GtkWidget* notebook_ = nullptr;
  GtkWidget* apply_ = nullptr;
  // Runs parallel to pages_ and to the notebook's tabs: index i is the same page in all three and
  // in the sheet, so tabs must not be reordered or removed.
  std::vector<GtkWidget*> holders_;  // one box per page, filled once the page is made
  std::vector<std::unique_ptr<DialogWindow>> pages_;
  bool syncing_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // for actions that run later
};

// Builds the frame with one empty tab per page. The pages' controls are added by Refresh as the
// model creates them, so a page that is not visited may stay an empty holder.
SheetWindow::SheetWindow(WindowFront& front, PropertySheet& sheet) : front_(front), sheet_(sheet) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), sheet.Caption().c_str());
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  if (GtkWindow* parent = front.ActiveWindow()) gtk_window_set_transient_for(GTK_WINDOW(window_), parent);
  GtkWidget* outer = Box(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(outer), 8);
  notebook_ = gtk_notebook_new();
  gtk_notebook_set_scrollable(GTK_NOTEBOOK(notebook_), TRUE);
  for (int i = 0; i < sheet.PageCount(); ++i) {
    GtkWidget* holder = Box(GTK_ORIENTATION_VERTICAL, 0);
    // A tall page scrolls: the sheet stays on the screen with its buttons.
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    // Scrolls only up and down; a page's width is passed on to the sheet, which grows to fit it.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), kPageMaxHeight);
    gtk_container_add(GTK_CONTAINER(scroller), holder);
    std::string title = sheet.Page(i)->Title();
    // "Heading::Page": the tab shows the page's own name.
    const std::size_t cut = title.rfind("::");
    // The search runs from the end, so "Network::Proxy" gives "Proxy" and "A::B::C" gives "C". A
    // title without the separator is kept whole.
    if (cut != std::string::npos) title = title.substr(cut + 2);
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook_), scroller, gtk_label_new(title.c_str()));
    holders_.push_back(holder);
    pages_.emplace_back();
  }
  gtk_box_pack_start(GTK_BOX(outer), notebook_, TRUE, TRUE, 0);
  GtkWidget* buttons = Box(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget* ok = gtk_button_new_with_label("OK");
  GtkWidget* cancel = gtk_button_new_with_label("Cancel");
  gtk_style_context_add_class(gtk_widget_get_style_context(ok), "suggested-action");
  if (sheet.HasApplyButton()) {
    apply_ = gtk_button_new_with_mnemonic("_Apply");
    // Packing from the end places the first button rightmost, so Apply, Cancel and OK in this
    // order read as OK, Cancel, Apply on the screen. Without Apply, Cancel takes the right edge.
    gtk_box_pack_end(GTK_BOX(buttons), apply_, FALSE, FALSE, 0);
    g_signal_connect(apply_, "clicked", G_CALLBACK((+[](GtkButton*, gpointer p) {
                       auto* self = static_cast<SheetWindow*>(p);
                       self->Act([self] { self->sheet_.PressApply(); });
                     })), this);
  }
  gtk_box_pack_end(GTK_BOX(buttons), cancel, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(buttons), ok, FALSE, FALSE, 0);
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
                     // Closing the window means Cancel. The sheet ends in the model, the loop in
                     // RunSheet notices it, and the window is destroyed there, so GTK's own
                     // destroy is held back by returning TRUE.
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
  // Connected after the pages were appended: GTK switches to the first page as it is added, and
  // that must not reach the model as a choice of the user.
  g_signal_connect(notebook_, "switch-page", G_CALLBACK(OnSwitchPage), this);
  Refresh();
  gtk_window_set_default_size(GTK_WINDOW(window_), 560, -1);
  gtk_widget_show_all(window_);
}

SheetWindow::~SheetWindow() {
  // The pages are detached first, so that signals raised while their widgets are destroyed do not
  // reach the model.
  for (auto& page : pages_) {
    if (page) page->Detach();
  }
  // The accessibility bridge reads each removed page's tab after the page has left the notebook;
  // without tabs it does not look for one (else GTK reports every page as not in the notebook).
  gtk_notebook_set_show_tabs(GTK_NOTEBOOK(notebook_), FALSE);
  gtk_widget_hide(window_);
  gtk_widget_destroy(window_);
  // Comes after the window is destroyed. The widgets' signals point into the Views of these
  // objects, so the Views have to exist until the widgets are gone.
  pages_.clear();
}

void SheetWindow::Act(const std::function<void()>& action) {
  if (syncing_) return;
  Later(alive_, [this, action] {
    action();
    front_.ScheduleRefresh();
  });
}

void SheetWindow::OnSwitchPage(GtkNotebook*, GtkWidget*, guint index, gpointer p) {
  auto* self = static_cast<SheetWindow*>(p);
  // A page that refuses to be left brings its tab back at the next refresh.
  self->Act([self, index] { self->sheet_.SetActivePage(static_cast<int>(index)); });
}

void SheetWindow::Refresh() {
  syncing_ = true;
  // Also the place where a page gets its widgets: the first refresh after the model has created it
  // builds the content and packs it into its holder. From then on the page is only refreshed.
  for (int i = 0; i < sheet_.PageCount() && i < static_cast<int>(pages_.size()); ++i) {
    PropertyPage* page = sheet_.Page(i);
    if (!pages_[i] && page->Created()) {
      pages_[i] = std::make_unique<DialogWindow>(front_, *page, false);
      gtk_box_pack_start(GTK_BOX(holders_[i]), pages_[i]->Content(), TRUE, TRUE, 0);
      // The sheet grows to show the page whole, up to the height where the page scrolls.
      int natural = 0;
      gtk_widget_get_preferred_height(pages_[i]->Content(), nullptr, &natural);
      GtkWidget* scroller = gtk_notebook_get_nth_page(GTK_NOTEBOOK(notebook_), i);
      // A page 250 high asks for 250; one 900 high asks for 400 and scrolls. The notebook takes
      // the height of its tallest page, so the sheet can grow when a taller page is first made.
      gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller), std::min(natural, kPageMaxHeight));
    }
    if (pages_[i]) pages_[i]->Refresh();
  }
  // Puts the notebook back on the model's page when the two differ, which is what undoes a refused
  // switch. The flag is set, so this switch is not reported as a user's. A negative index means no
  // active page and leaves the tab alone.
  if (sheet_.ActiveIndex() >= 0 && gtk_notebook_get_current_page(GTK_NOTEBOOK(notebook_)) != sheet_.ActiveIndex()) {
    gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook_), sheet_.ActiveIndex());
  }
  if (apply_ != nullptr) gtk_widget_set_sensitive(apply_, sheet_.ApplyEnabled());
  syncing_ = false;
}

// ---- The front

WindowFront::WindowFront() : thread_(std::this_thread::get_id()) {}

WindowFront::~WindowFront() {
  // The queued refresh holds a plain pointer to this object, so it must be removed before the
  // object goes.
  if (refresh_source_ != 0) g_source_remove(refresh_source_);
  for (auto& [dialog, window] : dialogs_) window->Detach();
}

GtkWindow* WindowFront::ActiveWindow() const {
  // The sheet opened last is on top, so it becomes the parent of what opens next. Otherwise the
  // last visible dialog in the map's order is taken, and with none the result is null and the new
  // window has no parent.
  if (!sheets_.empty()) return GTK_WINDOW(sheets_.back()->Window());
  GtkWindow* found = nullptr;
  for (const auto& [dialog, window] : dialogs_) {
    if (window->Window() != nullptr && gtk_widget_get_visible(window->Window())) found = GTK_WINDOW(window->Window());
  }
  return found;
}

void WindowFront::DialogOpened(Dialog& dialog) {
  // A sheet's pages live in the sheet's window.
  if (dynamic_cast<PropertyPage*>(&dialog) != nullptr) return;
  // GTK is used from the thread that created the front. A dialog opened on another thread gets no
  // window here.
  if (std::this_thread::get_id() != thread_) return;
  auto window = std::make_unique<DialogWindow>(*this, dialog, true);
  dialogs_[&dialog] = std::move(window);
}

void WindowFront::DialogClosed(Dialog& dialog) {
  auto found = dialogs_.find(&dialog);
  if (found == dialogs_.end()) return;
  // The window may be in the middle of its own handler: it goes once that has returned.
  DialogWindow* window = found->second.release();
  // Out of the map before anything else happens, so a refresh no longer finds it and the same
  // dialog can be opened again with a new window. Ownership passes to the idle call below, which
  // deletes it.
  dialogs_.erase(found);
  window->Detach();
  if (window->Window() != nullptr) gtk_widget_hide(window->Window());
  g_idle_add_full(G_PRIORITY_HIGH, [](gpointer p) {
    delete static_cast<DialogWindow*>(p);
    return G_SOURCE_REMOVE;
  }, window, nullptr);
}

void WindowFront::RunDialog(Dialog& dialog) {
  // A dialog may already have its window from DialogOpened; making a second one would replace the
  // first in the map. If it gets no window at all, as for a property page, the loop still runs
  // until the model ends it.
  if (dialogs_.find(&dialog) == dialogs_.end()) DialogOpened(dialog);
  RefreshAll();
  RunUntil([&dialog] { return !dialog.IsOpen(); });
}

bool WindowFront::WaitModeless(Dialog&, const std::function<bool()>& done) {
  // The refresh before the wait shows what the model changed since the last one. Without it a
  // change made outside a widget's action could stay unseen until something else schedules a
  // refresh.
  RefreshAll();
  RunUntil(done);
  return true;
}

void WindowFront::RunSheet(PropertySheet& sheet) {
  SheetWindow window(*this, sheet);
  // Registered after it is built, so the constructor finds the window beneath as its parent and
  // not itself. It is taken out again before the local object is destroyed, so no refresh can
  // reach a dead sheet.
  sheets_.push_back(&window);
  RunUntil([&sheet] { return !sheet.IsOpen(); });
  sheets_.erase(std::find(sheets_.begin(), sheets_.end(), &window));
}

void WindowFront::RefreshAll() {
  for (auto& [dialog, window] : dialogs_) window->Refresh();
  for (SheetWindow* sheet : sheets_) sheet->Refresh();
}

void WindowFront::ScheduleRefresh() {
  // Requests are merged: ten actions in a row lead to one refresh. The source's priority is lower
  // than that of Later, so queued actions run first, and higher than GTK's redraw, so the next
  // frame shows the new state.
  if (refresh_source_ != 0) return;
  refresh_source_ = g_idle_add_full(G_PRIORITY_HIGH_IDLE, [](gpointer p) {
    auto* self = static_cast<WindowFront*>(p);
    // Cleared before the refresh runs, so a request made during it queues another one instead of
    // being lost.
    self->refresh_source_ = 0;
    self->RefreshAll();
    return G_SOURCE_REMOVE;
  }, this, nullptr);
}

}  // namespace compat::desktop
