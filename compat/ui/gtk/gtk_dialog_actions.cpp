// The user's actions on a dialog window's widgets, each made the dialog's own event (see
// gtk_dialog_window.h) once the signal has returned.
#include <algorithm>
#include <cstdlib>

#include "compat/ui/gtk/desktop_libraries.h"
#include "compat/ui/gtk/gtk_dialog_window.h"

namespace compat::desktop {

// Each handler gets the address of its View (or, in OnKey and OnDelete, the DialogWindow) as its
// data, so a View must stay at the same address for as long as its widget can emit signals. The
// kinds under `default` report nothing from here.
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
      // Only list views get the Delete key and row drags; a list box shares the selection,
      // activation and button handlers, which look at `kind` again.
      if (view.kind == ControlClass::kListView) {
        g_signal_connect(w, "key-press-event", G_CALLBACK(OnListKey), &view);
        if (dialog_.ReordersRows(view.id)) AcceptRowDrags(view);
      }
      break;
    case ControlClass::kSlider: g_signal_connect(w, "value-changed", G_CALLBACK(OnValueChanged), &view); break;
    default: break;
  }
}

// Handlers read the widget during the signal and pass the values here by copy; the model is called
// later, from Later, and then refreshed into the widgets. Changes that arrive while `syncing_` is
// set are not passed on, so filling a widget from the model does not come back as a user's action.
void DialogWindow::Act(const std::function<void()>& action) {
  if (syncing_ || dead_) return;
  // The action is dropped here, not queued; the refresh puts the widget back to the model's state.
  if (HeldByModal(content_)) {
    // Shown as the model holds it again (a check box the bus toggled).
    front_.ScheduleRefresh();
    return;
  }
  Later(alive_, [this, action] {
    // The window may have died between the signal and this call, so the check at the top is not
    // enough.
    if (dead_) return;
    action();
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
    // Looked up again when the action runs, since the control may be gone by then.
    const Control* c = v.owner->dialog_.GetControl(v.id);
    if (c == nullptr) return;
    // A radio button that GTK clears for its neighbour is cleared by the model itself.
    if (v.kind == ControlClass::kRadioButton && !active) return;
    // Click flips the state, so it is sent only when the two differ: with `check` 0 and an active
    // button it is called, with `check` already 1 it is not.
    if ((c->check != 0) != active) v.owner->dialog_.Click(v.id);
  });
}

void DialogWindow::OnEntryChanged(GtkEditable* editable, gpointer p) {
  View& v = *static_cast<View*>(p);
  // Copied, because the entry owns the returned characters and may replace them before the action
  // runs.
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
    // GTK reports -1 when no row is active, as after typing in the entry; only then does the text
    // count as an edit.
    if (index >= 0 && index != c->selection) {
      v.owner->dialog_.SelectEntry(v.id, index);
    } else if (index < 0 && gtk_combo_box_get_has_entry(combo) && text != c->text) {
      v.owner->dialog_.EditText(v.id, text);
    }
  });
}

void DialogWindow::OnSelectionChanged(GtkTreeSelection* selection, gpointer p) {
  View& v = *static_cast<View*>(p);
  std::vector<int> selected;
  GList* rows = gtk_tree_selection_get_selected_rows(selection, nullptr);
  for (GList* r = rows; r != nullptr; r = r->next) {
    selected.push_back(gtk_tree_path_get_indices(static_cast<GtkTreePath*>(r->data))[0]);
  }
  // The free function is passed as an address, so it is looked up through the macro instead of
  // being called by name.
  g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(FERROW_DESKTOP_FUNCTION(gtk_tree_path_free)));
  v.owner->Act([&v, selected] {
    Dialog& d = v.owner->dialog_;
    if (v.kind == ControlClass::kListBox) {
      // An empty selection is ignored for a list box: the model keeps its current entry.
      if (!selected.empty() && selected.front() != d.GetCurSel(v.id)) d.SelectEntry(v.id, selected.front());
      return;
    }
    ListViewModel* list = d.ListView(v.id);
    if (list == nullptr) return;
    // Only differences reach the model, the cleared rows first. With rows 1 and 2 selected in the
    // model and 2 and 4 in the widget, this loop clears 1 and the next one clicks 4.
    for (int row : list->SelectedItems()) {
      if (std::find(selected.begin(), selected.end(), row) == selected.end()) {
        d.ListSetItemState(v.id, row, 0, kItemSelected);
      }
    }
    for (int row : selected) {
      // The list may have become shorter since the signal, so the row is checked against the
      // present count.
      if (row < list->ItemCount() && list->ItemState(row, kItemSelected) == 0) d.ListClick(v.id, row);
    }
  });
}

