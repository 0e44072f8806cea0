/*
 * Turns the title of a device-named library into the family, driver and device words of its
 * connection, by a linear search of a fixed table. One setting changes a single row's result, and
 * a name with no row yields nothing. Base names are answered by a separate list and carry no
 * connection.
 */
#include "explorer/client/library_connection.h"

#include <array>

namespace {

struct DeviceLibrary {
  const char* Name;
  LibraryConnection Connection;
};

constexpr std::array<DeviceLibrary, 22> kDeviceLibraries = {{
    {"quorvixii", {1, 0, 0}}, {"pemmetsb", {6, 0, 0}},  {"pemmetrt", {6, 1, 0}},  {"pemmetcb", {9, 1, 0}},
    {"pemmetca", {9, 2, 0}},  {"pemmetnr", {9, 3, 0}},  {"pemmeteg", {9, 4, 0}},  {"pemmetkm", {9, 5, 0}},
    {"vantrelpw", {4, 0, 0}}, {"vantrelps", {4, 2, 0}}, {"galduneih", {10, 0, 0}}, {"harnockhd", {12, 0, 0}},
    {"pellorpc", {7, 0, 0}},  {"vealbydj", {0, 5, 0}},  {"quorvixj1", {0, 1, 1}},  {"quorvixj2", {0, 2, 1}},
    {"quorvixj3", {0, 3, 1}}, {"quorvixjz", {0, 4, 1}}, {"quorvixcr", {3, 0, 1}},  {"quorvixmv", {5, 0, 1}},
    {"quorvixmn", {8, 0, 1}}, {"quorvixm2", {11, 0, 1}},
}};

}  // namespace

bool IsBaseLibraryName(std::string_view title) {
  for (const char* name : {"quorvix", "pemmet", "vantrel", "vealby", "galdune", "pellor", "harnock", "ferrow"}) {
    if (title == name) return true;
  }
  return false;
}

std::optional<LibraryConnection> DeviceLibraryConnection(std::string_view title, uint32_t useCLDriver) {
  // The media-library host's own name carries the class id of the third jukebox edition, and connects
  // as that edition does.
  if (title == "ml_quorvix") title = "quorvixj3";
  for (const DeviceLibrary& row : kDeviceLibraries) {
    const std::string_view name = row.Name;
    // The "ml_" form matches just for names starting with "quorvixj": "ml_quorvixj2" finds the
    // "quorvixj2" row, while "ml_pemmetsb" finds none.
    const bool winamp = name.rfind("quorvixj", 0) == 0 && title.size() == name.size() + 3 &&
                        title.rfind("ml_", 0) == 0 && title.substr(3) == name;
    if (title != name && !winamp) continue;
    // Works on a copy, as the table is constexpr. With the setting at 0, "quorvixj1" goes from {0,
    // 1, 1} to {1, 1, 0}; DriverWord stays.
    LibraryConnection connection = row.Connection;
    if (name == "quorvixj1" && useCLDriver == 0) {
      connection.Family = 1;
      connection.DeviceWord = 0;
    }
    return connection;
  }
  return std::nullopt;
}
