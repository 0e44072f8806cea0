// The least of a mail program's object model that the contact sync calls: an application, its name
// space with logon and logoff, a contacts folder (the default one or one the user picks), its items
// and each contact's properties. On Linux the source is a vCard file named by the setting
// kContactsFileValue; tests put a scripted source in its place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "explorer/integrations/vcard.h"

inline constexpr const char* kContactsFileValue = "ContactsVCardFile";

// One item of a folder. Contact() is false for anything that is not a contact (a distribution list);
// Property is std::nullopt when the property cannot be read.
class ContactSourceItem {
 public:
  virtual ~ContactSourceItem() = default;
  virtual bool IsContact() = 0;
  virtual std::optional<std::string> Property(vcard::Property property) = 0;
};

class ContactSourceItems {
 public:
  virtual ~ContactSourceItems() = default;
  virtual int32_t Count() = 0;
  // The item at `index` (1 to Count); null when it cannot be fetched.
  virtual std::unique_ptr<ContactSourceItem> Item(int32_t index) = 0;
};

class ContactSourceFolder {
 public:
  virtual ~ContactSourceFolder() = default;
  virtual std::string Name() = 0;
  virtual std::unique_ptr<ContactSourceItems> Items() = 0;  // null: cannot be read
};

class ContactSourceNameSpace {
 public:
  virtual ~ContactSourceNameSpace() = default;
  virtual void Logon() = 0;
  virtual void Logoff() = 0;
  // The folder the user picks; null when the picker is cancelled.
  virtual std::unique_ptr<ContactSourceFolder> PickFolder() = 0;
  // The default folder of a kind (10: contacts); null when there is none.
  virtual std::unique_ptr<ContactSourceFolder> GetDefaultFolder(int32_t kind) = 0;
};

class ContactSourceApplication {
 public:
  virtual ~ContactSourceApplication() = default;
  // The name space of a type ("MAPI"); null when it cannot be had.
  virtual std::unique_ptr<ContactSourceNameSpace> GetNamespace(const std::string& type) = 0;
};

// Creates and runs the source; null when it cannot be reached.
using ContactSourceFactory = std::function<std::unique_ptr<ContactSourceApplication>()>;

// The vCard source: the file named by the setting kContactsFileValue is the default folder, and the
// picker asks for a vCard file. Null when no file is set or the file cannot be read or parsed.
std::unique_ptr<ContactSourceApplication> CreateVCardContactSource();

// Replaces the factory (tests); an empty function restores the vCard source.
void SetContactSourceFactory(ContactSourceFactory factory);
std::unique_ptr<ContactSourceApplication> CreateContactSource();
