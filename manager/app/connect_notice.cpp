/*
 * Turns the outcome of a failed connect into one text for the user and delivers it to standard
 * error and the current UI services. The caller keeps the last text told and passes it in on each
 * attempt, so retries that fail alike stay quiet.
 */
#include "manager/app/connect_notice.h"

#include <cstdio>

#include "compat/ui/ui_services.h"
#include "core/util/edition.h"

std::string NotConnectedText(uint16_t vendor, bool found, bool denied, uint32_t code) {
  char text[512];
  // Test order decides the reason. A missing vendor id counts only while no player was found;
  // after that, denied goes before found, so a refused node is reported as a permission problem
  // whatever found says.
  if (vendor == 0 && !found) {
    std::snprintf(text, sizeof text,
                  "no player is looked for: no USB vendor id is set. lsusb shows the player as \"ID vvvv:pppp\"; "
                  "run ferrow-setup install --usb-vendor 0xvvvv, then connect again.");
  } else if (denied) {
    std::snprintf(text, sizeof text,
                  "no permission to open the player's USB device node. Install the udev rule once: "
                  "ferrow-setup udev-rule --output 70-oru-players.rules && sudo cp 70-oru-players.rules "
                  "/etc/udev/rules.d/ && sudo udevadm control --reload; then replug the player.");
  } else if (!found) {
    std::snprintf(text, sizeof text,
                  "no player of USB vendor id 0x%04x was found. Is it plugged in and on? orulist --all lists "
                  "the USB devices with their ids.",
                  vendor);
  } else {
    std::snprintf(text, sizeof text, "the player could not be opened (0x%08X).", static_cast<unsigned>(code));
  }
  return text;
}

void TellNotConnected(std::string& told, const std::string& text) {
  if (told == text) return;
  // Only the latest reason is held: A, A is told once, but A, B, A three times.
  told = text;
  std::fprintf(stderr, "%s: cannot connect: %s\n", theEdition.ManagerTitle.c_str(), text.c_str());
  // On a desktop the reason is also a notice, seen where the console is not.
  compat::CurrentUiServices()->Notice(theEdition.ManagerTitle + ": cannot connect", text);
}
