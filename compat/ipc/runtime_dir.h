// The user's runtime folder and the OS names of named kernel objects.
//
// Every named object of this layer (shared memory, semaphores, lock files, the window registry) is
// per user. The environment variable FERROW_NAME_PREFIX, when set, is put in front of every OS object
// name and selects a private sub-folder of the runtime folder, so that concurrent test runs never meet.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace compat {

// Name of the environment variable that holds the name prefix.
inline constexpr const char* kNamePrefixVariable = "FERROW_NAME_PREFIX";

// The current name prefix ("" when the variable is unset or empty). Throws InvalidArgument when the
// prefix holds anything but letters, digits, '-', '_' and '.', starts with '.', or is over 64 bytes.
std::string NamePrefix();

// The OS name of a named object: "/" + prefix + logical + "." + uid. The logical name must be
// non-empty, hold no '/' and no NUL, and the whole must fit NAME_MAX; throws InvalidArgument otherwise.
std::string KernelObjectName(std::string_view logical);

// The user's runtime folder: $XDG_RUNTIME_DIR when set, else "ferrow-<uid>" under $TMPDIR (or /tmp),
// created with mode 0700, or, when that name is taken by something else than the user's own private
// folder, "ferrow-runtime" under the user's cache folder ($XDG_CACHE_HOME, else ~/.cache); with a name prefix, the sub-folder "ns-<prefix>" of it. Every folder is
// checked to be a real folder (not a symbolic link), owned by the user, with no group or other access.
// Throws SystemError when a folder cannot be made, InvalidArgument when a check fails.
std::filesystem::path RuntimeDir();

// Makes (mode 0700) or checks a private folder as RuntimeDir does; returns it.
std::filesystem::path EnsurePrivateDir(const std::filesystem::path& dir);

}  // namespace compat
