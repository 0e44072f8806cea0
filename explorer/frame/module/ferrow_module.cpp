// The extension library's load-time start-up.
#include "compat/shell/host_platform.h"
#include "explorer/frame/quorvix_app.h"
#include "explorer/shell/commands/playlist_commands.h"
#include "explorer/shell/commands/shell_notify.h"
#include "explorer/shell/namespace/folder_builder.h"
#include "explorer/tags/tag_reader.h"
#include "explorer/tools/tag_fill/tag_fill_dialog.h"
#include "explorer/transcode/codec_jobs.h"
#include "explorer/transfer/transfer_engine.h"

namespace {

// What the transfer engine asks of the namespace: automatic playlists made without asking, and the
// folders it changed told to the shell, and the tag-fill dialog for files missing tag fields.
void InstallTransferShellServices() {
  SetTransferShellServices({
      [](const std::string& name, const std::vector<KernelId>& tracks) {
        std::string shown = name;
        return CreatePlaylist(false, shown, tracks, false);
      },
      RefreshRootFolders,
      [] { NotifyFolderUpdated(RootFolderList(RootFolder::Playlists)); },
      FillMissingTags,
  });
}

// Runs when the library is loaded, after the process-wide objects are built. A refused name leaves
// the library loaded but serving nothing (a load cannot be failed from here).
__attribute__((constructor)) void FerrowLoad() {
  try {
    compat::AdoptPlatformOfHostProgram();  // a shell host's windows, boxes and drop targets, when it has them
    InstallTagReaders();  // the watched tag read of transfers and tag dialogs
    InstallCodecJobs();  // the conversions of transfers
    InstallTransferShellServices();
    theApp.InitInstance(reinterpret_cast<ModuleHandle>(&FerrowLoad));
  } catch (...) {
    // A load cannot fail: the library stays loaded and serves nothing.
  }
}

}  // namespace
