/*
 * Turns a view's background address into a picture number and paints that picture with cairo. The
 * parser checks only the address's form, so it can return a number kPictures lacks; the drawing
 * looks the number up and refuses it before touching the context.
 */
#include "tools/ferrow-shell/window/view_picture.h"

#include <cmath>
#include <cstdlib>

#include "compat/ui/gtk/gtk_internal.h"

namespace shell_window {

namespace {

namespace desktop = compat::desktop;

// The pictures (a player, its screen and wheel) by number, each in the colours of its edition.
struct Picture {
  int number;
  double red, green, blue;
};
constexpr Picture kPictures[] = {{530, 0.72, 0.80, 0.95}, {531, 0.74, 0.90, 0.76}, {532, 0.85, 0.78, 0.95},
                                 {533, 0.97, 0.85, 0.70}, {534, 0.70, 0.90, 0.90}, {535, 0.95, 0.76, 0.76}};
constexpr double kWidth = 96;
constexpr double kHeight = 150;
constexpr double kMargin = 16;
constexpr const char* kPrefix = "/#381/#";

}  // namespace

int ViewPictureNumber(const std::string& address) {
  if (address.rfind("res://", 0) != 0) return 0;
  const std::size_t at = address.rfind(kPrefix);
  if (at == std::string::npos) return 0;
  const std::string digits = address.substr(at + std::char_traits<char>::length(kPrefix));
  if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::atoi(digits.c_str());
}

bool DrawViewPicture(cairo_t* cr, int number, double right, double bottom) {
  const Picture* picture = nullptr;
  for (const Picture& each : kPictures) {
    if (each.number == number) picture = &each;
  }
  if (picture == nullptr) return false;
  // With right 400 and bottom 300, the body starts at 288, 134.
  const double x = right - kMargin - kWidth;
  const double y = bottom - kMargin - kHeight;
  // The restore at the end takes back the operator and colour, so the caller's later drawing is
  // not multiplied.
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_MULTIPLY);
  // The body.
  desktop::RoundedRectangle(cr, x, y, kWidth, kHeight, 14);
  cairo_set_source_rgb(cr, picture->red, picture->green, picture->blue);
  cairo_fill(cr);
  // The screen, a lighter shade.
  desktop::RoundedRectangle(cr, x + 14, y + 14, kWidth - 28, 54, 4);
  cairo_set_source_rgb(cr, (1 + picture->red) / 2, (1 + picture->green) / 2, (1 + picture->blue) / 2);
  cairo_fill(cr);
  // The wheel: a ring of a deeper shade around the body's colour.
  cairo_arc(cr, x + kWidth / 2, y + 110, 24, 0, 2 * M_PI);
  // Drawn the opposite way, the inner circle cancels the outer under cairo's default winding rule
  // and leaves a hole; in the same direction the wheel would fill as a disc.
  cairo_arc_negative(cr, x + kWidth / 2, y + 110, 10, 2 * M_PI, 0);
  cairo_set_source_rgb(cr, picture->red * 0.9, picture->green * 0.9, picture->blue * 0.9);
  cairo_fill(cr);
  cairo_restore(cr);
  return true;
}

}  // namespace shell_window
