/*
 * Serves a host directory as a volume by mapping file-system operations onto POSIX calls. Mount
 * accepts the one matching device and keeps a copy of the configured root; Join turns a directory
 * handle and a name into a host path, and OpenHostPath finds or creates the node for that path.
 * The node owns the descriptor or directory stream, which its handles share, while each handle has
 * its own file position. ReleaseNode closes the host resources, and Unmount frees the volume that
 * Join depends on.
 */
#include "rplatform/fs/winfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <string_view>

#include "rplatform/block_device.h"
#include "rplatform/fs/fs_core.h"
#include "rplatform/interfaces.h"

namespace oru {
// The module's operations, named apart from other modules' own.
namespace winfs {
namespace {

// The longest path allowed, without its terminating NUL.
constexpr size_t kMaxHostPath = 1023;
constexpr const char* kNameFile = "winfs.name";
constexpr const char* kDefaultMountName = "winfs";

// Guards g_root, which is set and read through the two functions at the end. A mount works from
// its own copy, so a later change affects only later mounts.
std::mutex g_root_lock;
std::string g_root;

// Module data of a node. A directory has listing set and fd at -1; a file has fd set and listing
// null. The path is the key by which OpenHostPath shares nodes, so one place must be spelled one
// way.
struct WinFsNode {
  std::string path;
  bool directory = false;
  int fd = -1;
  bool writable = false;
  DIR* listing = nullptr;
};

// The root has no trailing slash unless it is "/" itself; Join compares paths with it and uses its
// length.
struct WinFsVolume {
  std::string root;
};

WinFsNode* NodeOf(RFSHandle* handle) { return static_cast<WinFsNode*>(handle->node->module_data); }
WinFsVolume* VolumeOf(RFSMount* mount) { return static_cast<WinFsVolume*>(mount->volume); }

bool ValidName(std::string_view name) {
  // The explicit length 3 brings the NUL into the set, as a plain literal would end before it. "."
  // and ".." pass here; EntryName refuses them where an entry is created, renamed or removed.
  return !name.empty() && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// A name an entry can carry: valid and neither "." nor "..".
bool EntryName(std::string_view name) { return ValidName(name) && name != "." && name != ".."; }

// Joins a name to a directory's host path. ".." of the root leaves the mount.
int32_t Join(RFSHandle* dir, std::string_view name, std::string* out) {
  const std::string& root = VolumeOf(dir->node->mount)->root;
  const std::string& base = NodeOf(dir)->path;
  if (!ValidName(name)) return FS_BAD_ARGUMENT;
  if (name == "..") {
    // Paths are compared as text, which works because the root's node carries exactly this string.
    if (base == root) return FS_LEAVES_MOUNT;
    const size_t slash = base.rfind('/');
    // For root "/srv/a" and base "/srv/a/b" the last slash is at 6, the root's length, and the cut
    // gives "/srv/a". Under root "/" a child is spelled "//x"; its last slash is at 1, and the cut
    // gives "/" back.
    if (slash == std::string::npos || slash < root.size()) return FS_NOT_EMPTY;
    *out = base.substr(0, slash);
    return 0;
  }
  // The added 1 is the slash: a base of 1000 bytes leaves room for a name of 22.
  if (base.size() + 1 + name.size() > kMaxHostPath) return FS_TOO_SMALL;
  *out = base + "/" + std::string(name);
  return 0;
}

// Writing asks for O_RDWR, not O_WRONLY, because the descriptor is shared with handles that read.
int OpenFlags(uint32_t mode) { return (mode & kFsWrite) ? O_RDWR : O_RDONLY; }

// Opens a host path as a node of the mount (sharing the node already open on that path).
int32_t OpenHostPath(RFSRequest* request, RFSHandle** out, RFSMount* mount, const std::string& path, uint32_t mode,
                     bool create) {
  for (RFSNode* node = mount->nodes.Front(); node; node = mount->nodes.Next(node)) {
    auto* open = static_cast<WinFsNode*>(node->module_data);
    if (open->path != path) continue;
    // A node open on this path means the name is in use, so creating fails without asking the
    // host.
    if (create) return FS_EXISTS;
    // The node was opened for reading and now needs writing. The new descriptor is opened before
    // the old one is closed, so a failure leaves the existing handles working. The swap does not
    // disturb them, since positions are kept in the handles.
    if ((mode & kFsWrite) && !open->directory && !open->writable) {
      const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) return FS_NOT_FOUND;
      ::close(open->fd);
      open->fd = fd;
      open->writable = true;
    }
    return NewHandle(out, node, mode);
  }
  auto* data = new (std::nothrow) WinFsNode;
  if (!data) return FS_OUT_OF_MEMORY;
  data->path = path;
  struct stat info;
  uint64_t size = 0;
  // Creation skips this test and leaves it to O_EXCL, which checks and creates in one step. If
  // stat fails, the open below fails in turn or settles the matter.
  if (!create && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    data->directory = true;
    data->listing = ::opendir(path.c_str());
    if (!data->listing) {
      delete data;
      return FS_NOT_FOUND;
    }
  } else {
    const int flags = OpenFlags(mode) | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
    data->fd = ::open(path.c_str(), flags, 0644);
    if (data->fd < 0) {
      delete data;
      // Every host failure during creation is reported as FS_EXISTS, a missing parent directory
      // included.
      return create ? FS_EXISTS : FS_NOT_FOUND;
    }
    data->writable = (mode & kFsWrite) != 0;
    if (::fstat(data->fd, &info) == 0) size = static_cast<uint64_t>(info.st_size);
  }
  // From success on the node owns data and ReleaseNode frees it; on failure it still belongs to
  // this function, which must undo everything itself.
  const int32_t result =
      NewNodeHandle(request, out, mount, data->directory ? kFsDirectory : kFsFile, data, mode);
  if (result != 0) {
    if (data->listing) ::closedir(data->listing);
    if (data->fd >= 0) ::close(data->fd);
    delete data;
    return result;
  }
  (*out)->node->size = size;
  return 0;
}

int32_t OpenRoot(RFSRequest* request, RFSHandle** out, RFSMount* mount) {
  return OpenHostPath(request, out, mount, VolumeOf(mount)->root, kFsRead, false);
}

int32_t Lookup(RFSRequest* request, RFSHandle** out, const char* name, uint32_t length, RFSHandle* dir,
               uint32_t mode) {
  std::string path;
  const int32_t result = Join(dir, std::string_view(name, length), &path);
  if (result != 0) return result;
  return OpenHostPath(request, out, dir->node->mount, path, mode, false);
}

int32_t Reopen(RFSRequest*, RFSHandle** out, RFSHandle* handle, uint32_t mode) {
  return NewHandle(out, handle->node, mode);
}

// Nothing to close here: the descriptor belongs to the node and may serve other handles.
int32_t CloseHandle(RFSRequest*, RFSHandle*) { return 0; }

int32_t ReleaseNode(RFSRequest*, RFSNode* node) {
  auto* data = static_cast<WinFsNode*>(node->module_data);
  if (data->listing) ::closedir(data->listing);
  if (data->fd >= 0) ::close(data->fd);
  delete data;
  return 0;
}

int32_t CreateFile(RFSRequest* request, RFSHandle** out, const char* name, uint32_t length, RFSHandle* dir,
                   uint32_t mode) {
  const std::string_view entry(name, length);
  // Checked before Join, which would accept ".." and return the parent's path.
  if (!EntryName(entry)) return FS_BAD_ARGUMENT;
  std::string path;
  const int32_t result = Join(dir, entry, &path);
  if (result != 0) return result;
  return OpenHostPath(request, out, dir->node->mount, path, mode, true);
}

int32_t CreateDir(RFSRequest* request, RFSHandle** out, const char* name, uint32_t length, RFSHandle* dir,
                  uint32_t mode) {
  const std::string_view entry(name, length);
  if (!EntryName(entry)) return FS_BAD_ARGUMENT;
  std::string path;
  const int32_t result = Join(dir, entry, &path);
  if (result != 0) return result;
  if (::mkdir(path.c_str(), 0755) != 0) return FS_EXISTS;
  // The directory exists by now, so it is opened like any other, with create false.
  return OpenHostPath(request, out, dir->node->mount, path, mode, false);
}

// Both names are checked before either path is built. As with rename() itself, an existing file
// under the new name is replaced.
int32_t Rename(RFSRequest*, const char* new_name, uint32_t new_length, RFSHandle* new_dir, const char* old_name,
               uint32_t old_length, RFSHandle* old_dir) {
  const std::string_view to(new_name, new_length);
  const std::string_view from(old_name, old_length);
  if (!EntryName(to) || !EntryName(from)) return FS_BAD_ARGUMENT;
  std::string new_path;
  std::string old_path;
  int32_t result = Join(new_dir, to, &new_path);
  if (result == 0) result = Join(old_dir, from, &old_path);
  if (result != 0) return result;
  return ::rename(old_path.c_str(), new_path.c_str()) == 0 ? 0 : FS_NOT_FOUND;
}

int32_t Remove(RFSRequest*, const char* name, uint32_t length, RFSHandle* dir) {
  const std::string_view entry(name, length);
  if (!EntryName(entry)) return FS_BAD_ARGUMENT;
  std::string path;
  const int32_t result = Join(dir, entry, &path);
  if (result != 0) return result;
  struct stat info;
  // lstat looks at the entry itself, so a symbolic link to a directory is unlinked rather than
  // passed to rmdir. A directory that still has entries makes rmdir fail, which is reported as
  // FS_NOT_FOUND.
  if (::lstat(path.c_str(), &info) != 0) return FS_NOT_FOUND;
  const int failed = S_ISDIR(info.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
  return failed == 0 ? 0 : FS_NOT_FOUND;
}

// Reads at the handle's own position with pread, so handles sharing the descriptor do not move
// each other. Fewer bytes than asked for is a success; only a read that yields nothing reports the
// end of the file.
int32_t Read(RFSRequest*, RFSHandle* handle, void* buffer, uint32_t length, uint32_t* count) {
  WinFsNode* data = NodeOf(handle);
  if (data->directory) return FS_NOT_A_FILE;
  if (length == 0) return 0;
  ssize_t n;
  do {
    n = ::pread(data->fd, buffer, length, static_cast<off_t>(handle->position));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return FS_HOST_ERROR;
  if (n == 0) return FS_END_OF_FILE;
  *count = static_cast<uint32_t>(n);
  handle->position += static_cast<uint64_t>(n);
  return 0;
}

// Repeats pwrite until everything is written or the host refuses. If 60 of 100 bytes go through,
// count is 60, the position moves by 60 and the result is FS_HOST_ERROR.
int32_t Write(RFSRequest*, RFSHandle* handle, const void* buffer, uint32_t length, uint32_t* count) {
  WinFsNode* data = NodeOf(handle);
  if (data->directory) return FS_NOT_A_FILE;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  uint32_t written = 0;
  while (written < length) {
    const ssize_t n = ::pwrite(data->fd, bytes + written, length - written,
                               static_cast<off_t>(handle->position + written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<uint32_t>(n);
  }
  *count = written;
  handle->position += written;
  // The cached size only grows here; shrinking goes through Attr code 2.
  if (handle->position > handle->node->size) handle->node->size = handle->position;
  return written == length ? 0 : FS_HOST_ERROR;
}

int32_t Nothing(RFSRequest*, RFSHandle*) { return 0; }
int32_t NothingForMount(RFSRequest*, RFSMount*) { return 0; }
int32_t Pop(RFSRequest*, RFSHandle*, uint64_t, uint64_t, uint64_t, uint32_t, uint32_t) { return 0; }

int32_t ReadDir(RFSRequest*, RFSHandle* dir, char* buffer, uint32_t length) {
  WinFsNode* data = NodeOf(dir);
  if (!data->directory) return FS_NOT_A_DIR;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // has to be cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(data->listing);
    if (!entry) return errno == 0 ? FS_END_OF_LIST : FS_HOST_ERROR;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (length == 0) return FS_TOO_SMALL;
    // A name that does not fit is cut without an error: with a length of 8, "longname1" comes back
    // as "longnam". The listing belongs to the node, so handles on one directory advance it
    // together.
    const size_t n = std::min<size_t>(std::strlen(entry->d_name), length - 1);
    std::memcpy(buffer, entry->d_name, n);
    buffer[n] = '\0';
    return 0;
  }
}

int32_t RewindDir(RFSRequest*, RFSHandle* dir) {
  WinFsNode* data = NodeOf(dir);
  if (!data->directory) return FS_NOT_A_DIR;
  struct stat info;
  // rewinddir cannot report a failure, so the path is first checked to be a directory still.
  if (::stat(data->path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return FS_HOST_ERROR;
  ::rewinddir(data->listing);
  return 0;
}

// 16 bytes derived from the host path.
void PathIdentity(const std::string& path, uint8_t* out) {
  std::memset(out, 0, 16);
  uint32_t x = 1;
  for (size_t i = 0; i < path.size(); ++i) {
    x = x * 0xBF3ADu + static_cast<uint8_t>(path[i]);
    // Only the top three bits of x's low byte are used, so each output byte stays within 0 to 7.
    // For the path "/" x becomes 0xBF3AD + 0x2F = 0xBF3DC, and 0xDC >> 5 puts 6 into byte 0. From
    // the 17th character on, values are folded onto the earlier bytes; different paths can share
    // an identity.
    out[i % 16] ^= static_cast<uint8_t>((x & 0xFF) >> 5);
  }
}

int32_t Attr(RFSRequest*, RFSHandle* handle, uint32_t code, const void* input, uint32_t input_length, void* output,
             uint32_t output_length) {
  WinFsNode* data = NodeOf(handle);
  switch (code) {
    // Sets the file's length from a 64-bit value in host byte order. Without input it changes
    // nothing and succeeds.
    case 2: {
      if (!input) return 0;
      if (data->directory) return FS_NOT_SUPPORTED;
      if (input_length < 8) return FS_TOO_SMALL;
      uint64_t size;
      std::memcpy(&size, input, sizeof size);
      // off_t is signed, so a larger value would turn negative in the cast. The cached size is
      // updated only after the host has accepted the new one.
      if (size > static_cast<uint64_t>(INT64_MAX) || ::ftruncate(data->fd, static_cast<off_t>(size)) != 0) {
        return FS_HOST_ERROR;
      }
      handle->node->size = size;
      return 0;
    }
    // The identity can be read but not set; without an output buffer, passing input is what makes
    // the call fail.
    case 7:
      if (!output) return input ? FS_READ_ONLY_ATTR : 0;
      if (output_length < 16) return FS_TOO_SMALL;
      PathIdentity(data->path, static_cast<uint8_t*>(output));
      return 0;
    // Gives the file's creation time in milliseconds: 5 s and 250000000 ns become 5250.
    // Directories are refused because they have no descriptor.
    case 8: {
      if (data->fd < 0 || input) return FS_NOT_SUPPORTED;
      if (!output) return 0;
      if (output_length < 8) return FS_TOO_SMALL;
      struct statx info;
      if (::statx(data->fd, "", AT_EMPTY_PATH, STATX_BTIME, &info) != 0) return FS_HOST_ERROR;
      // statx can succeed without a creation time when the host file system keeps none; the mask
      // tells whether the field was filled in.
      if (!(info.stx_mask & STATX_BTIME)) return FS_NOT_SUPPORTED;
      const int64_t ms = info.stx_btime.tv_sec * int64_t{1000} + info.stx_btime.tv_nsec / 1000000;
      std::memcpy(output, &ms, sizeof ms);
      return 0;
    }
    default: return FS_NOT_SUPPORTED;
  }
}

// Takes the volume's name from the first line of the name file, reading at most 63 bytes and
// cutting at the first CR or LF. If the file cannot be opened, the default name is used; an empty
// file gives an empty name.
std::string MountNameIn(const std::string& root) {
  std::ifstream file(root + "/" + kNameFile, std::ios::binary);
  if (!file) return kDefaultMountName;
  char line[64] = {};
  file.read(line, 63);
  std::string name(line, static_cast<size_t>(file.gcount()));
  const size_t end = name.find_first_of("\r\n");
  if (end != std::string::npos) name.resize(end);
  return name;
}

// Answers FS_NOT_MINE for any device but "WINFS:0". The root is then reduced from, say, "/srv/a//"
// to "/srv/a", while "/" is kept whole.
int32_t Mount(RFSRequest* request, RegisteredBlockDevice* device, uint64_t position, uint64_t size, uint32_t flags,
              const void*, uint32_t) {
  char name[32];
  if (!device || request->core->Devices()->GetDeviceName(device, name, sizeof name) != 0 ||
      std::strcmp(name, "WINFS:0") != 0) {
    return FS_NOT_MINE;
  }
  std::string root = HostDirectoryRoot();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  struct stat info;
  if (root.empty() || root.size() > kMaxHostPath || ::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return FS_NOT_FOUND;
  }
  auto* volume = new (std::nothrow) WinFsVolume{root};
  if (!volume) return FS_OUT_OF_MEMORY;
  RFSMount* mount = nullptr;
  const int32_t result = AddMount(request, &mount, MountNameIn(root).c_str(), &kWinFsModule, volume, device, position,
                                  size, 512, nullptr, flags, nullptr, 0);
  // AddMount did not take the volume over, so it is freed here; after a success Unmount does that.
  if (result != 0) delete volume;
  return result;
}

// Join reads the root from the volume, so no lookup may follow on this mount. ReleaseNode does not
// need it.
int32_t Unmount(RFSRequest*, RFSMount* mount) {
  delete VolumeOf(mount);
  mount->volume = nullptr;
  return 0;
}

}  // namespace
}  // namespace winfs

// Designated initializers must follow the order in which the operations are declared, so a new
// entry goes in its declared place.
const RFSModule kWinFsModule = {
    kFsModuleVersion,
    "WinFS",
    {
        .OpenRoot = winfs::OpenRoot,
        .Lookup = winfs::Lookup,
        .Reopen = winfs::Reopen,
        .Close = winfs::CloseHandle,
        .CreateFile = winfs::CreateFile,
        .CreateDir = winfs::CreateDir,
        .Rename = winfs::Rename,
        .Remove = winfs::Remove,
        .Read = winfs::Read,
        .Write = winfs::Write,
        .Pop = winfs::Pop,
        .ReadDir = winfs::ReadDir,
        .RewindDir = winfs::RewindDir,
        .Attr = winfs::Attr,
        .SyncHandle = winfs::Nothing,
        .SyncMount = winfs::NothingForMount,
        .Mount = winfs::Mount,
        .ReleaseNode = winfs::ReleaseNode,
        .Unmount = winfs::Unmount,
    },
    {},
};

void SetHostDirectoryRoot(const std::string& root) {
  std::lock_guard<std::mutex> hold(winfs::g_root_lock);
  winfs::g_root = root;
}

// Returns a copy made under the lock, so the caller's string is unaffected by a later
// SetHostDirectoryRoot.
std::string HostDirectoryRoot() {
  std::lock_guard<std::mutex> hold(winfs::g_root_lock);
  return winfs::g_root;
}

}  // namespace oru
