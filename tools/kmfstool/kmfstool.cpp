// kmfstool: a Kmfs volume in a disk image file, through the platform file system as the player stack uses
// it.
//
//   kmfstool IMAGE format SIZE [-b BLOCK] [-u UNIT_BYTES] [-m MIRRORS] [-M METABLOCK] [-n NAME]
//   kmfstool IMAGE ls [PATH]          kmfstool IMAGE cat PATH       kmfstool IMAGE put LOCAL|- PATH
//   kmfstool IMAGE rm PATH            kmfstool IMAGE check          kmfstool IMAGE dump-super
//
// The volume fills the image from byte 0. Paths are inside the volume ("/music/a.mp3"). SIZE takes k, M or G.
// The defaults of format are the player's: 8 KiB blocks, 64 KiB units, two mirrors, 2 KiB metablocks.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "orulib/kmfs/kmfs.h"
#include "orulib/kmfs/kmfs_format.h"
#include "rplatform/fs/fs_core.h"
#include "rplatform/platform.h"
#include "tools/kmfstool/file_disk.h"
#include "tools/kmfstool/size_argument.h"
#include "tools/tool_text.h"

namespace {

using namespace oru;

// The tool's own output; the runtime's log lines go to standard error.
std::FILE* g_out = stdout;

// Returns 2, so the exit status tells a bad command line from a failed operation, for which Fail
// gives 1. The callers hand either value straight back to main.
int Usage() {
  std::fprintf(stderr,
               "usage: kmfstool IMAGE format SIZE [-b BLOCK] [-u UNIT_BYTES] [-m MIRRORS] [-M METABLOCK] [-n NAME]\n"
               "       kmfstool IMAGE ls [PATH] | cat PATH | put LOCAL|- PATH | rm PATH | check | dump-super\n");
  return 2;
}

// What a result means to the user; empty for codes without a text.
const char* ResultText(int32_t result) {
  switch (result) {
    case FS_NOT_FOUND: return "no such file or folder";
    case FS_NOT_A_FILE: return "not a file";
    case FS_NOT_A_DIR: return "not a folder";
    case FS_NOT_MINE: return "the volume is damaged here; run check";
    case FS_EXISTS: return "already exists";
    case FS_IN_USE: return "in use";
    case FS_DEVICE_ERROR: return "the image cannot be read or written";
    case FS_OUT_OF_MEMORY: return "out of memory";
    case KMFS_NO_SPACE: return "not enough free space on the volume";
    case KMFS_DIR_NOT_EMPTY: return "the folder is not empty";
    default: return "";
  }
}

// `what` names the step that failed. A code without a text yields an empty string, never null, so
// testing *text is enough to leave out the brackets and print the bare hexadecimal code.
int Fail(const char* what, int32_t result) {
  const char* text = ResultText(result);
  std::fprintf(stderr, "kmfstool: %s: error 0x%08X%s%s%s\n", what, static_cast<uint32_t>(result), *text ? " (" : "",
               text, *text ? ")" : "");
  return 1;
}

// The volume path joined to the mount's place in the name tree.
std::string VolumePath(const std::string& mount, const std::string& path) {
  std::string out = "/root/" + mount;
  // An empty path and "/" both name the volume's root and add nothing, so no slash trails. With a
  // mount named vol, "a.mp3" and "/a.mp3" both become "/root/vol/a.mp3".
  if (!path.empty() && path != "/") out += (path[0] == '/' ? "" : "/") + path;
  return out;
}

// Reads the image directly and needs no mount, so it can also show a volume that does not mount.
int DumpSuper(FileDisk* disk) {
  uint8_t anchor[kAnchorBytes];
  if (disk->ReadAt(0, anchor, sizeof anchor, 0) != kBlockOk) return Fail("read anchor", FS_DEVICE_ERROR);
  const AnchorFields a = DecodeAnchor(anchor);
  // Printed before the fields are checked, so the values of a damaged anchor can still be seen.
  std::fprintf(g_out, "anchor: magic %08X name \"%.*s\" total %" PRIu64 " block %u mirrors %u metablock %u super %" PRIu64 "\n",
              a.magic, static_cast<int>(a.name.size()), a.name.data(), a.total_blocks, a.block_size, a.mirrors,
              a.meta_size, a.super_location);
  // These fields come from the image and size the buffer and the reads below. The order matters:
  // once the two meta_size tests have passed, block_size is at least kMinBlockSize and can divide.
  if (a.magic != kAnchorMagic || a.meta_size < kMinBlockSize || a.meta_size > a.block_size ||
      a.super_location > UINT64_MAX / a.block_size) {
    return Fail("anchor", FS_NOT_MINE);
  }
  for (uint32_t mirror = 0; mirror < a.mirrors && mirror < kMaxMirrors; ++mirror) {
    std::vector<uint8_t> s(a.meta_size);
    // The copies lie in consecutive blocks: with super_location 1 and blocks of 8192 bytes, mirror
    // 0 is read at byte 8192 and mirror 1 at 16384. CheckCopy is given the same super_location for
    // both.
    if (disk->ReadAt((a.super_location + mirror) * a.block_size, s.data(), a.meta_size, 0) != kBlockOk) {
      return Fail("read super block", FS_DEVICE_ERROR);
    }
    const CopyCheck check = CheckCopy(s.data(), a.meta_size, a.super_location, kTypeSuper, a.total_blocks);
    // A copy that fails its check is still printed field by field, except for its name: %s reads
    // up to a zero byte, which is relied on in a valid copy alone. An INVALID copy leaves the exit
    // status at 0.
    std::fprintf(g_out, "super[%u]: %s crc %04X crc-size %u total %" PRIu64 " root %" PRIu64 " bitmap %" PRIu64
                " block %u unit %u mirrors %u metablock %u name \"%s\"\n",
                mirror, check == CopyCheck::kOk ? "valid" : "INVALID", LoadBe16(&s[kHdrCrc]),
                LoadBe32(&s[kHdrCrcSize]), LoadBe64(&s[kSuperTotal]), LoadBe64(&s[kSuperRoot]),
                LoadBe64(&s[kSuperBitmap]), LoadBe32(&s[kSuperBlockSize]), LoadBe32(&s[kSuperUnit]),
                LoadBe32(&s[kSuperMirrors]), LoadBe32(&s[kSuperMetaSize]),
                check == CopyCheck::kOk ? reinterpret_cast<const char*>(&s[kSuperName]) : "");
  }
  return 0;
}

int Format(FsCore* core, FileDisk* disk, int argc, char** argv) {
  if (argc < 4) return Usage();
  uint64_t size = 0;
  if (!ParseSize(argv[3], &size)) return Usage();
  uint32_t block_size = 0x2000;
  KmfsFormatOptions options{0x10000, 2, 0x800};
  std::string name = "kmfs";
  // Flags and values are taken in pairs from argv[4] on. A last flag without a value ends the loop
  // unread and is refused by the parity test below, before the image is touched.
  for (int i = 4; i + 1 < argc; i += 2) {
    uint64_t value = 0;
    const std::string flag = argv[i];
    if (flag == "-n") {
      name = argv[i + 1];
      continue;
    }
    // Values go through ParseSize, so "-b 8k" gives 8 << 10 = 8192. Those cast to 32 bits below
    // must fit, or the cast would silently cut them; -u is exempt because it is assigned without a
    // cast.
    if (!ParseSize(argv[i + 1], &value) || (flag != "-u" && value > UINT32_MAX)) return Usage();
    if (flag == "-b") block_size = static_cast<uint32_t>(value);
    else if (flag == "-u") options.unit_bytes = value;
    else if (flag == "-m") options.mirrors = static_cast<uint32_t>(value);
    else if (flag == "-M") options.meta_size = static_cast<uint32_t>(value);
    else return Usage();
  }
  if ((argc - 4) % 2 != 0) return Usage();
  // The image is only ever grown here. A longer file keeps its length, and the format below is
  // told `size`, not the length of the file.
  if (disk->GetSize() < size && !disk->SetSize(size)) return Fail("grow image", FS_DEVICE_ERROR);
  // "IMG:0" is the kind and number under which main registered the disk, so the disk must exist
  // before this call.
  const int32_t result = core->Format("IMG:0", "KMFS", 0, size, block_size, name.c_str(), &options, sizeof options);
  if (result != 0) return Fail("format", result);
  std::fprintf(g_out, "formatted %" PRIu64 " bytes: %" PRIu64 " blocks of %u\n", size, size / block_size, block_size);
  return 0;
}

// dump-super and format are handled before the mount because they work on the bare device. The
// other commands need the mounted volume, which main unmounts after the return.
int Run(FsCore* core, FileDisk* disk, int argc, char** argv) {
  const std::string command = argv[2];
  if (command == "dump-super") return DumpSuper(disk);
  if (command == "format") return Format(core, disk, argc, argv);
  const KmfsMountOptions mount_options;
  int32_t result = core->Mount("IMG:0", 0, disk->GetSize(), 0, &mount_options, sizeof mount_options);
  if (result != 0) return Fail("mount", result);
  char mount[256] = "";
  // A zero cursor starts the walk over the mounts. One call is enough, as this tool mounts a
  // single volume; it yields the name under which the paths are built.
  uintptr_t cursor = 0;
  result = core->GetMount(&cursor, nullptr, 0, mount, sizeof mount, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
  if (result != 0) return Fail("mount", result);
  // For put, argv[3] is the local file, so this path goes unused there and the target is built
  // from argv[4].
  const std::string path = VolumePath(mount, argc > 3 ? argv[3] : "/");
  RFSHandle* handle = nullptr;
  if (command == "ls" && argc <= 4) {
    result = core->Open(&handle, path.c_str(), nullptr, kFsRead, nullptr);
    if (result != 0) return Fail("open", result);
    char name[256];
    while ((result = core->ReadDir(handle, name, sizeof name, 0)) == 0) {
      RFSHandle* child = nullptr;
      uint32_t type = 0;
      uint64_t size = 0;
      // The name is looked up relative to the open folder and in its exact case. An entry that
      // does not open is still listed, with size 0.
      if (core->Open(&child, name, handle, kFsRead | kFsExactCase, nullptr) == 0) {
        core->GetAttr(child, kAttrType, &type, sizeof type, nullptr);
        if (type == kFsFile) core->GetAttr(child, kAttrSize, &size, sizeof size, nullptr);
        core->Close(child, nullptr);
      }
      if (type == kFsDirectory) {
        std::fprintf(g_out, "%12s  %s/\n", "-", name);
      } else {
        std::fprintf(g_out, "%12" PRIu64 "  %s\n", size, name);
      }
    }
    core->Close(handle, nullptr);
    // ReadDir leaves the loop with a nonzero code in any case; FS_END_OF_LIST is the normal end,
    // and other codes are failures.
    return result == FS_END_OF_LIST ? 0 : Fail("list", result);
  }
  if (command == "cat" && argc == 4) {
    result = core->Open(&handle, path.c_str(), nullptr, kFsRead, nullptr);
    if (result != 0) return Fail("open", result);
    std::vector<char> buffer(1 << 20);
    uint32_t count = 0;
    // Copies up to 1 MiB at a time. The end may show as a count of 0 or as FS_END_OF_FILE, and
    // both count as success below.
    while ((result = core->ReadFile(handle, buffer.data(), static_cast<uint32_t>(buffer.size()), &count, nullptr)) ==
               0 &&
           count > 0) {
      std::fwrite(buffer.data(), 1, count, g_out);
    }
    core->Close(handle, nullptr);
    return result == 0 || result == FS_END_OF_FILE ? 0 : Fail("read", result);
  }
  if (command == "put" && argc == 5) {
    std::FILE* in = std::string(argv[3]) == "-" ? stdin : std::fopen(argv[3], "rb");
    if (!in) return Fail("open local file", FS_NOT_FOUND);
    // The data goes to a name of its own first; only a complete copy takes the target's place, so a failed
    // put leaves what was at the target and nothing else.
    const std::string target = VolumePath(mount, argv[4]);
    const std::string part = StagingPath(target, "kmfstool");
    // Clears what an interrupted put may have left under this name. The result is ignored, since
    // usually nothing is there.
    core->Remove(part.c_str(), nullptr, nullptr);
    result = core->CreateFile(&handle, part.c_str(), nullptr, kFsRead | kFsWrite | kFsExactCase, nullptr);
    if (result != 0) {
      if (in != stdin) std::fclose(in);
      return Fail("create", result);
    }
    std::vector<char> buffer(1 << 20);
    uint64_t total = 0;
    for (size_t n; result == 0 && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;) {
      uint32_t count = 0;
      result = core->WriteFile(handle, buffer.data(), static_cast<uint32_t>(n), &count, nullptr);
      total += count;
    }
    // fread returns 0 at the end of the file and on an error alike, so ferror has to tell them
    // apart, and it must be asked before fclose ends the stream.
    const bool read_failed = std::ferror(in) != 0;
    if (in != stdin) std::fclose(in);
    const int32_t closed = core->Close(handle, nullptr);
    const char* step = "write";
    // The first failure is the one reported: a write error, then a local read error, then the
    // result of Close, which is kept because a write may fail as late as that.
    if (result == 0 && read_failed) result = FS_HOST_ERROR, step = "read local file";
    if (result == 0 && closed != 0) result = closed;
    if (result == 0) {
      step = "replace";
      const int32_t removed = core->Remove(target.c_str(), nullptr, nullptr);
      // A target that does not exist yet is the ordinary case of a new file, not an error.
      result = removed == FS_NOT_FOUND ? 0 : removed;
      // Rename takes the new name first and the old one after it.
      if (result == 0) result = core->Rename(target.c_str(), nullptr, part.c_str(), nullptr, nullptr);
    }
    if (result != 0) {
      core->Remove(part.c_str(), nullptr, nullptr);
      return Fail(step, result);
    }
    std::fprintf(g_out, "wrote %" PRIu64 " bytes\n", total);
    return 0;
  }
  if (command == "rm" && argc == 4) {
    result = core->Remove(path.c_str(), nullptr, nullptr);
    return result == 0 ? 0 : Fail("remove", result);
  }
  if (command == "check" && argc == 3) {
    result = core->Open(&handle, path.c_str(), nullptr, kFsRead, nullptr);
    if (result != 0) return Fail("open", result);
    result = core->Debug(handle, kKmfsDebugCheck, 0, 0);
    uint64_t usage[3] = {};
    // The usage is read and the handle closed before the check's result is looked at, so a failed
    // check releases the handle too.
    core->GetAttr(handle, kKmfsAttrUsage, usage, sizeof usage, nullptr);
    core->Close(handle, nullptr);
    if (result != 0) return Fail("check", result);
    std::fprintf(g_out, "check: ok; %" PRIu64 " bytes, %" PRIu64 " in used units, %" PRIu64 " in used blocks\n", usage[0],
                usage[1], usage[2]);
    return 0;
  }
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::fflush(stdout);
  const int data = ::dup(1);
  // Keeps the real standard output in a duplicate for g_out, then points descriptor 1 at standard
  // error. What the runtime prints to descriptor 1 thus cannot mix with the bytes of cat. The dup
  // must come first, or the original output would be lost.
  if (data < 0 || ::dup2(2, 1) < 0 || !(g_out = ::fdopen(data, "w"))) return 1;
  oru::FsCore* core = oru::CreateRPlatform(oru::KmfsPlatformOptions()) ? oru::CurrentFsCore() : nullptr;
  if (!core) return Fail("runtime", FS_NO_DEVICE);
  // Made after the platform, where it registers itself. Only format may create a missing image;
  // for other commands that is an error.
  auto* disk = new oru::FileDisk("IMG", 0, argv[1], std::string(argv[2]) == "format");
  int status = 0;
  if (!disk->Valid()) {
    std::fprintf(stderr, "kmfstool: cannot open %s\n", argv[1]);
    status = 1;
  } else {
    status = Run(core, disk, argc, argv);
    // Unmounting comes before Sync so that what the volume writes while unmounting is covered by
    // the fsync. A sync failure is reported only if the command itself succeeded.
    core->UnmountAll();
    if (!disk->Sync() && status == 0) status = Fail("sync", FS_DEVICE_ERROR);
  }
  oru::DestroyRPlatform();  // stops the core; deletes the disk with every registered device
  // Buffered output may fail to reach a full disk or a closed pipe as late as here, so a command
  // that succeeded still ends with 1 then.
  if (std::fclose(g_out) != 0 && status == 0) status = 1;
  return status;
}
