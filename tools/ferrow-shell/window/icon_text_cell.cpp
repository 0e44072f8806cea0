/*
 * Reuses GTK's text cell renderer for the text and gives it a smaller area, so that a themed icon
 * fits in a strip of kIconRoom pixels at the left. The size requests add that strip and TextArea
 * takes it away again for drawing and editing, so the two sides must change together. The icon's
 * name lives in a string property of the renderer, which render reads directly and the accessible
 * object reads through GObject. Each override chains up to the parent class.
 */
#include "tools/ferrow-shell/window/icon_text_cell.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>

// A text cell with the icon of its item before the text: one renderer, so that the cell's accessible
// text stays the name; its accessible description is the icon's name.
struct IconTextCell {
  // The parent has to stay the first member, since GObject casts one pointer between both types.
  GtkCellRendererText parent;
  // An owned copy, replaced by the property setter and freed in finalize; null until a name is
  // set.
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

// Generates icon_text_cell_get_type and the icon_text_cell_parent_class pointer used to chain up,
// and expects the _init and _class_init functions under exactly these names.
G_DEFINE_TYPE(IconTextCell, icon_text_cell, GTK_TYPE_CELL_RENDERER_TEXT)
G_DEFINE_TYPE(IconTextCellAccessible, icon_text_cell_accessible, GTK_TYPE_TEXT_CELL_ACCESSIBLE)

namespace {

using shell_window::kIconRoom;
using shell_window::kIconSize;

// GObject reserves property id 0, so the ids start at 1.
enum { kPropIconName = 1 };

// An area at x 10 and 100 wide becomes x 30 and 80 wide. One only 15 wide gets width 0 instead of
// -5.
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
    // Chains up last, as the parent's finalize ends the life of the object.
    G_OBJECT_CLASS(icon_text_cell_parent_class)->finalize(self);
  };
  object->set_property = [](GObject* self, guint id, const GValue* value, GParamSpec* property) {
    if (id != kPropIconName) {
      G_OBJECT_WARN_INVALID_PROPERTY_ID(self, id, property);
      return;
    }
    auto* cell = reinterpret_cast<IconTextCell*>(self);
    // The old name goes first, so repeated sets do not leak; a null value clears the name.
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
    // The icon stands beside the text, so the taller of the two counts, not their sum: with a ypad
    // of 2, a text 17 high asks for 20 and one 24 high keeps 24.
    if (minimum != nullptr) *minimum = std::max(*minimum, kIconSize + 2 * ypad);
    if (natural != nullptr) *natural = std::max(*natural, kIconSize + 2 * ypad);
  };
  cell->get_preferred_height_for_width = [](GtkCellRenderer* self, GtkWidget* widget, gint width, gint* minimum,
                                            gint* natural) {
    // Text that wraps has only the width left beside the icon: for a width of 120 the parent is
    // asked about 100.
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
    // Without a name no icon is drawn, but the text below is still shifted, so it lines up with
    // the other rows.
    if (name != nullptr && *name != '\0') {
      const int scale = gtk_widget_get_scale_factor(widget);
      // The theme tries these in order, so a name it lacks falls back to the generic one.
      const gchar* names[] = {name, "text-x-generic", nullptr};
      // At scale 2 this loads 32 pixels, which the surface made below with the same scale shows as
      // 16 units, sharp on a dense display.
      GtkIconInfo* info = gtk_icon_theme_choose_icon_for_scale(gtk_icon_theme_get_for_screen(gtk_widget_get_screen(widget)),
                                                                names, kIconSize, scale, GTK_ICON_LOOKUP_FORCE_SIZE);
      GdkPixbuf* pixbuf = info != nullptr ? gtk_icon_info_load_icon(info, nullptr) : nullptr;
      if (pixbuf != nullptr) {
        gint xpad = 0;
        gtk_cell_renderer_get_padding(self, &xpad, nullptr);
        cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(pixbuf, scale, gtk_widget_get_window(widget));
        // Centred by height: an area 24 high puts the icon 4 below its top.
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
    // The entry field covers the text alone and leaves the icon in view.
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
    // g_object_get hands out a new reference here and a new string below, hence the unref and the
    // free at the end.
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

// The new renderer has a floating reference, which the column or layout it is packed into takes
// over.
GtkCellRenderer* NewIconTextCell() { return GTK_CELL_RENDERER(g_object_new(icon_text_cell_get_type(), nullptr)); }

}  // namespace shell_window
