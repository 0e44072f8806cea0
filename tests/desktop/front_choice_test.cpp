// Which front a program gets: "--console" on its command line, or no display, keeps the console.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "compat/ui/dialog.h"
#include "compat/ui/gtk/desktop_front.h"
#include "compat/ui/ui_services.h"

namespace {

TEST(FrontChoiceTest, ConsoleIsAskedForOnlyByItsOwnArgument) {
  struct Case {
    std::vector<const char*> args;
    bool console;
  };
  const std::vector<Case> cases = {
      {{"pemdok"}, false},
      {{"pemdok", "--console"}, true},
      {{"ferrowcbim", "a.mp3", "--console", "b.mp3"}, true},
      {{"ferrow-shell", "--console=no"}, false},
      {{"ferrow-shell", "-console"}, false},
      {{"--console"}, false},  // the program's own name is no argument
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compat::ConsoleRequested(static_cast<int>(c.args.size()), c.args.data()), c.console) << c.args.back();
  }
  EXPECT_FALSE(compat::ConsoleRequestedByProcess()) << "this test runs without --console";
}

// Sets an environment variable for the life of the object, or removes it (nullopt).
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(FrontChoiceTest, WithoutADisplayNothingChanges) {
  const ScopedVariable wayland("WAYLAND_DISPLAY", std::nullopt);
  const ScopedVariable x11("DISPLAY", std::string());
  const auto services = compat::CurrentUiServices();
  EXPECT_EQ(compat::StartDesktopFront({.application = "test", .tray = true, .title = {}}), nullptr);
  EXPECT_EQ(compat::CurrentModalFront(), nullptr);
  EXPECT_EQ(compat::CurrentUiServices(), services);
  // The desktop libraries are loaded only for a display.
  for (const char* library : {"libgtk-3.so.0", "libayatana-appindicator3.so.1", "libnotify.so.4"})
    EXPECT_EQ(::dlopen(library, RTLD_NOW | RTLD_NOLOAD), nullptr) << library;
}

}  // namespace
