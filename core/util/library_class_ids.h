// The namespace class id of each edition-named extension library: the library serves that class, and
// a shell host that is given a class id loads the library that serves it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compat/com/com.h"

// The class id of a library name ("pemmetcb"), std::nullopt when the name has none.
std::optional<compat::Guid> ClassIdForLibrary(std::string_view title);
// The first library name (in table order) whose class id is `id`, std::nullopt when none is.
std::optional<std::string> LibraryForClassId(const compat::Guid& id);

// The library of a player model of a Manager's tray ("Dovev", "SB", any case): the library whose
// class the model's Open shows. std::nullopt for any other name.
std::optional<std::string> LibraryForModel(std::string_view model);
// The model names of every Manager's tray: the Manager's (pemdok) in its tray's order, then the classic
// Manager's (pempdok).
const std::vector<std::string>& TrayModelNames();
// The Manager programs whose trays show models, in the order above.
const std::vector<std::string>& TrayManagers();
// The model names of one Manager's tray, in its order; empty for another name.
std::vector<std::string> TrayModelNames(std::string_view manager);
// Whether a player whose model name is `name` counts as `model`, as the Manager's device answers
// MatchesModelName: the name contains the model's word, but the classic S-series model ("SB") is
// every classic player that is no Zidu.
bool PlayerMatchesModel(std::string_view name, std::string_view model);
// The tray icon whose model word a player's model name holds ("Oru Zidu": pempdok's Zidu), of any tray
// Manager; std::nullopt when no icon names it.
struct ModelIcon {
  std::string Manager;
  std::string Model;
};
std::optional<ModelIcon> IconNamedIn(std::string_view name);
// What the Manager `title` (its program `program`) says of a player `name` that no icon of its own
// connects: the Manager whose icon does ("No icon of Pemmet Manager (pemdok) connects it; pempdok serves
// it: start pempdok and connect it from its Zidu icon."), or that none does.
std::string OtherManagerText(std::string_view name, const std::string& title, const std::string& program);
// Where a person connects the player `name` from: another icon of the Manager `title` (`program`), or
// what OtherManagerText says.
std::string ConnectingIconText(std::string_view name, const std::string& title, const std::string& program);
