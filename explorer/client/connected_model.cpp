/*
 * Finds out which player model a tray Manager serves by connecting a short-lived
 * KernelDeviceClient and matching the reported name against candidate models. AskServedPlayer does
 * the asking, AskConnectedModel narrows its answer to an open player, and ServedModelLibrary
 * repeats that for several Managers. The client finds the Manager's window through theEdition, so
 * the edition must be set before asking.
 */
#include "explorer/client/connected_model.h"

#include <exception>

#include "compat/win/window_system.h"
#include "core/util/edition.h"
#include "core/util/library_class_ids.h"
#include "explorer/client/kernel_device_client.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "explorer/client/library_connection.h"

// Candidates are tried in order and the first match wins, so the order of `models` matters. On an
// ordinary failure the fields filled so far are returned.
ServedPlayer AskServedPlayer(int32_t family, const KernelId& driver, const std::vector<std::string>& models) {
  ServedPlayer served;
  try {
    KernelDeviceClient client;
    if (client.Connect(family, driver, KernelId(), compat::kNoWindow) == 0) return served;
    // The player's own MatchesModelName is no request: the same test on its model name. A player the
    // Manager closed still tells the name it answered with.
    served.open = client.IsOpen() != 0;
    served.name = client.GetModelName();
    for (const std::string& model : models) {
      if (PlayerMatchesModel(served.name, model)) {
        served.model = model;
        break;
      }
    }
  } catch (const ManagerSilentException&) {
    throw;
  } catch (const std::exception&) {
    // No Manager or player to ask: no model is connected.
  }
  return served;
}

std::optional<std::string> AskConnectedModel(int32_t family, const KernelId& driver, const std::vector<std::string>& models) {
  const ServedPlayer served = AskServedPlayer(family, driver, models);
  return served.open ? served.model : std::nullopt;
}

std::optional<std::string> ServedModelLibrary(const std::vector<std::string>& managers, std::string& model) {
  for (const std::string& manager : managers) {
    const std::vector<std::string> models = TrayModelNames(manager);
    if (models.empty()) continue;
    // Relies on the tray's last model having a library; the result is dereferenced unchecked.
    const std::string asking = *LibraryForModel(models.back());
    const std::optional<LibraryConnection> connection = DeviceLibraryConnection(asking, 1);
    if (!connection) continue;
    // Must come before the question, since Connect looks for the window class of theEdition. The
    // edition stays changed afterwards, even when no Manager serves a player.
    theEdition.InitFromPath(asking);
    if (const std::optional<std::string> served =
            AskConnectedModel(connection->Family, KernelId(connection->DriverWord), models)) {
      model = *served;
      return *LibraryForModel(*served);
    }
  }
  return std::nullopt;
}

std::optional<RunningManager> OtherRunningManager(const std::string& program) {
  try {
    for (const std::string& manager : TrayManagers()) {
      if (manager == program) continue;
      // A local identity supplies the window class, so theEdition is left untouched.
      EditionIdentity edition;
      edition.InitFromPath(manager);
      if (compat::TheWindowSystem().FindWindow(edition.WindowClassName) != compat::kNoWindow) {
        return RunningManager{manager, TrayModelNames(manager)};
      }
    }
  } catch (const std::exception&) {
    // No window registry to look in: none runs.
  }
  return std::nullopt;
}

std::string ModelChoice(const std::vector<std::string>& models) {
  std::string text;
  for (std::size_t i = 0; i < models.size(); ++i) {
    // With three models, the second gets ", " and the third, where i + 1 equals the size, gets "
    // or "; an empty list gives an empty text.
    if (i > 0) text += i + 1 == models.size() ? " or " : ", ";
    text += models[i];
  }
  return text;
}
