// The table of parser classes by name, with the built-in parser under "DavudIzozuz.Parser".
#include <map>
#include <mutex>

#include "sqlparser/parser.h"

namespace sqlparser {
namespace {

struct Registry {
  std::mutex lock;
  // The transparent comparison std::less<> lets find take a string_view without building a string.
  std::map<std::string, ParserCreator, std::less<>> creators{
      {std::string(kParserClassName), [] { return MakeBuiltInParser(); }}};
};

Registry& TheRegistry() {
  // Built on first use, so registration also works during static initialisation.
  static Registry registry;
  return registry;
}

}  // namespace

std::unique_ptr<IParser> CreateParser(std::string_view class_name) {
  ParserCreator creator;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.creators.find(class_name);
    if (it == r.creators.end()) return nullptr;
    creator = it->second;
  }
  // Runs on a copy after the lock is released, so a creator may itself use the registry without
  // deadlocking on the non-recursive mutex.
  return creator();
}

ParserCreator RegisterParserClass(std::string_view class_name, ParserCreator creator) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  ParserCreator previous;
  auto it = r.creators.find(class_name);
  if (it != r.creators.end()) {
    previous = std::move(it->second);
    r.creators.erase(it);
  }
  // emplace does not overwrite an existing key, hence the erase above.
  if (creator) r.creators.emplace(std::string(class_name), std::move(creator));
  return previous;
}

}  // namespace sqlparser
