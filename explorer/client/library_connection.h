// The connection a device-named library makes: which family, driver and device of the Manager its
// name stands for.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// How a device-named library connects: family code and the first words of the driver and device ids.
struct LibraryConnection {
  int32_t Family = 0;
  int32_t DriverWord = 0;
  int32_t DeviceWord = 0;
};

// The row of a device-named library (Winamp "ml_" forms included); `useCLDriver` is the setting
// "JB_UseCLDriver". std::nullopt for any other name.
std::optional<LibraryConnection> DeviceLibraryConnection(std::string_view title, uint32_t useCLDriver);
// Whether the title is one of the base names, which start without a connection.
bool IsBaseLibraryName(std::string_view title);
