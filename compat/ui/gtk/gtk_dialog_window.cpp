#include "compat/ui/gtk/gtk_dialog_window.h"

#include <algorithm>
#include <utility>

namespace compat::desktop {

namespace {

bool IsActionButton(const ControlTemplate& t) {
  return t.kind == ControlClass::kButton && (t.id == kIdOk || t.id == kIdCancel);
}

// A shown label without an id, right-aligned or not: one of the texts under a slider's ends.
bool IsEndLabel(const ControlTemplate& t, bool right) {
  return t.kind == ControlClass::kStatic && t.id == kIdStatic && (t.style & kStyleHidden) == 0 &&
         ((t.style & kStyleRightAlign) != 0) == right;
}

void SetText(GtkLabel* label, const std::string& text) {
  if (text != gtk_label_get_text(label)) gtk_label_set_text(label, text.c_str());
}

// How much wider the list's font is than the 8-point one dialogs give their column widths for (whose
// letters are 6 pixels wide on average); at least 1.
double ListFontScale(GtkWidget* list) {
  constexpr const char* kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  constexpr double kDialogLetterWidth = 6.0;
  PangoLayout* layout = gtk_widget_create_pango_layout(list, kLetters);
  int width = 0;
  pango_layout_get_pixel_size(layout, &width, nullptr);
  g_object_unref(layout);
  return std::max(1.0, width / 52.0 / kDialogLetterWidth);
}

// A window the model places: the corner at the point, above the others. The place is worked out here
// from the window's size (a window manager may not honour a window's gravity, and without one none does).
void Place(GtkWidget* widget, const Dialog::ScreenPlace& place) {
  using Corner = Dialog::ScreenPlace::Corner;
  GtkWindow* window = GTK_WINDOW(widget);
  int width = gtk_widget_get_allocated_width(widget);
  int height = gtk_widget_get_allocated_height(widget);
  if (width <= 1 || height <= 1) {
    GtkRequisition natural{};
    gtk_widget_get_preferred_size(widget, nullptr, &natural);
    width = natural.width;
    height = natural.height;
  }
  const bool right = place.corner == Corner::kTopRight || place.corner == Corner::kBottomRight;
  const bool bottom = place.corner == Corner::kBottomLeft || place.corner == Corner::kBottomRight;
  gtk_window_set_position(window, GTK_WIN_POS_NONE);
  gtk_window_move(window, right ? place.x - width : place.x, bottom ? place.y - height : place.y);
  gtk_window_set_keep_above(window, TRUE);
}

}  // namespace

DialogWindow::DialogWindow(WindowFront& front, Dialog& dialog, bool toplevel) : front_(front), dialog_(dialog) {
  content_ = Box(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(content_), 10);
  // Tab goes through the controls in template order, as the boxes hold them.
  const DialogTemplate& templ = dialog.Template();
  GtkWidget* actions = Box(GTK_ORIENTATION_HORIZONTAL, 6);
  // Controls that share a row: a label and the control it names; a right-aligned value and its label;
  // a check box or radio button and the field it switches, and a label in lower case after the field,
  // which goes on with the sentence around a narrow field ("Insert pause of [1] seconds between ...").
  enum class RowWants { kControl, kLabel, kField, kTail };
  GtkWidget* row = nullptr;
  RowWants wants = RowWants::kControl;
  GtkWidget* lead = nullptr;  // the first control of the row
  View* field = nullptr;  // the field of a check box's row, packed once it is known whether a label follows
  // The check boxes before fields take one width, so that their fields line up as in a form.
  GtkSizeGroup* checks = nullptr;
  // The field takes the rest of its row, unless a label follows it.
  const auto pack_field = [&](bool narrow) {
    if (narrow) {
      gtk_widget_set_hexpand(field->outer, FALSE);
      if (field->kind == ControlClass::kEdit) gtk_entry_set_width_chars(GTK_ENTRY(field->widget), 6);
    } else {
      if (checks == nullptr) checks = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
      gtk_size_group_add_widget(checks, lead);
    }
    gtk_box_pack_start(GTK_BOX(row), field->outer, !narrow, !narrow, 0);
    field = nullptr;
  };
  GtkWidget* buttons = nullptr;  // a run of buttons side by side
  // A slider followed by a label, maybe a middle one, and a right-aligned one ("Min", "Max"; "-100%",
  // "None", "+100%"): they stand along the slider under it, the first and last under its ends, in a
  // line of the slider's column.
  GtkWidget* slider_ends = nullptr;
  int ends_left = 0;   // of the labels, the ones still to come
  int ends_total = 0;  // and all of them
  for (const ControlTemplate& t : templ.controls) {
    View& view = views_.emplace_back();
    view.owner = this;
    view.id = t.id;
    view.kind = t.kind;
    GtkWidget* widget = MakeControl(t, view);
    if (IsActionButton(t)) {
      gtk_box_pack_end(GTK_BOX(actions), widget, FALSE, FALSE, 0);
      continue;
    }
    const bool shown = (t.style & kStyleHidden) == 0;
    const bool is_label = t.kind == ControlClass::kStatic && t.id == kIdStatic;
    if (ends_left > 0) {
      if (ends_left == 1) {
        gtk_box_pack_end(GTK_BOX(slider_ends), widget, FALSE, FALSE, 0);
      } else if (ends_left == ends_total) {
        gtk_box_pack_start(GTK_BOX(slider_ends), widget, FALSE, FALSE, 0);
      } else {
        gtk_box_set_center_widget(GTK_BOX(slider_ends), widget);
      }
      --ends_left;
      continue;
    }
    const std::size_t at = static_cast<std::size_t>(&t - templ.controls.data());
    const auto end_label = [&](std::size_t k, bool right) {
      return k < templ.controls.size() && IsEndLabel(templ.controls[k], right);
    };
    const int ends = t.kind != ControlClass::kSlider || !end_label(at + 1, false) ? 0
                     : end_label(at + 2, true)                                  ? 2
                     : end_label(at + 2, false) && end_label(at + 3, true)      ? 3
                                                                                : 0;
    if (ends > 0) {
      GtkWidget* column = Box(GTK_ORIENTATION_VERTICAL, 0);
      gtk_box_pack_start(GTK_BOX(column), widget, FALSE, FALSE, 0);
      slider_ends = Box(GTK_ORIENTATION_HORIZONTAL, 8);
      gtk_box_pack_start(GTK_BOX(column), slider_ends, FALSE, FALSE, 0);
      ends_left = ends_total = ends;
      widget = column;
      view.outer = column;
    }
    // A slider with its labels is the field of the check box before it, as an edit is.
    const bool is_field =
        (t.kind == ControlClass::kEdit || t.kind == ControlClass::kComboBox || ends > 0) && shown;
    const bool goes_on = is_label && !t.caption.empty() && t.caption[0] >= 'a' && t.caption[0] <= 'z';
    const bool labelled = t.kind == ControlClass::kEdit || t.kind == ControlClass::kComboBox ||
                          t.kind == ControlClass::kSlider || t.kind == ControlClass::kProgress ||
                          (t.kind == ControlClass::kStatic && t.id != kIdStatic);
    if (row != nullptr) {
      const bool takes = (wants == RowWants::kControl && labelled) || (wants == RowWants::kLabel && is_label) ||
                         (wants == RowWants::kField && is_field) || (wants == RowWants::kTail && goes_on);
      if (takes && wants == RowWants::kField) {
        wants = RowWants::kTail;
        field = &view;
        continue;
      }
      if (field != nullptr) pack_field(takes);
      if (takes) {
        const bool grows = wants == RowWants::kControl || wants == RowWants::kLabel;
        gtk_box_pack_start(GTK_BOX(row), widget, grows, grows, 0);
        row = nullptr;
        continue;
      }
      row = nullptr;
    }
    if (t.kind == ControlClass::kButton) {
      if (buttons == nullptr) {
        buttons = Box(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_box_pack_start(GTK_BOX(content_), buttons, FALSE, FALSE, 0);
      }
      gtk_box_pack_start(GTK_BOX(buttons), widget, FALSE, FALSE, 0);
      continue;
    }
    buttons = nullptr;
    const bool value = t.kind == ControlClass::kStatic && t.id != kIdStatic && (t.style & kStyleRightAlign) != 0;
    const bool check = t.kind == ControlClass::kCheckBox || t.kind == ControlClass::kRadioButton;
    if ((is_label || value || check) && shown) {
      row = Box(GTK_ORIENTATION_HORIZONTAL, 8);
      wants = value ? RowWants::kLabel : check ? RowWants::kField : RowWants::kControl;
      if (value) gtk_widget_set_size_request(widget, 48, -1);
      lead = widget;
      gtk_box_pack_start(GTK_BOX(row), widget, FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(content_), row, FALSE, FALSE, 0);
      continue;
    }
    const bool grows = t.kind == ControlClass::kListView || t.kind == ControlClass::kListBox ||
                       t.kind == ControlClass::kTreeView;
    gtk_box_pack_start(GTK_BOX(content_), widget, grows, grows, 0);
  }
  if (field != nullptr) pack_field(false);
  if (checks != nullptr) g_object_unref(checks);  // its widgets hold it
  if (!toplevel) {
    gtk_box_pack_end(GTK_BOX(content_), actions, FALSE, FALSE, 0);
    gtk_widget_show_all(content_);
  } else {
    gtk_box_pack_end(GTK_BOX(content_), actions, FALSE, FALSE, 4);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), dialog.Caption().c_str());
    FitTitle(window_, dialog.Caption());
    PlaceOver(window_, front.ActiveWindow());
    gtk_container_add(GTK_CONTAINER(window_), content_);
    g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKey), this);
    gtk_widget_show_all(content_);
  }
  AcceptDrops(window_ != nullptr ? window_ : content_);
  for (View& view : views_) Connect(view);
  Refresh();
}

