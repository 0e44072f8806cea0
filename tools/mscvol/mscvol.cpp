// mscvol: a player's disk in an image file, through the volume layer the mass-storage channel uses (the
// host disk adapter, the mounted volume, its file objects and streams, the disk format and the parameter
// sector).
//
//   mscvol IMAGE create SIZE             a sparse image of SIZE bytes (k, M, G)
//   mscvol IMAGE format [MODE]           0 the whole disk (default), 1 the "system" volume, 2 the "kmfs" volume
//   mscvol IMAGE [-p PART] ls [PATH]     PART 2 ("kmfs", default) or 1 ("system")
//   mscvol IMAGE [-p PART] cat PATH      mscvol IMAGE [-p PART] put LOCAL|- PATH
//   mscvol IMAGE [-p PART] rm PATH       mscvol IMAGE [-p PART] mkdir PATH
//   mscvol IMAGE [-p PART] space         mscvol IMAGE param [WORD]   (word 0 of the parameter sector)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/util/tool_args.h"
#include "orulib/device/host_file.h"
#include "orulib/msc/buffer_stream.h"
#include "orulib/msc/fs_volume.h"
#include "orulib/msc/host_disk.h"
#include "orulib/msc/platform_bridge.h"
#include "orulib/msc/player_disk.h"
#include "orulib/msc/stream_copy.h"
#include "orulib/msc/volume_file_stream.h"
#include "tools/kmfstool/size_argument.h"
#include "tools/tool_text.h"
#include "tools/mscvol/image_device.h"

namespace {

using namespace oru;

// Turns one command line into one operation on the image and an exit status. Run settles the
// options, then handles create by itself, since that needs just the file; the other commands open
// the image, start the library and go to Kmfs::Format, Param or VolumeCommand. VolumeCommand
// mounts one partition and works on it directly or through List, Cat and Put. Results travel as
// OruResult codes until Fail prints one and turns it into status 1. The commands return their
// status instead of exiting, so that control comes back to Run and StopOruLibrary can write back.
const tool_args::ToolText& Text() {
  static const tool_args::ToolText text{
      "mscvol",
      "usage: mscvol IMAGE create SIZE | format [MODE] | param [WORD]\n"
      "       mscvol IMAGE [-p PART] ls [PATH] | cat PATH | put LOCAL|- PATH | rm PATH | mkdir PATH\n"
      "       mscvol IMAGE [-p PART] space | check\n",
      "Works a mass-storage player's disk in an image file.\n"
      "\n"
      "Commands:\n"
      "  create SIZE        a sparse image of SIZE bytes (suffix k, M or G)\n"
      "  format [MODE]      0 the whole disk (default), 1 the \"system\" volume, 2 the \"kmfs\" volume\n"
      "  param [WORD]       prints or sets word 0 of the parameter sector\n"
      "  ls [PATH], cat PATH, put LOCAL|- PATH, rm PATH, mkdir PATH, space\n"
      "                     a volume's files: PART 2 (\"kmfs\", default) or 1 (\"system\")\n"
      "  check              checks the volume's allocation against its files and mends it: \"clean\", or\n"
      "                     how many blocks were marked used that no file uses (or the other way)\n"
      "\n"
      "Options:\n"
      "  -p PART            the volume of the file commands (after IMAGE)\n"
      "  -h, --help, --version\n"
      "\n"
      "Exit status: 0 done, 1 the image or the volume failed, 2 bad command line.\n"};
  return text;
}

int Usage() { return tool_args::Refuse(Text(), ""); }

// Returns 1, the exit status of a failed image or volume, so that a caller can report and leave in
// one statement. The message goes to stderr because stdout may be carrying a file's bytes for cat.
int Fail(const char* what, OruResult result) {
  std::fprintf(stderr, "mscvol: %s: error 0x%08X\n", what, static_cast<uint32_t>(result));
  return 1;
}

// Standard output as a stream.
class OutputStream : public Stream {
 public:
  OruResult Read(void*, uint32_t, uint32_t*) override { return ORU_E_NOTIMPL; }
  // Sets *count even when the write falls short, so count must not be null; a partial write is a
  // failure to the copy loop.
  OruResult Write(const void* buffer, uint32_t length, uint32_t* count) override {
    *count = static_cast<uint32_t>(std::fwrite(buffer, 1, length, stdout));
    return *count == length ? ORU_S_OK : ORU_E_FAIL;
  }
};

// A directory entry gives just a name, so each one is opened and asked for its kind and size. One
// that cannot be opened or read is shown with a question mark and the listing goes on; the status
// stays 0.
int List(FileSystem* volume, const std::string& path) {
  RefPtr<VolumeDirectory> dir;
  // Flags of 0 leave out kOpenCreateDirectory, which mkdir passes.
  const OruResult opened = volume->OpenOrCreateDirectory(path.c_str(), 0, &dir);
  if (OruFailed(opened)) return Fail("ls", opened);
  std::string name;
  while (OruSucceeded(dir->ReadEntry(&name))) {
    RefPtr<VolumeObject> entry;
    FsStat stat;
    // Adds a slash only where one is needed: "" and "a" give "a", "music" and "a" give "music/a",
    // and "music/" and "a" give "music/a" too.
    const std::string child = path + (path.empty() || path.back() == '/' ? "" : "/") + name;
    if (OruFailed(volume->OpenExisting(child.c_str(), &entry)) || OruFailed(entry->Stat(&stat))) {
      std::printf("           ?  %s\n", name.c_str());
    } else if (stat.kind == kStatDirectory) {
      std::printf("       <dir>  %s/\n", name.c_str());
    } else {
      std::printf("%12u  %s\n", stat.size, name.c_str());
    }
  }
  return 0;
}

// The source is made ready before anything is created on the volume, so a local file that cannot
// be opened, or input that does not fit in memory, leaves the volume as it was.
int Put(FileSystem* volume, const char* local, const char* path) {
  RefPtr<SeekableStream> source;
  if (std::strcmp(local, "-") == 0) {
    auto* buffer = new BufferStream;
    source = RefPtr<SeekableStream>(buffer);
    char chunk[65536];
    size_t n = 0;
    // Standard input is gathered whole first, in pieces of at most 65536 bytes: 100000 bytes come
    // as 65536 and then 34464.
    while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) {
      uint32_t taken = 0;
      if (OruFailed(buffer->Write(chunk, static_cast<uint32_t>(n), &taken))) return Fail("put", ORU_E_OUTOFMEMORY);
    }
    // The writes moved the stream's position; the copy has to read from the first byte.
    buffer->Seek(0);
  } else {
    auto* file = new HostFileStream;
    source = RefPtr<SeekableStream>(file);
    const OruResult opened = file->Open(local, kHostOpenRead, 0);
    if (OruFailed(opened)) return Fail(local, opened);
  }
  // The copy goes to a name of its own and takes the path's place only when whole: a failed put leaves
  // what was at the path and nothing else.
  const std::string part = StagingPath(path, "mscvol");
  RefPtr<SeekableStream> sink;
  // Truncating matters if the staging name is already taken: a shorter copy would otherwise keep
  // the tail of the older content.
  OruResult result = OpenVolumeFile(volume, part.c_str(), kHostOpenWrite | kHostOpenCreate | kHostOpenTruncate, &sink);
  if (OruFailed(result)) return Fail(path, result);
  TransferTuning tuning;
  result = CopyStreamWithProgress(&tuning, source.get(), sink.get(), nullptr);
  sink.Reset();  // closes the file
  // Runs only after a complete copy and after the sink is closed, so the name never moves to a
  // file still being written.
  if (OruSucceeded(result)) result = volume->RenameOver(path, part.c_str());
  if (OruFailed(result)) {
    // The result of the removal is dropped, so that the message reports the failure that came
    // first.
    volume->DeletePath(part.c_str());
    return Fail("put", result);
  }
  return 0;
}

