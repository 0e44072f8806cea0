// Addresses of Unix sockets in one folder. A socket address holds a path of at most 107 bytes; a socket
// whose whole path is longer is reached through this process's descriptor of its folder
// ("/proc/self/fd/<n>/<name>"): the same socket file in the same folder, so whatever guards the folder
// (its owner and mode) guards the socket as well.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>

namespace compat {

class SocketFolder {
 public:
  // Opens `dir`, a folder the caller made or checked. Throws SystemError.
  explicit SocketFolder(const std::filesystem::path& dir);
  ~SocketFolder();
  SocketFolder(const SocketFolder&) = delete;
  SocketFolder& operator=(const SocketFolder&) = delete;

  const std::filesystem::path& Dir() const { return dir_; }
  // The address of the socket `name` (a file name) in the folder: its whole path when that fits, else the
  // path through the folder's descriptor. Throws InvalidArgument when even that is too long.
  sockaddr_un Address(const std::string& name) const;
  // The whole path of the socket `name`, for the calls that take any path (unlink, chmod).
  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }
  // Why binding `name` failed with `error`, in words a user can act on.
  std::string BindProblem(const std::string& name, int error) const;

  // Where to answer a datagram that came from `from` (`size` bytes, as received): a path through a
  // descriptor names a socket of the sender's folder, which is this one; any other name stays as it
  // is. Nullopt for a sender without a name, or a path through a descriptor that names no file here.
  std::optional<sockaddr_un> AnswerAddress(const sockaddr_un& from, socklen_t size) const;

 private:
  std::filesystem::path dir_;
  int fd_;
};

}  // namespace compat
