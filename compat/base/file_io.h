// Whole-buffer writes and reads on file descriptors.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace compat {

// Writes every byte, retrying after EINTR and short writes. False on any other failure (the bytes
// already written stay written).
bool WriteAll(int fd, std::string_view bytes);

// The rest of the file from the current position; std::nullopt on a read error.
std::optional<std::string> ReadAll(int fd);

}  // namespace compat