int Cat(FileSystem* volume, const char* path) {
  RefPtr<SeekableStream> source;
  OruResult result = OpenVolumeFile(volume, path, kHostOpenRead, &source);
  if (OruFailed(result)) return Fail(path, result);
  OutputStream out;
  out.AddRef();  // on the stack: never released to 0
  result = CopyStream(source.get(), &out, 0x10000);
  // fwrite may leave bytes in stdio's buffer. They are pushed out on failure too, so what was read
  // before an error still reaches the output.
  std::fflush(stdout);
  return OruFailed(result) ? Fail("cat", result) : 0;
}

// Here argv[0] is the command and argc counts it, so a command with one path has argc 2. The
// partition is mounted before the command is looked at, and the volume object is released on
// return, before Run stops the library.
int VolumeCommand(ImageDevice* device, uint32_t partition, int argc, char** argv) {
  const std::string command = argv[0];
  std::unique_ptr<FsVolume> volume;
  const OruResult created = CreateFileSystem(device, partition, &volume);
  if (OruFailed(created)) return Fail("mount", created);
  if (command == "ls") return List(volume.get(), argc > 1 ? argv[1] : "");
  if (command == "cat" && argc == 2) return Cat(volume.get(), argv[1]);
  if (command == "put" && argc == 3) return Put(volume.get(), argv[1], argv[2]);
  if (command == "rm" && argc == 2) {
    const OruResult result = volume->DeletePath(argv[1]);
    return OruFailed(result) ? Fail("rm", result) : 0;
  }
  if (command == "mkdir" && argc == 2) {
    RefPtr<VolumeDirectory> dir;
    const OruResult result = volume->OpenOrCreateDirectory(argv[1], kOpenCreateDirectory, &dir);
    return OruFailed(result) ? Fail("mkdir", result) : 0;
  }
  if (command == "check") {
    FsSpace before, after;
    OruResult result = volume->GetSpace(&before);
    if (OruSucceeded(result)) result = volume->Check(nullptr);
    if (OruSucceeded(result)) result = volume->GetSpace(&after);
    if (OruFailed(result)) return Fail("check", result);
    // What Check mended is worked out from the free counts on either side of it: 900 before and
    // 912 after means 12 blocks were freed. Each branch subtracts the smaller count from the
    // larger, since the counts are unsigned and would wrap the other way round.
    if (after.free_blocks > before.free_blocks) {
      std::printf("%u blocks were marked used that no file uses, now free: %u blocks free\n",
                  after.free_blocks - before.free_blocks, after.free_blocks);
    } else if (after.free_blocks < before.free_blocks) {
      std::printf("%u blocks that files use were marked free, now used: %u blocks free\n",
                  before.free_blocks - after.free_blocks, after.free_blocks);
    } else {
      std::printf("clean: %u blocks free\n", after.free_blocks);
    }
    return 0;
  }
  if (command == "space") {
    FsSpace space;
    const OruResult result = volume->GetSpace(&space);
    if (OruFailed(result)) return Fail("space", result);
    std::printf("block %u total %u free %u\n", space.block_size, space.total_blocks, space.free_blocks);
    return 0;
  }
  // Reached by an unknown command and also by a known one with the wrong number of arguments,
  // because the tests above check both together.
  return Usage();
}

