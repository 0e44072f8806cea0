/*
 * Keeps the entry points of interface modules in two maps keyed by full symbol name, both guarded
 * by one mutex. Registration and removal take the bare interface name and build the symbols from
 * it, while the lookups expect the finished symbol. A lookup returns a copy of the function
 * pointer, so the lock is not held beyond it.
 */
#include "rplatform/modules.h"

#include <map>
#include <mutex>

namespace oru {
namespace {

struct EntryPoints {
  std::mutex lock;
  std::map<std::string, ModuleGenesis> genesis;
  std::map<std::string, ModuleArmageddon> armageddon;
};

// Created on first use and never deleted, so it also works during static construction and exit.
EntryPoints& Table() {
  static EntryPoints* table = new EntryPoints;
  return *table;
}

}  // namespace

void RegisterInterfaceModule(const std::string& name, ModuleGenesis genesis, ModuleArmageddon armageddon) {
  EntryPoints& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  t.genesis["RTV_" + name + "_Module_Genesis"] = genesis;
  if (armageddon) {
    t.armageddon["RTV_" + name + "_Module_Armageddon"] = armageddon;
  } else {
    // Otherwise a new registration without Armageddon would keep the earlier one's.
    t.armageddon.erase("RTV_" + name + "_Module_Armageddon");
  }
}

void UnregisterInterfaceModule(const std::string& name) {
  EntryPoints& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  t.genesis.erase("RTV_" + name + "_Module_Genesis");
  t.armageddon.erase("RTV_" + name + "_Module_Armageddon");
}

ModuleGenesis FindGenesis(const std::string& symbol) {
  EntryPoints& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.genesis.find(symbol);
  return it == t.genesis.end() ? nullptr : it->second;
}

ModuleArmageddon FindArmageddon(const std::string& symbol) {
  EntryPoints& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.armageddon.find(symbol);
  return it == t.armageddon.end() ? nullptr : it->second;
}

}  // namespace oru
