// The extension library's load-time start-up.
#include "compat/shell/host_platform.h"
#include "explorer/frame/quorvix_app.h"
#include "explorer/tags/tag_reader.h"
#include "explorer/transcode/codec_jobs.h"

namespace {

// Runs when the library is loaded, after the process-wide objects are built. A refused name leaves
// the library loaded but serving nothing (a load cannot be failed from here).
__attribute__((constructor)) void FerrowLoad() {
  try {
    compat::AdoptPlatformOfHostProgram();  // a shell host's windows, boxes and drop targets, when it has them
    InstallTagReaders();  // the watched tag read of transfers and tag dialogs
    InstallCodecJobs(nullptr);  // the conversions of transfers
    theApp.InitInstance(reinterpret_cast<ModuleHandle>(&FerrowLoad));
  } catch (...) {
  }
}

}  // namespace
