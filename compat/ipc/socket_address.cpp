/*
 * Turns socket names of one folder into addresses that fit sockaddr_un. Address tries the whole
 * path first and then the route through the open folder descriptor, so such an address works only
 * while the SocketFolder lives. AnswerAddress does the reverse for received datagrams, mapping a
 * sender's descriptor path back to this folder.
 */
#include "compat/ipc/socket_address.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "compat/base/errors.h"

namespace compat {
namespace {

constexpr char kThroughDescriptor[] = "/proc/self/fd/";

bool FillAddress(sockaddr_un& address, const std::string& path) {
  address = {};
  address.sun_family = AF_UNIX;
  // The terminating NUL needs a byte too: with a sun_path of 108 bytes, a path of 107 fits and one
  // of 108 does not.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

SocketFolder::SocketFolder(const std::filesystem::path& dir)
    : dir_(dir), fd_(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
  if (fd_ < 0) throw SystemError("cannot open " + dir.string(), errno);
}

SocketFolder::~SocketFolder() { ::close(fd_); }

sockaddr_un SocketFolder::Address(const std::string& name) const {
  sockaddr_un address;
  if (FillAddress(address, Path(name).string())) return address;
  if (!FillAddress(address, kThroughDescriptor + std::to_string(fd_) + "/" + name))
    throw InvalidArgument("socket name too long: " + name);
  return address;
}

std::string SocketFolder::BindProblem(const std::string& name, int error) const {
  const std::string path = Path(name).string();
  sockaddr_un direct;
  // Only a path that does not fit went through the descriptor, so only then can these errors mean
  // that /proc is not there.
  if (!FillAddress(direct, path) && (error == ENOENT || error == ENOTDIR)) {
    return "the socket " + path + " (" + std::to_string(path.size()) +
           " bytes) is too long for a socket address, and " + kThroughDescriptor +
           " is not there to reach it: give XDG_RUNTIME_DIR a shorter folder";
  }
  return "cannot make the socket " + path + ": " + ErrnoText(error);
}

std::optional<sockaddr_un> SocketFolder::AnswerAddress(const sockaddr_un& from, socklen_t size) const {
  if (size <= sizeof(sa_family_t) || from.sun_path[0] == '\0') return std::nullopt;
  // The received path may fill its space without a NUL, so the search stops at the received size.
  const std::size_t length = strnlen(from.sun_path, std::min<std::size_t>(size - sizeof(sa_family_t), sizeof from.sun_path));
  const std::string path(from.sun_path, length);
  if (path.rfind(kThroughDescriptor, 0) != 0) {
    sockaddr_un copy;
    return FillAddress(copy, path) ? copy : from;
  }
  // The number in the path counts in the sender's descriptor table and would name something else
  // here; only the file name after the last '/' is kept.
  const std::string name = path.substr(path.rfind('/') + 1);
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return std::nullopt;
  try {
    return Address(name);
  } catch (const InvalidArgument&) {
    return std::nullopt;  // no name of this folder is that long
  }
}

}  // namespace compat
