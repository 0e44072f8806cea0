// orudevice: works on one Oru player through the device API, one command after another on one device
// object, so that what a command changed shows in the next command's answers (from the device's caches).
//
//   orudevice [--root DIR] [--edition NAME] [--device N] COMMAND [ARGS] [+ COMMAND [ARGS]]...
//
// Commands (fids and generations in decimal or 0x hexadecimal):
//   info                        the player and its storages (name, type, size, used and free bytes)
//   ls                          the listed files (tunes, playlists, taxi files) of every storage
//   send STORAGE PATH           sends a host file as a tune; prints its fid, generation and position
//   get FID GEN PATH            receives a file into a new host file
//   rm FID GEN                  deletes a file
//   title FID GEN TEXT          rewrites a file's title
//   pl FID GEN                  a playlist's entries
//   mkpl STORAGE NAME [FID:GEN]...  creates a playlist; prints its fid and generation
//   setpl FID GEN [FID:GEN]...  replaces a playlist's entries
//   owner [NAME]                prints or sets the owner name
//   time                        sets the player's clock from the computer's
//   close                       drops the device's caches (the next command reads the player again)
//
// A command that fails prints "<command> failed: 0x<result code>" and the next command runs all the same.
// Exit status: 0 done, 1 a command failed, 2 bad command line, 3 no player.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace orudevice {

// Runs the command line after the program name (players are found through the installed hardware
// sources). Answers go to `out`, failures to `err`.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace orudevice
