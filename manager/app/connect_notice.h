// Why the Manager's driver could not connect a player, told where its user looks: on the console and,
// on a desktop, as a notice.
#pragma once

#include <cstdint>
#include <string>

// The reason in words: `vendor` the configured USB vendor id (0: none is set), `found` whether the
// player was found on the USB, `denied` whether its device node could not be opened for lack of
// permission, `code` the library's result otherwise.
std::string NotConnectedText(uint16_t vendor, bool found, bool denied, uint32_t code);

// Prints "<Manager>: cannot connect: <text>" on standard error and shows it as a notice, unless it is
// the reason `told` holds (the last one told); `told` gets it.
void TellNotConnected(std::string& told, const std::string& text);
