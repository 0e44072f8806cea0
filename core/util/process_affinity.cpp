/*
 * Turns a 32-bit processor mask, passed in or read from the settings, into a CPU set and applies
 * it to the calling thread, then to each thread listed under /proc/self/task.
 */
#include "core/util/process_affinity.h"

#include <sched.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/util/settings.h"

void ApplyProcessAffinity(uint32_t mask) {
  if (mask == 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  // Mask 5 (binary 101) selects processors 0 and 2; processors from 32 up cannot be named.
  for (int cpu = 0; cpu < 32; ++cpu) {
    if ((mask & (1u << cpu)) != 0) CPU_SET(cpu, &set);
  }
  // sched_setaffinity pins one thread: each thread the process has now, the calling one first.
  ::sched_setaffinity(0, sizeof set, &set);
  std::error_code error;
  for (std::filesystem::directory_iterator task("/proc/self/task", error), end; !error && task != end;
       task.increment(error)) {
    const std::string name = task->path().filename().string();
    char* rest = nullptr;
    const long tid = std::strtol(name.c_str(), &rest, 10);
    // Id 0 is skipped because sched_setaffinity would take it as the calling thread.
    if (rest == name.c_str() || *rest != '\0' || tid <= 0) continue;
    ::sched_setaffinity(static_cast<pid_t>(tid), sizeof set, &set);
  }
}

void ApplyAffinitySetting() {
  uint32_t mask = 0;
  ReadRegistryDword("Zev_SMPAffinity", mask);
  ApplyProcessAffinity(mask);
}
