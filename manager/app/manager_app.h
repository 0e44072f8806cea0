// The Manager program's start-up: the installation test, the "-s" skin option, one Manager per
// edition and user, the hidden window, the working folders, and the message loop until the window
// closes. SIGTERM and SIGINT close the Manager in order without the confirmation question; Ctrl-C
// (SIGINT) while a question waits on the terminal answers that question (No or Cancel) instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "manager/app/manager_window.h"

// Runs the Manager; returns the process exit code: 0 after an orderly close, after registering a
// skin, or when another Manager of the edition runs already; 1 when the installation setting is
// missing, a skin could not be registered, or start-up failed. `create_driver` makes the device
// driver when device support is installed (the program's build decides which driver it carries);
// `profile` is the build's (its driver factory is replaced by `create_driver`); `environment_help` holds
// the --help lines of the environment variables the program's build reads besides the Manager's own.
int ManagerMain(int argc, char** argv, const ManagerDriverFactory& create_driver,
                const ManagerProfile& profile = BuildManagerProfile(), const std::string& environment_help = "");

// The logical name of the edition's single-instance lock ("KDPMGR" + edition code).
std::string ManagerLockName();

// Brings a running Manager of the edition forward and returns 0 when one runs; otherwise registers
// the window class and returns non-zero on success.
int ActivatePreviousInstance(const std::string& class_name);
int RegisterManagerWindowClass(const std::string& class_name);

// Copies a skin archive into the skins folder of the data folder (created when missing) and tells
// the user; true when the skin was registered.
bool RegisterSkinFile(const std::string& path);