// Works on the disk itself through the adapter, with no partition mounted, so -p has no effect
// here. Without a value the word is printed; with one it is replaced.
int Param(ImageDevice* device, int argc, char** argv) {
  HostDiskAdapter adapter(device);
  ParameterSector parameters(&adapter);
  if (argc == 1) {
    uint32_t word = 0;
    const OruResult result = parameters.Get(0, &word);
    if (OruFailed(result)) return Fail("param", result);
    std::printf("%u\n", word);
    return 0;
  }
  // Base 0 takes the prefix into account: "16", "0x10" and "020" all store 16. The command
  // succeeds only if Flush does as well as Set.
  OruResult result = parameters.Set(0, static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0)));
  if (OruSucceeded(result)) result = parameters.Flush();
  return OruFailed(result) ? Fail("param", result) : 0;
}

int Run(int argc, char** argv) {
  // The options end at IMAGE: -p comes after it.
  tool_args::Parsed parsed;
  if (auto done = tool_args::Parse(Text(), {}, argc, argv, parsed, true)) return *done;
  // Rebuilds an argv from the program name and the operands alone. The pointers lead into the
  // strings of parsed.operands, so parsed must stay alive and unchanged as long as argv is used.
  // The closing null is not counted in argc.
  std::vector<char*> operands{argv[0]};
  for (std::string& operand : parsed.operands) operands.push_back(operand.data());
  operands.push_back(nullptr);
  argc = static_cast<int>(operands.size()) - 1;
  argv = operands.data();
  if (argc < 3) return Usage();
  const std::string image = argv[1];
  // From here argv[0] is the command: "mscvol disk.img ls music" had argc 4 and now has 2.
  argv += 2, argc -= 2;
  if (std::strcmp(argv[0], "create") == 0) {
    uint64_t size = 0;
    if (argc != 2 || !ParseSize(argv[1], &size)) return Usage();
    // Opening does not empty an image that already exists; SetSize then grows or cuts it, and the
    // bytes within the new size stay. This is the one place that may create the file, so a
    // mistyped image name fails in the other commands.
    ImageDevice device(image, true);
    return device.Valid() && device.SetSize(size) ? 0 : Fail("create", OruFromErrno(errno));
  }
  uint32_t partition = 2;
  if (std::strcmp(argv[0], "-p") == 0) {
    // Needs -p, its value and a command, so that argv[0] exists after the shift.
    if (argc < 3) return Usage();
    partition = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0));
    argv += 2, argc -= 2;
  }
  // Lives until Run returns, so the file is still open when StopOruLibrary writes to it.
  ImageDevice device(image);
  if (!device.Valid()) return Fail(image.c_str(), OruFromErrno(errno));
  if (!StartOruLibrary()) return Fail("runtime", ORU_E_FAIL);
  // From here to StopOruLibrary nothing may return early; outcomes are kept in status instead.
  int status = 0;
  if (std::strcmp(argv[0], "format") == 0) {
    const uint32_t mode = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0)) : 0;
    const uint64_t disk_size = HostDiskAdapter(&device).GetSize();
    const OruResult result = Kmfs::Format(&device, mode);
    // Both tests are needed: the message about size is right only for a disk below the minimum,
    // and a lack of space on a larger one is reported as a plain error.
    if (result == ORU_E_NO_SPACE && disk_size < kMinimumDiskSize) {
      // The disk ends one sector before the image's end.
      std::fprintf(stderr,
                   "mscvol: format: a disk of %llu bytes is too small: the player's layout needs %llu bytes "
                   "(an image of at least %llu bytes): error 0x%08X\n",
                   static_cast<unsigned long long>(disk_size), static_cast<unsigned long long>(kMinimumDiskSize),
                   static_cast<unsigned long long>(kMinimumDiskSize + 512), static_cast<uint32_t>(result));
      status = 1;
    } else {
      status = OruFailed(result) ? Fail("format", result) : 0;
    }
  } else if (std::strcmp(argv[0], "param") == 0) {
    status = Param(&device, argc, argv);
  } else {
    status = VolumeCommand(&device, partition, argc, argv);
  }
  StopOruLibrary();  // writes back and unmounts what is still mounted
  return status;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