DialogWindow::~DialogWindow() {
  dead_ = true;
  // A page's content goes with its sheet's window.
  if (window_ != nullptr) gtk_widget_destroy(window_);
  for (View& view : views_) {
    if (view.store != nullptr) g_object_unref(view.store);
  }
}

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
      if (t.id != kIdStatic) {
        // Room for a colour sample beside the text, made once the code gives the static a colour.
        outer = Box(GTK_ORIENTATION_HORIZONTAL, 8);
        gtk_box_pack_start(GTK_BOX(outer), view.widget, (t.style & kStyleRightAlign) != 0, TRUE, 0);
      }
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
  view.outer = outer != nullptr ? outer : view.widget;
  return view.outer;
}

gboolean DialogWindow::OnDrawSwatch(GtkWidget* widget, cairo_t* cr, gpointer p) {
  const View& view = *static_cast<View*>(p);
  const double width = gtk_widget_get_allocated_width(widget);
  const double height = gtk_widget_get_allocated_height(widget);
  // 0x00BBGGRR, framed in grey.
  cairo_set_source_rgb(cr, (view.colour & 0xFF) / 255.0, ((view.colour >> 8) & 0xFF) / 255.0,
                       ((view.colour >> 16) & 0xFF) / 255.0);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, 0.5, 0.5, width - 1, height - 1);
  cairo_stroke(cr);
  return FALSE;
}

