// A contacts source that follows a script: what can be reached, what the picker answers, and the
// folder's items (contacts, other items, items that cannot be fetched, properties that cannot be read).
// It records the calls it gets, in order.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "explorer/integrations/contact_source.h"

struct ScriptedContactItem {
  bool contact = true;
  bool fetchFails = false;                     // Item(index) gives null
  std::optional<vcard::Property> unreadable;  // this property cannot be read
  std::map<vcard::Property, std::string> values;
};

struct ContactScript {
  bool reachable = true;       // the application can be created
  bool nameSpace = true;       // GetNamespace gives a name space
  bool folder = true;          // the default folder exists
  bool pickerAnswers = true;   // false: the picker is cancelled
  bool items = true;           // the folder's items can be read
  std::string folderName = "Contacts";
  std::vector<ScriptedContactItem> contents;
  std::vector<std::string> calls;
};

// A factory for SetContactSourceFactory over a script the caller keeps.
ContactSourceFactory ScriptedContactSourceFactory(std::shared_ptr<ContactScript> script);
