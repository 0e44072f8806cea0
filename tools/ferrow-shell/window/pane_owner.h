// What a pane of the folder window asks of the window that holds it: the host, the folder shown, and
// the host's actions and the user's commands, which the window runs one at a time.
#pragma once

#include <functional>
#include <string>

#include "tools/ferrow-shell/window/folder_host.h"

namespace shell_window {

class PaneOwner {
 public:
  virtual FolderHost& Host() = 0;
  // The path of the folder shown.
  virtual const std::string& Path() const = 0;
  // Runs a host's action; the window is not read meanwhile (the action may wait in a dialog). The
  // commands asked meanwhile run when it ends.
  virtual void Act(const std::function<void()>& action) = 0;
  // Runs a user's command from the loop once no host action is under way.
  virtual void Command(std::function<void()> command) = 0;
  // Reads the shown folder's view again.
  virtual void Refresh() = 0;
  // Shows the folder, from the loop once the signal being handled has returned.
  virtual void BrowseLater(const std::string& path) = 0;

 protected:
  ~PaneOwner() = default;
};

}  // namespace shell_window
