// The Manager's option sheet in one process: the General, Oru Devices and About pages write exactly
// their settings and the SB folder's icon index, when a page is left and on OK, and nothing on Cancel.
#include "manager/app/option_pages.h"

#include "core/util/version.h"
#include "tests/manager/app/window_harness.h"

namespace window_test {
namespace {

const char* const kGeneralNames[] = {"Gen_DisableQuoDokCloseConfirm", "Gen_Tx_EnableContextMenu",
                                     "Gen_DisableManagerTimeout", "Gen_DisableSystrayProgress"};
const char* const kIconNames[] = {"SB_UseIcon_RS10", "SB_UseIcon_RS30S", "SB_UseIcon_R600", "SB_UseIcon_R800",
                                  "SB_UseIcon_NP60"};

class OptionPagesTest : public WindowFixture {
 protected:
  std::string IconValue() {
    return store_->Read("Software\\Classes\\CLSID\\{BBA7EB3F-97AB-4EBD-BCA2-C3C8DBED4460}\\DefaultIcon", "")
        .value.text;
  }
  // Runs the two pages in a sheet with `script`.
  int Run(const std::function<void(compat::PropertySheet&)>& script) {
    COptionGeneral general;
    COptionDevOru devices;
    compat::PropertySheet sheet("Pemmet Manager Options");
    sheet.AddPage(&general);
    sheet.AddPage(&devices);
    return sheet.DoModal(script);
  }
};

TEST_F(OptionPagesTest, FreshInstallationOkWritesTheDefaultsAndIcon17) {
  EXPECT_EQ(Run([](compat::PropertySheet& sheet) {
              compat::PropertyPage& general = *sheet.Page(0);
              for (int id : {1014, 1021, 1026}) EXPECT_EQ(general.IsChecked(id), 0) << id;
              EXPECT_FALSE(general.GetControl(1015)->visible);
              ASSERT_TRUE(sheet.SetActivePage(1));
              EXPECT_EQ(sheet.Page(1)->IsChecked(1018), 1);
              sheet.PressOK();
            }),
            compat::kIdOk);
  for (const char* name : kGeneralNames) {
    EXPECT_EQ(Dword(name), std::string(name) == "Gen_Tx_EnableContextMenu" ? 1u : 0u) << name;
  }
  EXPECT_EQ(Dword("SB_UseIcon_RS10"), 1u);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(Dword(kIconNames[i]), 0u) << kIconNames[i];
  EXPECT_EQ(Dword("Zev_AlwaysLib"), 0u);
  EXPECT_EQ(IconValue(), ",17");
}

TEST_F(OptionPagesTest, ChoosingAnIconWritesOneChoiceAndItsIndex) {
  // The icon file of the class's entry stays; only the index changes.
  store_->CreateKey("Software\\Classes\\CLSID\\{BBA7EB3F-97AB-4EBD-BCA2-C3C8DBED4460}\\DefaultIcon");
  store_->Write("Software\\Classes\\CLSID\\{BBA7EB3F-97AB-4EBD-BCA2-C3C8DBED4460}\\DefaultIcon", "",
                compat::SettingValue::MakeText("/opt/ferrow/icons.so,3"));
  Run([](compat::PropertySheet& sheet) {
    sheet.SetActivePage(1);
    sheet.Page(1)->Click(1020);  // "Roz 600"
    sheet.Page(1)->Click(1015);
    sheet.PressOK();
  });
  const std::vector<uint32_t> expected = {0, 0, 1, 0, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Dword(kIconNames[i]), expected[i]) << kIconNames[i];
  EXPECT_EQ(Dword("Zev_AlwaysLib"), 1u);
  EXPECT_EQ(IconValue(), "/opt/ferrow/icons.so,20");
}

TEST_F(OptionPagesTest, PagesSaveWhenLeftAndCancelWritesNothingMore) {
  SetDword("Gen_DisableManagerTimeout", 1);
  // Cancel right away: nothing is written.
  EXPECT_EQ(Run([](compat::PropertySheet& sheet) { sheet.PressCancel(); }), compat::kIdCancel);
  EXPECT_FALSE(Dword("Gen_DisableQuoDokCloseConfirm").has_value());
  EXPECT_FALSE(Dword("SB_UseIcon_RS10").has_value());

  // Leaving General writes its values; Cancel afterwards keeps them, and the unseen pages' stay away.
  Run([](compat::PropertySheet& sheet) {
    EXPECT_EQ(sheet.Page(0)->IsChecked(1021), 1);  // read from the settings
    sheet.Page(0)->Click(1014);
    sheet.SetActivePage(1);
    sheet.Page(1)->Click(1022);
    sheet.PressCancel();
  });
  EXPECT_EQ(Dword("Gen_DisableQuoDokCloseConfirm"), 1u);
  EXPECT_EQ(Dword("Gen_DisableManagerTimeout"), 1u);
  EXPECT_FALSE(Dword("SB_UseIcon_NP60").has_value());
  EXPECT_EQ(IconValue(), "");
}

TEST_F(OptionPagesTest, AboutShowsTitleAndVersion) {
  window_test::TestDriver driver("Dovev");
  CManagerOptionAbout about(driver.CreateDevice(KernelId(5), KernelId(0)));
  compat::PropertySheet sheet("Pemmet Manager Options");
  sheet.AddPage(&about);
  sheet.DoModal([&](compat::PropertySheet&) {
    EXPECT_EQ(about.GetItemText(1071), "Pemmet Manager " + GetOwnVersionString());
  });
  EXPECT_EQ(FormatModuleVersion({3, 2, 1, 2}, true), "3.2.1b");
}

}  // namespace
}  // namespace window_test
