// The three texts of the error box, byte for byte, and how the code is printed.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <new>

#include "compat/ui/ui_services.h"
#include "core/util/edition.h"
#include "explorer/client/kernel_device_client_exception.h"

namespace {

// The edition has to be set before a text is built, since the expected strings carry its product
// names. The scripted UI services stand in while scoped_ lives, so a box shown by a test is
// recorded for MessageBoxes(). scoped_ is initialised from ui_, which therefore has to be declared
// first.
class KernelErrorBox : public ::testing::Test {
 protected:
  KernelErrorBox() { theEdition.InitFromPath("/opt/pemmetcb.so"); }
  std::shared_ptr<compat::ScriptedUiServices> ui_ = std::make_shared<compat::ScriptedUiServices>();
  compat::ScopedUiServices scoped_{ui_};
};

TEST_F(KernelErrorBox, TextsByKindOfException) {
  struct Row {
    const char* what;
    std::function<std::string()> text;
    std::string expected;
  };
  // Each row fixes two choices: whether a Code line appears, and which advice, if any, follows the
  // detail. The code is printed in hexadecimal without padding, so 4040 becomes 0xFC8 (15 * 256 +
  // 200). For std::bad_alloc there is no code or source, and what() alone fills the Detail line.
  const std::vector<Row> rows = {
      {"connection failure: no code of its own, none shown",
       [] {
         return KernelErrorText("Could not access playlist items.",
                                KernelDeviceClientException(0, "Device Connection", "Pemmet Manager is not running."));
       },
       "Could not access playlist items.\n\nSource: Device Connection\nDetail: Pemmet Manager is not "
       "running.\n\nYou may need to terminate and restart Pemmet Manager (pemdok)."},
      {"time-out of 4040",
       [] { return KernelErrorText("S.", KernelDeviceClientException(4040, "Device Timeout", "late")); },
       "S.\n\nCode: 0xFC8\nSource: Device Timeout\nDetail: late\n\nYou may need to terminate and restart Pemmet "
       "Manager (pemdok)."},
      {"E_UNEXPECTED",
       [] {
         // The value does not fit a signed 32-bit integer, so the exception carries it as a
         // negative number; the text has to show the same 32 bits as unsigned, without a minus
         // sign.
         return KernelErrorText("S.", KernelDeviceClientException(static_cast<int32_t>(0x8000FFFFu), "Dev", "odd"));
       },
       "S.\n\nCode: 0x8000FFFF\nSource: Dev\nDetail: odd\n\nIf this problem persists, try switching driver "
       "modes.\nSelect 'Pemmet Manager Options' from the systray\nicon to access this option.  See our Known Issues "
       "page for more details."},
      {"other exception", [] { return KernelErrorText("S.", std::bad_alloc()); },
       "S.\n\nDetail: std::bad_alloc\n\nYou may need to terminate and restart Pemmet Manager (pemdok)."},
      {"the Manager's busy reply: no restart helps",
       [] {
         // With this code the text ends right after the detail, without a trailing blank line.
         return KernelErrorText("S.", KernelDeviceClientException(static_cast<int32_t>(0x800700AAu), "Manager",
                                                                  "Read the list again."));
       },
       "S.\n\nCode: 0x800700AA\nSource: Manager\nDetail: Read the list again."},
      {"what the player cannot do: no restart helps",
       [] {
         return KernelErrorText("S.", KernelDeviceClientException(static_cast<int32_t>(0x80004001u), "Oru",
                                                                  "The player keeps no tags."));
       },
       "S.\n\nCode: 0x80004001\nSource: Oru\nDetail: The player keeps no tags."},
      {"lower-case digits never", [] { return KernelErrorText("S.", KernelDeviceClientException(0xABC, "a", "b")); },
       "S.\n\nCode: 0xABC\nSource: a\nDetail: b\n\nYou may need to terminate and restart Pemmet Manager (pemdok)."},
  };
  for (const Row& row : rows) EXPECT_EQ(row.text(), row.expected) << row.what;
}

TEST_F(KernelErrorBox, LongMessagesAreCutAndTheBoxIsShownWithTheInformationIcon) {
  const std::runtime_error long_error(std::string(300, 'x'));
  // The newline right after the 255th x proves the cut: with a 256th character kept, the search
  // would fail.
  EXPECT_NE(KernelErrorText("S.", long_error).find("Detail: " + std::string(255, 'x') + "\n"), std::string::npos);
  ShowKernelError("S.", KernelDeviceClientException(0, "Device Connection", "gone"));
  const auto boxes = ui_->MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Pemmet Explorer");
  EXPECT_EQ(boxes[0].flags, compat::kMbIconInformation);
  // rfind with position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(boxes[0].text.rfind("S.\n\nSource: Device Connection\n", 0), 0u);
}

}  // namespace
