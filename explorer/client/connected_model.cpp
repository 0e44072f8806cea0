#include "explorer/client/connected_model.h"

#include <exception>

#include "explorer/client/kernel_device_client.h"

std::optional<std::string> AskConnectedModel(int32_t family, const KernelId& driver, const std::vector<std::string>& models) {
  try {
    KernelDeviceClient client;
    if (client.Connect(family, driver, KernelId(), compat::kNoWindow) == 0) return std::nullopt;
    for (const std::string& model : models) {
      if (client.MatchesModelName(model.c_str()) != 0) return model;
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}
