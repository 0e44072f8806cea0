// The files behind the named objects of this layer (shared memory, semaphores): kept in the user's
// private runtime folder, where no other user can make or replace them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

namespace compat {

// RuntimeDir() / (logical + suffix); the logical name is checked as KernelObjectName checks it.
std::filesystem::path ObjectFilePath(std::string_view logical, std::string_view suffix);

// Makes a new file of `size` zero bytes with mode 0600 beside `path`, maps it read/write, lets `fill`
// set it up and renames it over `path` (a stale object of the name is replaced whole). Returns the
// mapping. Throws SystemError.
void* CreateMappedObject(const std::filesystem::path& path, std::size_t size, const std::function<void(void*)>& fill);

// Maps the object file at `path` whole, read/write, and sets `size`. Throws SystemError (ENOENT when there
// is none; EACCES, saying so, when it is not a regular file of this user with mode 0600 or is empty).
void* OpenMappedObject(const std::filesystem::path& path, std::size_t& size);

}  // namespace compat
