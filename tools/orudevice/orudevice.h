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
//   firmware PATH [FLAGS]       sends a firmware package to the player's channel (deciphered with the key
//                               in the settings value "Oru_PackageKey"); prints the channel's answer.
//                               FLAGS (default 0) on a mass-storage player: 1 check the data volume after
//                               the image, 2 allow a raw (non-tar) image, 4 allow formatting the whole disk
//                               when its partition table has another layout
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
