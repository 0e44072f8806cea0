// Which player model the running Manager serves: asked over the request channel, with the test the
// Manager's tray makes on its device (MatchesModelName, as PlayerMatchesModel tells it); and which tray
// Manager runs in place of the one a program looked for.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/device/kernel_id.h"

// The first of `models` that the player the Manager of the current edition serves matches, with the
// connection of a library (family and driver id); std::nullopt when the Manager does not run, holds no
// open player or the player matches none. Throws ManagerSilentException when the Manager's window lives
// but it does not answer (stopped, or silent past the channel's time-out); nothing else. Call from one
// thread at a time.
std::optional<std::string> AskConnectedModel(int32_t family, const KernelId& driver, const std::vector<std::string>& models);

// The library of the model whose player a tray Manager of `managers` (pemdok, pempdok) serves, each
// Manager asked in turn as the library of its tray's last model would ask (the edition of that library
// becomes theEdition); `model` gets the model's name. std::nullopt when none of them serves a player.
// Throws as AskConnectedModel does.
std::optional<std::string> ServedModelLibrary(const std::vector<std::string>& managers, std::string& model);

// What the Manager's player reports: whether it is open, its model name (also of a player the Manager
// closed since; "" when none answered) and the first of `models` that name matches. Throws as
// AskConnectedModel does.
struct ServedPlayer {
  bool open = false;
  std::string name;
  std::optional<std::string> model;
};
ServedPlayer AskServedPlayer(int32_t family, const KernelId& driver, const std::vector<std::string>& models);

// A tray Manager that runs: its program (the edition name that --edition takes) and its tray models.
struct RunningManager {
  std::string Program;
  std::vector<std::string> Models;
};
// The first tray Manager (pemdok, pempdok) other than the one of `program` whose window is up;
// std::nullopt when none is. A person who reached for the wrong Manager (they share a title) is told
// which one runs. Never throws.
std::optional<RunningManager> OtherRunningManager(const std::string& program);
// The models as a person reads them: "SB or Zidu", "Dovev, Zezuv or Varaz".
std::string ModelChoice(const std::vector<std::string>& models);
