/*
 * Serves a vCard file through the mail program's object model. CreateVCardContactSource parses the
 * file before it builds anything, and the resulting folder passes by move from application to name
 * space to caller. The folder and its items share one constant vector of cards, and an item refers
 * to a card inside it. CreateContactSource takes a replacement factory if one is set, else this
 * source.
 */
#include "explorer/integrations/contact_source.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "compat/ui/ui_services.h"
#include "core/util/message_box.h"
#include "core/util/settings.h"

namespace {

// Borrows its card from the shared vector, so an item must not be used once the last folder or
// items object holding that vector is gone.
class CardItem : public ContactSourceItem {
 public:
  explicit CardItem(const vcard::Card& card) : card_(card) {}
  bool IsContact() override { return card_.contact; }
  std::optional<std::string> Property(vcard::Property property) override {
    // A broken card gives std::nullopt for every property, even those parsed before the bad line;
    // a property that is merely absent comes back as empty text.
    if (card_.broken || property < 0 || property >= vcard::kPropertyCount) return std::nullopt;
    return card_.values[property];
  }

 private:
  const vcard::Card& card_;
};

class CardItems : public ContactSourceItems {
 public:
  explicit CardItems(std::shared_ptr<const std::vector<vcard::Card>> cards) : cards_(std::move(cards)) {}
  int32_t Count() override { return static_cast<int32_t>(cards_->size()); }
  std::unique_ptr<ContactSourceItem> Item(int32_t index) override {
    // Index 1 gives cards_[0]; index 0 and Count() + 1 give null.
    if (index < 1 || index > Count()) return nullptr;
    return std::make_unique<CardItem>((*cards_)[static_cast<std::size_t>(index - 1)]);
  }

 private:
  std::shared_ptr<const std::vector<vcard::Card>> cards_;
};

class CardFolder : public ContactSourceFolder {
 public:
  CardFolder(std::string name, std::shared_ptr<const std::vector<vcard::Card>> cards)
      : name_(std::move(name)), cards_(std::move(cards)) {}
  std::string Name() override { return name_; }
  std::unique_ptr<ContactSourceItems> Items() override { return std::make_unique<CardItems>(cards_); }

 private:
  std::string name_;
  std::shared_ptr<const std::vector<vcard::Card>> cards_;
};

std::unique_ptr<ContactSourceFolder> OpenFile(const std::string& path) {
  vcard::ParseResult parsed = vcard::ParseFile(path);
  if (!parsed.ok) return nullptr;
  return std::make_unique<CardFolder>(std::filesystem::path(path).filename().string(),
                                      std::make_shared<const std::vector<vcard::Card>>(std::move(parsed.cards)));
}

class CardNameSpace : public ContactSourceNameSpace {
 public:
  explicit CardNameSpace(std::unique_ptr<ContactSourceFolder> folder) : default_(std::move(folder)) {}
  void Logon() override {}
  void Logoff() override {}
  std::unique_ptr<ContactSourceFolder> PickFolder() override {
    const std::optional<std::string> file = compat::CurrentUiServices()->PickFile(
        false, "Select Contacts File", "vCard files (*.vcf)|*.vcf|All files (*.*)|*.*||", "", GetMessageOwnerWnd());
    // A cancelled picker and a file that cannot be parsed both end as null, so the caller cannot
    // tell them apart.
    if (!file) return nullptr;
    return OpenFile(*file);
  }
  std::unique_ptr<ContactSourceFolder> GetDefaultFolder(int32_t kind) override {
    if (kind != 10 || !default_) return nullptr;
    // The folder is given away: a second request finds default_ empty and returns null.
    return std::move(default_);
  }

 private:
  std::unique_ptr<ContactSourceFolder> default_;
};

class CardApplication : public ContactSourceApplication {
 public:
  explicit CardApplication(std::unique_ptr<ContactSourceFolder> folder) : folder_(std::move(folder)) {}
  std::unique_ptr<ContactSourceNameSpace> GetNamespace(const std::string& type) override {
    if (type != "MAPI") return nullptr;
    return std::make_unique<CardNameSpace>(std::move(folder_));
  }

 private:
  std::unique_ptr<ContactSourceFolder> folder_;
};

// The function-local static is constructed on first use, so calls made during another file's
// static initialisation find it ready.
ContactSourceFactory& Factory() {
  static ContactSourceFactory factory;
  return factory;
}

}  // namespace

std::unique_ptr<ContactSourceApplication> CreateVCardContactSource() {
  std::string path;
  if (ReadRegistryString(kContactsFileValue, path) == 0 || path.empty()) return nullptr;
  std::unique_ptr<ContactSourceFolder> folder = OpenFile(path);
  if (!folder) return nullptr;
  return std::make_unique<CardApplication>(std::move(folder));
}

void SetContactSourceFactory(ContactSourceFactory factory) { Factory() = std::move(factory); }

std::unique_ptr<ContactSourceApplication> CreateContactSource() {
  return Factory() ? Factory()() : CreateVCardContactSource();
}
