// What the namespace tests share: an edition with its settings key in a private settings store, scripted
// message boxes, and item ids made the way the enumerator makes them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "compat/isolation.h"
#include "compat/settings/settings_store.h"
#include "compat/shell/item_id_list.h"
#include "compat/ui/ui_services.h"
#include "core/device/recording_device.h"
#include "core/util/edition.h"
#include "explorer/session/namespace_device.h"
#include "explorer/shell/namespace/enum_id_list.h"

namespace shell_test {

// A recording device without a track database.
class NoDatabaseDevice : public RecordingDevice {
 public:
  int32_t HasTrackDatabase() override {
    RecordingDevice::HasTrackDatabase();
    return 0;
  }
};

class NamespaceTest : public ::testing::Test {
 protected:
  NamespaceTest() {
    theEdition.InitFromPath("/usr/lib/ferrow/pemmetcb.so");
    settings_->CreateKey(theEdition.RegistryRoot);
  }

  // A one-item list as the enumerator hands it out (the caller owns it).
  compat::OwnedItemIdList Item(ItemKind kind, const KernelId& id, int32_t ordinal = 0, std::string_view name = {},
                               int32_t number = 0, std::string_view detail = {}, const _AUDIODATA* track = nullptr) {
    CEnumIDList* list = new CEnumIDList(compat::kShcontfFolders | compat::kShcontfNonFolders);
    list->AddItem(kind, id, ordinal, name, number, detail, track);
    compat::ItemIdList* item = nullptr;
    EXPECT_EQ(list->Next(1, &item, nullptr), compat::kSOk);
    list->Release();
    return compat::OwnedItemIdList(item);
  }

  // An item read through CPidlLast; the list lives as long as the object.
  struct Made {
    compat::OwnedItemIdList list;
    CPidlLast item;
    const CPidlLast* operator->() const { return &item; }
  };
  Made Make(ItemKind kind, const KernelId& id, int32_t ordinal = 0, std::string_view name = {}, int32_t number = 0,
            std::string_view detail = {}, const _AUDIODATA* track = nullptr) {
    Made made{Item(kind, id, ordinal, name, number, detail, track), {}};
    made.item = CPidlLast(made.list.Get());
    return made;
  }

  compat_test::ScopedPrefix prefix_{"ns"};
  std::shared_ptr<compat::FileSettingsStore> settings_ =
      std::make_shared<compat::FileSettingsStore>(compat::RuntimeDir() / "settings");
  compat::ScopedSettingsStore scoped_settings_{settings_};
  std::shared_ptr<compat::ScriptedUiServices> ui_ = std::make_shared<compat::ScriptedUiServices>();
  compat::ScopedUiServices scoped_ui_{ui_};
  RecordingDevice device_;
  ScopedNamespaceDevice scoped_device_{device_};
};

}  // namespace shell_test