void DialogWindow::OnRowActivated(GtkTreeView*, GtkTreePath* path, GtkTreeViewColumn*, gpointer p) {
  View& v = *static_cast<View*>(p);
  // The path belongs to the signal, so its row number is taken out now.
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
  // The path is text, "3" for the fourth row. The renderer does not change the tick itself; it
  // shows once the model has toggled and been refreshed.
  const int row = std::atoi(path);
  v.owner->Act([&v, row] { v.owner->dialog_.ListToggleCheck(v.id, row); });
}

gboolean DialogWindow::OnListButton(GtkWidget* widget, GdkEventButton* event, gpointer p) {
  View& v = *static_cast<View*>(p);
  // The second press of a double click has another event type and is left to GTK, which reports it
  // through "row-activated".
  if (event->type != GDK_BUTTON_PRESS || v.kind != ControlClass::kListView) return FALSE;
  GtkTreePath* path = nullptr;
  int row = -1;
  if (gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(widget), static_cast<int>(event->x), static_cast<int>(event->y),
                                    &path, nullptr, nullptr, nullptr)) {
    row = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
  }
  // The row a drag of the left button starts from.
  if (event->button == 1) v.pressed = row;
  // FALSE lets GTK go on with a left press, which selects the row and may start a drag.
  if (event->button != 3) return FALSE;
  KeepContextClick(reinterpret_cast<GdkEvent*>(event));
  v.owner->Act([&v, row] {
    Dialog& d = v.owner->dialog_;
    ListViewModel* list = d.ListView(v.id);
    // A right click on a row that is not selected selects it alone.
    if (list != nullptr && row >= 0 && list->ItemState(row, kItemSelected) == 0) d.ListClick(v.id, row);
    // `row` is still -1 when the click was below the rows, and is passed on as such.
    d.ListRightClick(v.id, row);
    KeepContextClick(nullptr);
  });
  // Stops GTK's own handling, which would reduce a selection of several rows to the clicked one.
  return TRUE;
}

void DialogWindow::OnValueChanged(GtkRange* range, gpointer p) {
  View& v = *static_cast<View*>(p);
  // The fraction is cut off: 7.9 becomes 7.
  const int value = static_cast<int>(gtk_range_get_value(range));
  v.owner->Act([&v, value] {
    // Sent as a pair, a position and then the end of the scroll, so every change looks like a
    // finished drag of the thumb.
    v.owner->dialog_.Scroll(v.id, kSbThumbPosition, value);
    v.owner->dialog_.Scroll(v.id, kSbEndScroll, value);
  });
}

gboolean DialogWindow::OnKey(GtkWidget* widget, GdkEventKey* event, gpointer p) {
  auto* self = static_cast<DialogWindow*>(p);
  if (event->keyval == GDK_KEY_Escape) {
    self->Act([self] { self->dialog_.PressEscape(); });
    return TRUE;
  }
  if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
    // A focused button takes its own Enter; elsewhere Enter is the default button.
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(widget));
    // Check boxes and radio buttons are GtkButtons too, so they also keep their Enter.
    if (focus != nullptr && GTK_IS_BUTTON(focus)) return FALSE;
    self->Act([self] { self->dialog_.PressEnter(); });
    return TRUE;
  }
  return FALSE;
}

gboolean DialogWindow::OnListKey(GtkWidget*, GdkEventKey* event, gpointer p) {
  View& v = *static_cast<View*>(p);
  if (event->keyval != GDK_KEY_Delete && event->keyval != GDK_KEY_KP_Delete) return FALSE;
  v.owner->Act([&v] { v.owner->dialog_.ListKeyDown(v.id, kVkDelete); });
  return TRUE;
}

// Without TRUE, GTK would destroy the window by itself. While a modal holds this window, Act drops
// the request and it stays open.
gboolean DialogWindow::OnDelete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* self = static_cast<DialogWindow*>(p);
  self->Act([self] { self->dialog_.Close(); });
  return TRUE;  // the model ends the window
}

}  // namespace compat::desktop
