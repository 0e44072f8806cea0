/*
 * Drains the waiting messages, then sleeps briefly so callers' loops don't spin.
 */
#include "core/util/message_pump.h"

#include <chrono>
#include <thread>

#include "compat/win/window_system.h"

void PumpMessages() {
  compat::TheWindowSystem().PumpMessages();
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
