/*
 * Copies a skin file into the "skins" folder below the stored data directory and tells the user
 * how it went. The file is judged by its extension alone, not by its content.
 */
#include <filesystem>
#include <system_error>

#include "compat/ui/ui_services.h"
#include "core/util/edition.h"
#include "core/util/message_box.h"
#include "core/util/settings.h"
#include "manager/app/manager_app.h"

bool RegisterSkinFile(const std::string& path) {
  const std::filesystem::path source(path);
  const std::string base = source.stem().string();
  std::string extension = source.extension().string();
  // Only A to Z are folded, so the test below ignores case. The folded form also names the copy:
  // "Blue.ABC" is stored as "Blue.abc".
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (extension != theEdition.SkinExtension) {
    ShowMessage("The file \"" + path + "\" does not appear to be a valid " + theEdition.ServerTitle + " Skin file.",
                compat::kMbIconInformation);
    return false;
  }
  bool copied = false;
  std::string data_dir;
  ReadRegistryString("Gen_AppDataDir", data_dir);
  if (!data_dir.empty() && !base.empty()) {
    const std::filesystem::path skins = std::filesystem::path(data_dir) / "skins";
    // The error_code overloads report a failed file operation here instead of throwing, so it ends
    // in the "could not be registered" message.
    std::error_code error;
    std::filesystem::create_directories(skins, error);
    const std::filesystem::path target = skins / (base + extension);
    if (!error && std::filesystem::is_regular_file(source, error)) {
      // The file may be the registered skin itself: then there is nothing to copy.
      copied = std::filesystem::equivalent(source, target, error) ||
               (std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, error) &&
                !error);
    }
  }
  const std::string name = base + extension;
  // Also reached with copied still false when no data directory is stored.
  ShowMessage(copied ? "Zintaro Skin \"" + name + "\" has been registered."
                     : "Zintaro Skin \"" + name + "\" could not be registered.",
              compat::kMbIconInformation);
  return copied;
}
