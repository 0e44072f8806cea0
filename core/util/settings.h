// Settings of the edition: single values in the edition's key or the key shared by all editions.
//
// Every call opens the key in the process-wide settings store (compat/settings), does one value
// operation and closes it again; nothing is cached and no function creates a key. Defaults are the
// caller's: a reader replaces the caller's value only when the value exists with the right type.
// All functions may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Stores the text as a plain text value in the edition key; nothing happens when the key is missing.
void WriteRegistryString(std::string_view name, std::string_view text);

namespace compat {
struct ReadResult;
}

// The readers' rules for a value already read from a key (compat::SettingsStore::Read): what
// ReadRegistryDword and ReadRegistryString make of it, with the same results.
int TakeRegistryDword(const compat::ReadResult& read, uint32_t& value);
int TakeRegistryString(const compat::ReadResult& read, std::string& text);

// Stores a 32-bit number in the edition key. Returns 0 on success, else a Windows error code
// (2 when the key does not exist).
int32_t WriteRegistryDword(std::string_view name, uint32_t value);

// Replaces `value` when the value exists in the edition key as a number. Returns 1 when the key
// exists, 0 otherwise.
int ReadRegistryDword(std::string_view name, uint32_t& value);
int ReadRegistryDword(std::string_view name, int32_t& value);
// The number stored as `name` in the edition key, or `fallback` when there is none.
uint32_t RegistryDwordOr(std::string_view name, uint32_t fallback);

// Stores `count` bytes as a binary value in the edition key. Returns 0 or a Windows error code.
int32_t WriteRegistryBinary(std::string_view name, const void* bytes, uint32_t count);
// Stores binary values in the edition key in one change: a reader finds all of them or none. `lazily`:
// without waiting for the disk, for values written often (after every file of a run): readers and a later
// run see them at once, also after this process is killed; SyncRegistryWrites puts them on disk. Returns 0
// or a Windows error code.
int32_t WriteRegistryBinaries(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& values, bool lazily);
// Waits until the values written lazily are on disk. Returns 0 or a Windows error code.
int32_t SyncRegistryWrites();

// `count` holds the buffer's size on entry. When the value exists as binary and fits, the buffer
// receives it and `count` its length; otherwise `count` becomes 0. Returns 1 when the key exists.
int ReadRegistryBinary(std::string_view name, void* buffer, uint32_t& count);

// Deletes the value from the edition key; no result.
void DeleteRegistryValue(std::string_view name);

// Replaces `text` when the value is a text or an expandable text (returned unexpanded) that fits in
// 1024 bytes with its terminating zero. Reads the edition key, or the shared key when `shared` is 1.
// The empty name reads the key's unnamed default value. Returns 1 when the key exists, 0 otherwise.
int ReadRegistryString(std::string_view name, std::string& text, int shared = 0);

// The text value `name` of the edition key as ReadRegistryString reads it; empty when it is absent.
std::string RegistryText(std::string_view name);

// ReadRegistryString of the shared key.
int ReadSharedRegistryString(std::string_view name, std::string& text);

// The web server port: the number `valueName` of the edition key; a missing value or one outside
// 1 to 65535 gives `defaultPort`.
int EffectiveWebPort(std::string_view valueName = "Skr_PortF", int defaultPort = 8048);
