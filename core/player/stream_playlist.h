// Playing device tracks with the computer's own media player: an M3U playlist of stream URLs of the
// Manager's web server (or of the device's own local paths), written to the working subfolder
// "flumera" and opened with the program associated with .m3u files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/device/kernel_device.h"

// The web server port for a device code (the launcher suffix of the empty id), read through
// EffectiveWebPort with the code's value name and default.
int StreamPortForDevice(std::string_view deviceCode);

// The stream URL of a device track on the web server at `port`: "http://127.0.0.1:<port>/stream/",
// the id's first two words as one 64-bit number, "/" and FormatStreamUrlName of the id.
std::string TrackStreamUrl(KernelDevice& device, const KernelId& id, int port);

// The "#EXTM3U" playlist of the streamable tracks among `tracks`, opened with the shell's default
// verb. Refusals and the locked-track notice are shown as messages; a failed device request leaves
// the file with what was written, starts no player and reaches the caller as KernelDeviceException.
void StreamSelectionToPlayer(KernelDevice& device, const std::vector<KernelId>& tracks);

// The text with CR, LF and every other control character (below 0x20, 0x7F) turned into a space, as
// written into a play list and into names of files on the computer.
std::string PlaylistLineText(std::string_view text);
