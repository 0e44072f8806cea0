// An image control's picture: the model's pixels drawn at their size, or the image icon while it has
// none. A static that the model made an image control (the tag editor's art once an image is shown)
// shows the picture in place of its text, which names it for screen readers.
#include <cstddef>
#include <cstdint>

#include "compat/ui/gtk/gtk_dialog_window.h"

namespace compat::desktop {

namespace {

// The pixels (0xAARRGGBB) as an opaque picture: the bitmaps the model makes leave their alpha unset.
GdkPixbuf* PictureBuffer(const ControlPicture& picture) {
  GdkPixbuf* buffer = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, picture.width, picture.height);
  if (buffer == nullptr) return nullptr;
  guchar* bytes = gdk_pixbuf_get_pixels(buffer);
  const int stride = gdk_pixbuf_get_rowstride(buffer);
  for (int y = 0; y < picture.height; ++y) {
    guchar* row = bytes + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < picture.width; ++x) {
      const std::uint32_t pixel = picture.pixels[static_cast<std::size_t>(y) * picture.width + x];
      row[3 * x] = static_cast<guchar>((pixel >> 16) & 0xFF);
      row[3 * x + 1] = static_cast<guchar>((pixel >> 8) & 0xFF);
      row[3 * x + 2] = static_cast<guchar>(pixel & 0xFF);
    }
  }
  return buffer;
}

}  // namespace

void DialogWindow::RefreshPicture(View& view, const Control& c) {
  const bool image = c.kind == ControlClass::kImage;
  GtkWidget* shown = view.kind == ControlClass::kImage ? view.widget : view.picture;
  bool made = false;
  if (shown == nullptr) {
    // A static (in its row's box) turned into an image: the picture goes beside its text, which hides.
    if (!image || !GTK_IS_BOX(view.outer)) return;
    view.picture = gtk_image_new();
    gtk_widget_set_halign(view.picture, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(view.outer), view.picture, FALSE, FALSE, 0);
    shown = view.picture;
    made = true;
  }
  if (view.picture != nullptr) {
    gtk_widget_set_visible(view.widget, !image);
    gtk_widget_set_visible(view.picture, image);
  }
  if (c.picture == view.drawn && !made) return;
  view.drawn = c.picture;
  atk_object_set_name(gtk_widget_get_accessible(shown), c.text.c_str());
  const ControlPicture* picture = c.picture.get();
  const bool whole = picture != nullptr && picture->width > 0 && picture->height > 0 &&
                     picture->pixels.size() >= static_cast<std::size_t>(picture->width) * picture->height;
  GdkPixbuf* buffer = whole ? PictureBuffer(*picture) : nullptr;
  if (buffer != nullptr) {
    gtk_image_set_from_pixbuf(GTK_IMAGE(shown), buffer);
    g_object_unref(buffer);
  } else {
    gtk_image_set_from_icon_name(GTK_IMAGE(shown), "image-x-generic", GTK_ICON_SIZE_DIALOG);
  }
}

}  // namespace compat::desktop
