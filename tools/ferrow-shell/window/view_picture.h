// The background pictures of the views: the one an edition's view names by its address
// ("res://LIBRARY/#381/#NUMBER"), drawn at the bottom right of the list under its rows.
#pragma once

#include <cairo.h>

#include <string>

namespace shell_window {

// The picture's number in an address of that form; 0 for none (another address, or the number 0,
// which names no picture).
int ViewPictureNumber(const std::string& address);

// Draws the picture `number` so that its bottom right corner lies at `right`, `bottom` (less a margin),
// multiplied into what is drawn there: the list's own colour takes the picture's, the rows' texts stay
// as dark as they are. False (nothing drawn) for a number of no picture.
bool DrawViewPicture(cairo_t* cr, int number, double right, double bottom);

}  // namespace shell_window
