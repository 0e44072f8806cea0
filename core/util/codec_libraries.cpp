/*
 * Opens the codec libraries and fills their function tables, all or nothing. The loaders without
 * arguments read the paths from the shared settings and pass them to the `From` variants, which
 * load the library files and then run the header's function lists through Resolve. A caller
 * therefore gets either a table without null pointers or no table.
 */
#include "core/util/codec_libraries.h"

#include "core/util/settings.h"

namespace {

// Points `function` at the symbol of that name; false when the library lacks it.
template <typename Function>
bool Resolve(const AutoLibrary& library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(library.Symbol(name));
  return function != nullptr;
}

// The shared value `name`, or the empty text.
std::string ConfiguredPath(const char* name) {
  std::string path;
  // A missing value needs no handling here: both `From` loaders return null on an empty path
  // before they open a library.
  ReadSharedRegistryString(name, path);
  return path;
}

// `&& ok` stands last so that Resolve runs for each name even after one has failed. The expansion
// relies on locals called `tables` and `ok` where it is used.
#define FERROW_RESOLVE(library, name) ok = Resolve(tables->library, #name, tables->name) && ok;

}  // namespace

std::unique_ptr<FlacLibrary> LoadFlacLibraryFrom(const std::string& path) {
  auto tables = std::make_unique<FlacLibrary>();
  if (path.empty() || !tables->library.Load(path)) return nullptr;
  bool ok = true;
#define FERROW_RESOLVE_FLAC(name) FERROW_RESOLVE(library, name)
  FERROW_FLAC_FUNCTIONS(FERROW_RESOLVE_FLAC)
#undef FERROW_RESOLVE_FLAC
  return ok ? std::move(tables) : nullptr;
}

std::unique_ptr<FlacLibrary> LoadFlacLibrary() { return LoadFlacLibraryFrom(ConfiguredPath(kFlacLibraryValue)); }

std::unique_ptr<OggVorbisLibraries> LoadOggVorbisLibrariesFrom(const std::string& oggPath,
                                                               const std::string& vorbisPath) {
  auto tables = std::make_unique<OggVorbisLibraries>();
  // Both paths are checked before either library is opened; Ogg is then loaded ahead of Vorbis,
  // which builds on it.
  if (oggPath.empty() || vorbisPath.empty() || !tables->ogg.Load(oggPath) || !tables->vorbis.Load(vorbisPath)) {
    return nullptr;
  }
  bool ok = true;
#define FERROW_RESOLVE_OGG(name) FERROW_RESOLVE(ogg, name)
#define FERROW_RESOLVE_VORBIS(name) FERROW_RESOLVE(vorbis, name)
  FERROW_OGG_FUNCTIONS(FERROW_RESOLVE_OGG)
  FERROW_VORBIS_FUNCTIONS(FERROW_RESOLVE_VORBIS)
#undef FERROW_RESOLVE_OGG
#undef FERROW_RESOLVE_VORBIS
  return ok ? std::move(tables) : nullptr;
}

std::unique_ptr<OggVorbisLibraries> LoadOggVorbisLibraries() {
  return LoadOggVorbisLibrariesFrom(ConfiguredPath(kOggLibraryValue), ConfiguredPath(kVorbisLibraryValue));
}
