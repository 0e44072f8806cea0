/*
 * Plays a contacts source from a shared ContactScript: the factory leads to an application, a name
 * space, a folder, its items and then one item. Each step that makes the next object logs its call
 * first and then returns null if the script rules it out, so failed attempts are logged too. Flags
 * are read at call time, so a test may change them between calls.
 */
#include "testsupport/scripted_contact_source.h"

#include <utility>

namespace {

using Script = std::shared_ptr<ContactScript>;

class Item : public ContactSourceItem {
 public:
  Item(Script script, const ScriptedContactItem& item) : script_(std::move(script)), item_(item) {}
  bool IsContact() override { return item_.contact; }
  std::optional<std::string> Property(vcard::Property property) override {
    // An unreadable property gives nullopt, while one merely missing from the values gives an
    // empty string; neither read is logged.
    if (item_.unreadable == property) return std::nullopt;
    const auto found = item_.values.find(property);
    return found == item_.values.end() ? std::string() : found->second;
  }

 private:
  Script script_;
  // Refers into the script's contents: script_ keeps the vector alive, but growing or clearing it
  // while an Item exists leaves this dangling.
  const ScriptedContactItem& item_;
};

class Items : public ContactSourceItems {
 public:
  explicit Items(Script script) : script_(std::move(script)) {}
  int32_t Count() override {
    script_->calls.push_back("Count");
    return static_cast<int32_t>(script_->contents.size());
  }
  std::unique_ptr<ContactSourceItem> Item(int32_t index) override {
    script_->calls.push_back("Item " + std::to_string(index));
    // Indexes count from 1: with two entries, 1 and 2 are valid, while 0 and 3 give null.
    if (index < 1 || index > static_cast<int32_t>(script_->contents.size())) return nullptr;
    const ScriptedContactItem& item = script_->contents[static_cast<std::size_t>(index - 1)];
    if (item.fetchFails) return nullptr;
    // The :: is needed because inside this class plain Item names the method, not the class above.
    return std::make_unique<::Item>(script_, item);
  }

 private:
  Script script_;
};

class Folder : public ContactSourceFolder {
 public:
  explicit Folder(Script script) : script_(std::move(script)) {}
  std::string Name() override { return script_->folderName; }
  std::unique_ptr<ContactSourceItems> Items() override {
    script_->calls.push_back("Items");
    if (!script_->items) return nullptr;
    return std::make_unique<::Items>(script_);
  }

 private:
  Script script_;
};

class NameSpace : public ContactSourceNameSpace {
 public:
  explicit NameSpace(Script script) : script_(std::move(script)) {}
  // Only logged: PickFolder and GetDefaultFolder answer the same with or without a logon.
  void Logon() override { script_->calls.push_back("Logon"); }
  void Logoff() override { script_->calls.push_back("Logoff"); }
  std::unique_ptr<ContactSourceFolder> PickFolder() override {
    script_->calls.push_back("PickFolder");
    if (!script_->pickerAnswers) return nullptr;
    return std::make_unique<Folder>(script_);
  }
  std::unique_ptr<ContactSourceFolder> GetDefaultFolder(int32_t kind) override {
    script_->calls.push_back("GetDefaultFolder " + std::to_string(kind));
    if (!script_->folder) return nullptr;
    return std::make_unique<Folder>(script_);
  }

 private:
  Script script_;
};

class Application : public ContactSourceApplication {
 public:
  explicit Application(Script script) : script_(std::move(script)) {}
  std::unique_ptr<ContactSourceNameSpace> GetNamespace(const std::string& type) override {
    script_->calls.push_back("GetNamespace " + type);
    if (!script_->nameSpace) return nullptr;
    return std::make_unique<NameSpace>(script_);
  }

 private:
  Script script_;
};

}  // namespace

ContactSourceFactory ScriptedContactSourceFactory(std::shared_ptr<ContactScript> script) {
  // The captured shared_ptr makes every application from this factory log into the same script.
  return [script]() -> std::unique_ptr<ContactSourceApplication> {
    script->calls.push_back("Create");
    if (!script->reachable) return nullptr;
    return std::make_unique<Application>(script);
  };
}
