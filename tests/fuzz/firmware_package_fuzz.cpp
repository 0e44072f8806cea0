// Fuzz target for firmware packages: any bytes, deciphered with the package cipher as the mass-storage
// channel does and also taken as they are, are checked as a tar package, built into the archive volume
// when they are one, and every entry of the archive is listed, stat'ed and read to its end. Nothing may
// read outside the image, loop without end or crash. The first input byte chooses whether the bytes are
// deciphered first.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "orulib/device/host_file.h"
#include "orulib/msc/buffer_stream.h"
#include "orulib/msc/package_archive.h"
#include "orulib/msc/package_cipher.h"
#include "orulib/msc/stream_copy.h"
#include "orulib/msc/volume_file_stream.h"

namespace {

using namespace oru;

constexpr PackageKey kKey = {0x01234567, 0x89ABCDEF, 0xFEDCBA98, 0x76543210};

// Lists `path` of the archive and reads every file below it; `depth` bounds the walk.
void Walk(FileSystem* archive, const std::string& path, int depth) {
  if (depth > 8) return;
  RefPtr<VolumeDirectory> dir;
  if (OruFailed(archive->OpenOrCreateDirectory(path.c_str(), 0, &dir))) return;
  std::string name;
  for (int entries = 0; entries < 4096 && OruSucceeded(dir->ReadEntry(&name)); ++entries) {
    const std::string child = path.empty() ? name : path + "/" + name;
    RefPtr<VolumeObject> object;
    FsStat stat;
    if (OruFailed(archive->OpenExisting(child.c_str(), &object)) || OruFailed(object->Stat(&stat))) continue;
    if (stat.kind == kStatDirectory) {
      Walk(archive, child, depth + 1);
      continue;
    }
    RefPtr<SeekableStream> file;
    if (OruFailed(OpenVolumeFile(archive, child.c_str(), kHostOpenRead, &file))) continue;
    uint32_t length = 0;
    file->Length(&length);
    uint8_t buffer[4096];
    uint32_t count = 0;
    while (OruSucceeded(file->Read(buffer, sizeof buffer, &count)) && count > 0) {
    }
    file->Seek(length / 2);
    file->Read(buffer, sizeof buffer, &count);
  }
  dir->Close();
}

void TryPackage(BufferStream* package) {
  if (IsTarPackage(package) != ORU_S_OK) return;
  uint32_t length = 0;
  if (OruFailed(package->Length(&length))) return;
  std::unique_ptr<FileSystem> archive;
  if (OruFailed(CreatePackageArchive(package->Data(), length, &archive))) return;
  Walk(archive.get(), "", 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool decipher = data[0] & 1;
  RefPtr<BufferStream> input(new BufferStream);
  uint32_t count = 0;
  if (size > 1) input->Write(data + 1, static_cast<uint32_t>(size - 1), &count);
  input->Seek(0);
  if (!decipher) {
    TryPackage(input.get());
    return 0;
  }
  RefPtr<BufferStream> package(new BufferStream);
  PackageCipherStream deciphered(input.get(), kPackageDecipher, kKey);
  if (OruSucceeded(CopyStream(&deciphered, package.get(), 0x1000))) {
    package->Seek(0);
    TryPackage(package.get());
  }
  return 0;
}
