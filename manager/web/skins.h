// Skins of the web interface: where they live, and how a file of the selected skin is found, taken out of
// a zipped skin into the skin cache when needed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// What the skin functions read and write of the Manager: its settings key, its skin cache and its skin
// file extension. EditionSkinConfig gives the real ones; tests fill their own.
struct SkinConfig {
  // ReadRegistryString of the edition key: 1 when the key opened; `value` untouched when it is missing.
  std::function<int(const std::string& name, std::string& value)> read_string;
  // WriteRegistryString of the edition key.
  std::function<void(const std::string& name, const std::string& value)> write_string;
  // The skin cache folder (the working sub-folder "skin"), ending with '/'; called when needed.
  std::function<std::string()> cache_folder;
  // The edition's skin file extension with its dot, lower-case.
  std::string skin_extension;
};

// The edition's settings key, working folder and skin extension.
SkinConfig EditionSkinConfig();

// The skins folder ending with '/': Skr_TestSkinsDir when set and a folder, else Gen_AppDataDir + "/skins/".
std::string GetSkinsFolder(const SkinConfig& config);

// The selected skin's name: Skr_Skin, "Default" when empty or when it is not a plain entry name.
std::string SelectedSkinName(const SkinConfig& config);

// Whether `name` may be stored as the selected skin: a plain name (no separators, no NUL, not "." or
// "..") of an entry of the skins folder, not a link, that is a folder, or a file with the skin extension.
bool IsSelectableSkin(const SkinConfig& config, std::string_view name);

// The full path of a file of the selected skin for a relative path ('\' or '/' separated): 1 with the path
// in `out`, or 0 with a message in `out`. A folder skin's path may not exist; the caller checks. Relative
// paths with ".." or NUL and a skin entry that is a link are refused; names in folder skins are found
// without regard to case. A file of a zipped skin is refused when it would unpack to more than 64 MiB, or
// past 1 MiB to more than 100 times its compressed size.
int ReadSkinFile(const SkinConfig& config, std::string_view relative_path, std::string& out);

// Opens a skin file for reading only when it is a regular file of at most `max_bytes`: the open does not
// wait (a named pipe or a device never blocks it) and the type is checked on the open descriptor.
// Returns the descriptor (the caller closes it) with its size in `size`, or -1 with a message.
int OpenRegularSkinFile(const std::string& path, uint64_t max_bytes, uint64_t& size, std::string& message);

// The whole text of a skin file under the rules of OpenRegularSkinFile; false with a message.
bool ReadRegularSkinFile(const std::string& path, uint64_t max_bytes, std::string& text, std::string& message);
