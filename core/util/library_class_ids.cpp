/*
 * Maps between library names, class ids, player models and the Manager programs that connect them,
 * and words the advice shown when a player is tried from the wrong icon. Two constant tables carry
 * everything: kClassIds for the class id lookups, kModels for the model, tray and icon functions.
 * ConnectingIconText tries the Manager's own models first and falls back to OtherManagerText,
 * which searches all trays through IconNamedIn. Row order in both tables is part of the result.
 */
#include "core/util/library_class_ids.h"

#include <array>

#include "core/util/utf8.h"

namespace {

struct ClassRow {
  const char* Name;
  const char* LastDigits;
};

// Names are unique but digits are not: "quorvixj3" and "ml_quorvix" both have "4E". Looking up
// that id gives "quorvixj3", the earlier row, so moving rows can change the answer.
constexpr std::array<ClassRow, 24> kClassIds = {{
    {"quorvix", "40"},   {"quorvixii", "4A"}, {"quorvixj1", "4B"}, {"quorvixj2", "4D"}, {"quorvixj3", "4E"},
    {"quorvixjz", "4F"}, {"quorvixcr", "4C"}, {"quorvixmv", "51"}, {"quorvixmn", "52"}, {"quorvixm2", "53"},
    {"ml_quorvix", "4E"}, {"pemmetsb", "60"}, {"pemmetrt", "61"},  {"pemmetcb", "62"},  {"pemmetca", "63"},
    {"pemmetnr", "64"},  {"pemmeteg", "65"},  {"pemmetkm", "66"},  {"vantrelpw", "90"}, {"vantrelps", "91"},
    {"galduneih", "20"}, {"harnockhd", "10"}, {"pellorpc", "A0"},  {"vealbydj", "31"},
}};

std::optional<compat::Guid> RowClassId(const ClassRow& row) {
  // The fixed part lacks the last two digits of the final group: "40" completes it to
  // C3C8DBED4440.
  return compat::GuidFromString(std::string("{BBA7EB3F-97AB-4EBD-BCA2-C3C8DBED44") + row.LastDigits + "}");
}

}  // namespace

std::optional<compat::Guid> ClassIdForLibrary(std::string_view title) {
  for (const ClassRow& row : kClassIds) {
    if (title == row.Name) return RowClassId(row);
  }
  return std::nullopt;
}

std::optional<std::string> LibraryForClassId(const compat::Guid& id) {
  for (const ClassRow& row : kClassIds) {
    const std::optional<compat::Guid> own = RowClassId(row);
    // An id text that does not parse gives no value, and such a row is passed over.
    if (own && *own == id) return std::string(row.Name);
  }
  return std::nullopt;
}

namespace {

struct ModelRow {
  const char* Model;
  const char* Library;
  const char* Manager;
};

// The Oru models of the trays (manager/app/manager_profile.cpp) and the libraries of their classes.
constexpr std::array<ModelRow, 7> kModels = {{
    {"Dovev", "pemmetkm", "pemdok"},
    {"Zezuv", "pemmeteg", "pemdok"},
    {"Dazazi", "pemmetnr", "pemdok"},
    {"Zuri", "pemmetca", "pemdok"},
    {"Varaz", "pemmetcb", "pemdok"},
    {"SB", "pemmetsb", "pempdok"},
    {"Zidu", "pemmetrt", "pempdok"},
}};

constexpr std::string_view kClassicSeriesModel = "SB";
constexpr std::string_view kClassicDiskModel = "Zidu";

}  // namespace

std::optional<std::string> LibraryForModel(std::string_view model) {
  // Case is ignored here, whereas PlayerMatchesModel and IconNamedIn compare it exactly.
  for (const ModelRow& row : kModels) {
    if (utf8::CompareNoCase(model, row.Model) == 0) return std::string(row.Library);
  }
  return std::nullopt;
}

const std::vector<std::string>& TrayModelNames() {
  // Built once, on the first call, so the returned reference stays valid and later calls do not
  // allocate.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list;
    for (const ModelRow& row : kModels) list.push_back(row.Model);
    return list;
  }();
  return names;
}

const std::vector<std::string>& TrayManagers() {
  static const std::vector<std::string> managers = [] {
    std::vector<std::string> list;
    for (const ModelRow& row : kModels) {
      // Comparing with the last entry alone is enough because the rows of one Manager stand
      // together in kModels; a row placed out of its group would list its Manager twice.
      if (list.empty() || list.back() != row.Manager) list.push_back(row.Manager);
    }
    return list;
  }();
  return managers;
}

std::vector<std::string> TrayModelNames(std::string_view manager) {
  std::vector<std::string> list;
  for (const ModelRow& row : kModels) {
    if (manager == row.Manager) list.push_back(row.Model);
  }
  return list;
}

bool PlayerMatchesModel(std::string_view name, std::string_view model) {
  // Every text contains the empty one, so without this test an empty model would match any player.
  if (model.empty()) return false;
  // Decided by exclusion: any name without kClassicDiskModel passes, even one that does not
  // contain "SB". The caller has to know already that the player is a classic one.
  if (model == kClassicSeriesModel) return name.find(kClassicDiskModel) == std::string_view::npos;
  return name.find(model) != std::string_view::npos;
}

std::optional<ModelIcon> IconNamedIn(std::string_view name) {
  for (const std::string& manager : TrayManagers()) {
    for (const std::string& model : TrayModelNames(manager)) {
      // Plain containment is used instead of PlayerMatchesModel, whose rule for "SB" would claim
      // names that belong to no icon. Should a name hold words of two trays, the Manager listed
      // first wins.
      if (name.find(model) != std::string_view::npos) return ModelIcon{manager, model};
    }
  }
  return std::nullopt;
}

std::string OtherManagerText(std::string_view name, const std::string& title, const std::string& program) {
  std::string text = "No icon of " + title + " (" + program + ") connects it";
  const std::optional<ModelIcon> icon = IconNamedIn(name);
  // Without the second test the text could send the person back to the program they are already
  // in. Coming from ConnectingIconText that case does not arise, as the program's own model would
  // have matched there.
  if (icon && icon->Manager != program)
    return text + "; " + icon->Manager + " serves it: start " + icon->Manager + " and connect it from its " +
           icon->Model + " icon.";
  return text + ", nor does another Manager's.";
}

std::string ConnectingIconText(std::string_view name, const std::string& title, const std::string& program) {
  // An unknown program has no models, so the loop is skipped and OtherManagerText answers.
  for (const std::string& model : TrayModelNames(program)) {
    if (PlayerMatchesModel(name, model)) return "Make sure you are using the correct systray icon to connect.";
  }
  return OtherManagerText(name, title, program);
}
