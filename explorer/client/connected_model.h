// Which player model the running Manager serves: asked over the request channel, with the test the
// Manager's tray makes on its device (MatchesModelName, as PlayerMatchesModel tells it).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/device/kernel_id.h"

// The first of `models` that the player the Manager of the current edition serves matches, with the
// connection of a library (family and driver id); std::nullopt when the Manager does not run, holds no
// open player or the player matches none. Never throws. Call from one thread at a time.
std::optional<std::string> AskConnectedModel(int32_t family, const KernelId& driver, const std::vector<std::string>& models);