void DialogWindow::RefreshList(View& view, const Control& c) {
  GtkTreeView* tree = GTK_TREE_VIEW(view.widget);
  std::vector<std::vector<std::string>> rows;
  std::vector<bool> checks;
  int columns = 1;
  const bool check_boxes = view.kind == ControlClass::kListView && (c.style & kStyleCheckBoxes) != 0;
  if (view.kind == ControlClass::kListView) {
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
    types[0] = G_TYPE_BOOLEAN;
    if (view.store != nullptr) g_object_unref(view.store);
    view.store = gtk_list_store_newv(static_cast<gint>(types.size()), types.data());
    gtk_tree_view_set_model(tree, GTK_TREE_MODEL(view.store));
    while (GtkTreeViewColumn* old = gtk_tree_view_get_column(tree, 0)) gtk_tree_view_remove_column(tree, old);
    if (check_boxes) {
      GtkCellRenderer* toggle = gtk_cell_renderer_toggle_new();
      g_signal_connect(toggle, "toggled", G_CALLBACK(OnCheckToggled), &view);
      gtk_tree_view_append_column(tree, gtk_tree_view_column_new_with_attributes("", toggle, "active", 0, nullptr));
    }
    // The dialog's column widths (given for an 8-point font) grown to the list's font: each column as
    // wide as the dialog has it, its texts cut with "...", and the list wide enough for them all where
    // the screen has room.
    const double scale = ListFontScale(view.widget);
    int total = 0;
    for (int col = 0; col < columns; ++col) {
      const ListColumn* lc = view.kind == ControlClass::kListView ? c.list.Column(col) : nullptr;
      GtkCellRenderer* text = gtk_cell_renderer_text_new();
      if (lc != nullptr && lc->format == kColumnRight) g_object_set(text, "xalign", 1.0, nullptr);
      GtkTreeViewColumn* column =
          gtk_tree_view_column_new_with_attributes(lc != nullptr ? lc->title.c_str() : "", text, "text", col + 1, nullptr);
      gtk_tree_view_column_set_resizable(column, TRUE);
      if (lc != nullptr && lc->width > 0) {
        const int width = static_cast<int>(lc->width * scale);
        gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
        gtk_tree_view_column_set_fixed_width(column, width);
        g_object_set(text, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
        total += width;
      }
      if (lc != nullptr) {
        gtk_tree_view_column_set_clickable(column, TRUE);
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
    if (total > 0) {
      const GdkRectangle area = WorkArea();
      // The dialog's margins and the list's frame and scroll bar beside the columns.
      constexpr int kListMargins = 80;
      const int room = area.width > kListMargins ? area.width - kListMargins : total;
      gtk_scrolled_window_set_min_content_width(GTK_SCROLLED_WINDOW(view.outer), std::min(total + 2, room));
    }
    view.columns = columns;
    view.rows.clear();
    view.checks.clear();
  }
  if (rows != view.rows || checks != view.checks) {
    gtk_list_store_clear(view.store);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      GtkTreeIter iter;
      gtk_list_store_append(view.store, &iter);
      gtk_list_store_set(view.store, &iter, 0, r < checks.size() && checks[r] ? TRUE : FALSE, -1);
      for (std::size_t col = 0; col < rows[r].size() && col < static_cast<std::size_t>(columns); ++col) {
        gtk_list_store_set(view.store, &iter, static_cast<gint>(col) + 1, rows[r][col].c_str(), -1);
      }
    }
    view.rows = rows;
    view.checks = checks;
  }
  GtkTreeSelection* selection = gtk_tree_view_get_selection(tree);
  for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
    const bool want = view.kind == ControlClass::kListView ? c.list.ItemState(row, kItemSelected) != 0 : row == c.selection;
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    const bool has = gtk_tree_selection_path_is_selected(selection, path) != FALSE;
    if (want && !has) gtk_tree_selection_select_path(selection, path);
    if (!want && has) gtk_tree_selection_unselect_path(selection, path);
    gtk_tree_path_free(path);
  }
}

void DialogWindow::RefreshView(View& view) {
  // A control without an id stays as the template made it.
  if (view.id == kIdStatic) return;
  const Control* c = dialog_.GetControl(view.id);
  if (c == nullptr) return;
  gtk_widget_set_visible(view.outer, c->visible);
  gtk_widget_set_sensitive(view.widget, c->enabled);
  if (c->kind == ControlClass::kImage || view.kind == ControlClass::kImage) RefreshPicture(view, *c);
  switch (view.kind) {
    case ControlClass::kStatic:
    case ControlClass::kGroupBox:
      if (view.kind == ControlClass::kStatic) SetText(GTK_LABEL(view.widget), c->text);
      if (view.kind == ControlClass::kStatic && c->colour && view.swatch == nullptr) {
        view.swatch = gtk_drawing_area_new();
        gtk_widget_set_size_request(view.swatch, 40, 18);
        gtk_widget_set_valign(view.swatch, GTK_ALIGN_CENTER);
        g_signal_connect(view.swatch, "draw", G_CALLBACK(OnDrawSwatch), &view);
        gtk_box_pack_start(GTK_BOX(view.outer), view.swatch, FALSE, FALSE, 0);
      }
      if (view.swatch != nullptr) {
        const bool shown = gtk_widget_get_visible(view.swatch) != FALSE;
        if (c->colour && (*c->colour != view.colour || !shown)) {
          view.colour = *c->colour;
          // Screen readers name the sample by its colour, as "#RRGGBB".
          atk_object_set_name(gtk_widget_get_accessible(view.swatch), ColourText(view.colour).c_str());
          gtk_widget_queue_draw(view.swatch);
        }
        if (c->colour.has_value() != shown) gtk_widget_set_visible(view.swatch, c->colour.has_value());
      }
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
        gtk_range_set_range(range, c->rangeMin, std::max(c->rangeMax, c->rangeMin + 1));
        gtk_range_set_increments(range, c->lineSize, c->pageSize);
      }
      if (static_cast<int>(gtk_range_get_value(range)) != c->position) gtk_range_set_value(range, c->position);
      break;
    }
    case ControlClass::kProgress: {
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

bool DialogWindow::ShowingChanged() const {
  return !dead_ && window_ != nullptr && dialog_.WindowShown() != (gtk_widget_get_visible(window_) != FALSE);
}

void DialogWindow::Refresh() {
  if (dead_) return;
  syncing_ = true;
  Guarded([this] {
    for (View& view : views_) RefreshView(view);
    if (window_ != nullptr) {
      if (dialog_.Caption() != gtk_window_get_title(GTK_WINDOW(window_))) {
        gtk_window_set_title(GTK_WINDOW(window_), dialog_.Caption().c_str());
        // A shown window keeps its width: a longer caption is cut short in its title bar.
        if (gtk_widget_get_visible(window_) == FALSE) FitTitle(window_, dialog_.Caption());
      }
      const bool shown = dialog_.WindowShown();
      if (shown != (gtk_widget_get_visible(window_) != FALSE)) {
        if (shown) {
          const auto& place = dialog_.WindowPlace();
          if (place) Place(window_, *place);
          gtk_widget_show(window_);
          // A window shown before keeps its last place on showing: it is moved once mapped.
          if (place) Place(window_, *place);
        } else {
          gtk_widget_hide(window_);
        }
      }
    }
    // The model moves the focus (a refused value puts it on its field).
    if (dialog_.Focus() != focused_) {
      focused_ = dialog_.Focus();
      for (View& view : views_) {
        if (view.id == focused_ && view.id != kIdStatic) gtk_widget_grab_focus(view.widget);
      }
    }
  });
  syncing_ = false;
}

}  // namespace compat::desktop
