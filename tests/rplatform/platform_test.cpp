/*
 * Checks how the platform hands out interfaces, answers information and directory requests, and is
 * constructed and destroyed. Modules are registered by name with a pair of entry points, and the
 * platform calls one to create the interface and the other once the last reference is released or
 * the runtime shuts down. Spy entry points count those calls in globals, which each fixture run
 * resets. The last tests replace individual construction steps and hooks to observe their order
 * and what a failing step leaves behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rplatform/modules.h"
#include "rplatform/platform_pointer.h"
#include "rplatform/status.h"
#include "rplatform/thread_object.h"
#include "runtime_fixture.h"

namespace oru {
namespace {

// A module interface that counts its entry points' calls.
struct ModuleSpy {
  int genesis = 0;
  int armageddon = 0;
  // Handed to the platform through the out parameter of SpyGenesis; a value of 1 keeps the
  // interface loaded after its last release.
  uint8_t permanent = 0;
  bool decline = false;
};
// The entry points are plain functions with no context argument, so their counters have to be
// global.
ModuleSpy g_spy;
ModuleSpy g_proxy_spy;
uint32_t g_proxy_mode = 0;

class TestInterface : public IRInterface {};
class TestProxy : public IRProxy {
 public:
  // Reads the global on every call, so a test can change the answer between two acquisitions.
  uint32_t GetMode() override { return g_proxy_mode; }
};

// The call is counted even when the module declines and returns null.
IRInterface* SpyGenesis(IRPlatform*, uint8_t* permanent) {
  ++g_spy.genesis;
  *permanent = g_spy.permanent;
  return g_spy.decline ? nullptr : new TestInterface;
}
// Only counts. The interface stays allocated until TearDown, so tests may still use its pointer
// after the unload.
void SpyArmageddon() { ++g_spy.armageddon; }
std::vector<IRInterface*> g_proxies;
IRInterface* ProxyGenesis(IRPlatform*, uint8_t*) {
  ++g_proxy_spy.genesis;
  g_proxies.push_back(new TestProxy);
  return g_proxies.back();
}
void ProxyArmageddon() { ++g_proxy_spy.armageddon; }

class PlatformTest : public RuntimeTest {
 protected:
  void SetUp() override {
    g_spy = {};
    g_proxy_spy = {};
    g_proxy_mode = 0;
    RuntimeTest::SetUp();
  }
  // The runtime goes down first because it still calls entry points of loaded modules. Only then
  // are the modules unregistered and their objects deleted.
  void TearDown() override {
    RuntimeTest::TearDown();
    for (const std::string& name : registered_) UnregisterInterfaceModule(name);
    // Interfaces are the modules' business; the spies' objects are freed here.
    for (IRInterface* iface : made_) delete iface;
    for (IRInterface* iface : g_proxies) delete iface;
    g_proxies.clear();
  }
  void Register(const std::string& name) {
    RegisterInterfaceModule(name, SpyGenesis, SpyArmageddon);
    registered_.push_back(name);
  }
  void RegisterProxy(const std::string& name) {
    RegisterInterfaceModule(name + "_Proxy", ProxyGenesis, ProxyArmageddon);
    registered_.push_back(name + "_Proxy");
  }
  // Collects the spies' objects for deletion. The cast leaves out built-in interfaces, and the
  // search keeps a pointer that was acquired twice from being deleted twice.
  IRInterface* Acquire(const std::string& name) {
    IRInterface* iface = platform_->AcquireInterface(name.c_str());
    if (iface && dynamic_cast<TestInterface*>(iface)) {
      bool known = false;
      for (IRInterface* m : made_) known |= m == iface;
      if (!known) made_.push_back(iface);
    }
    return iface;
  }

  std::vector<std::string> registered_;
  std::vector<IRInterface*> made_;
};

TEST_F(PlatformTest, BuiltinInterfacesAreNotCounted) {
  IRInterface* time = Acquire("IRTime");
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(Acquire("IRTime"), time);
  // Three releases stand against two acquisitions, yet no assert is raised and the interface
  // remains available.
  for (int i = 0; i < 3; ++i) platform_->ReleaseInterface(time);
  EXPECT_EQ(Acquire("IRTime"), time);
  EXPECT_EQ(platform_->RegisteredInterfaceCount(), 0u);
  EXPECT_EQ(output_.Asserts(), 0);
  EXPECT_EQ(Acquire("IRPlatform"), platform_);
  for (const char* name : {"ISysLog", "IControlBits", "IRDebug", "IRBlockDevice"}) {
    EXPECT_NE(Acquire(name), nullptr) << name;
  }
  EXPECT_NE(Acquire("IRVirtualDisk"), nullptr);
  EXPECT_NE(Acquire("IRFileSystem"), nullptr);
  EXPECT_EQ(Acquire("irtime"), nullptr);  // names match exactly
  EXPECT_EQ(platform_->AcquireInterface(nullptr), nullptr);
  EXPECT_EQ(ReadPlatformPointer(), platform_);
}

TEST_F(PlatformTest, ModuleInterfacesAreCountedAndUnloadedAtTheLastRelease) {
  Register("Widget");
  IRInterface* widget = Acquire("Widget");
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(Acquire("Widget"), widget);
  EXPECT_EQ(g_spy.genesis, 1);
  EXPECT_EQ(platform_->AcquireAndQuery("Widget", 5), 0);  // acquires once more
  EXPECT_EQ(platform_->RegisteredInterfaceCount(), 1u);
  // Two calls of Acquire and one of AcquireAndQuery make three references. Two releases leave the
  // module loaded, and the third unloads it.
  for (int i = 0; i < 2; ++i) platform_->ReleaseInterface(widget);
  EXPECT_EQ(g_spy.armageddon, 0);
  platform_->ReleaseInterface(widget);
  EXPECT_EQ(g_spy.armageddon, 1);
  EXPECT_EQ(platform_->RegisteredInterfaceCount(), 0u);
  // Releasing more often than acquiring is a reported programming error.
  platform_->ReleaseInterface(widget);
  EXPECT_EQ(output_.Asserts(), 1);
  // An object the platform never handed out is reported in the same way as one release too many.
  TestInterface stranger;
  platform_->ReleaseInterface(&stranger);
  EXPECT_EQ(output_.Asserts(), 2);
  // Unknown names and declining modules leave no trace.
  EXPECT_EQ(Acquire("Nothing"), nullptr);
  g_spy.decline = true;
  EXPECT_EQ(Acquire("Widget"), nullptr);
  EXPECT_EQ(Acquire("Widget"), nullptr);
  // One call for the first load and one for each declined attempt: a refusal by the module is not
  // remembered.
  EXPECT_EQ(g_spy.genesis, 3);
  EXPECT_EQ(platform_->RegisteredInterfaceCount(), 0u);
}

TEST_F(PlatformTest, NamesAgreeingInTheirFirst47CharactersAreOneEntry) {
  // Both requested names have 48 characters and differ only in the last, which is cut off. Hence
  // one entry with two references.
  const std::string common(47, 'n');
  Register(common);  // entry points are looked up by the cut name
  IRInterface* a = Acquire(common + "A");
  IRInterface* b = Acquire(common + "B");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(g_spy.genesis, 1);
  platform_->ReleaseInterface(a);
  platform_->ReleaseInterface(b);
  EXPECT_EQ(g_spy.armageddon, 1);
}

TEST_F(PlatformTest, ProxyModes) {
  Register("Gadget");
  RegisterProxy("Gadget");
  // The proxy is asked before the module, so a refusal leaves the module's own count at zero.
  g_proxy_mode = IRProxy::kRefuse;
  EXPECT_EQ(Acquire("Gadget"), nullptr);
  EXPECT_EQ(g_spy.genesis, 0);
  // The proxy was acquired and released for the lookup.
  EXPECT_EQ(g_proxy_spy.genesis, 1);
  EXPECT_EQ(g_proxy_spy.armageddon, 1);

  g_proxy_mode = IRProxy::kLoad;
  IRInterface* gadget = Acquire("Gadget");
  EXPECT_NE(gadget, nullptr);
  EXPECT_EQ(g_spy.genesis, 1);
  platform_->ReleaseInterface(gadget);

  g_proxy_mode = IRProxy::kAbsent;
  EXPECT_EQ(Acquire("Gadget"), nullptr);
  // The mode would now permit loading, so a null result proves that the earlier answer was
  // recorded.
  g_proxy_mode = IRProxy::kLoad;
  // Recorded as absent: no module and no proxy is asked again, also after releases.
  EXPECT_EQ(Acquire("Gadget"), nullptr);
  platform_->ReleaseInterface(nullptr);
  EXPECT_EQ(Acquire("Gadget"), nullptr);
  EXPECT_EQ(g_spy.genesis, 1);
  // One proxy load each for the refusing, the loading and the first absent lookup; the later
  // attempts add none.
  EXPECT_EQ(g_proxy_spy.genesis, 3);
  // The remaining entry is the record of the absent name.
  EXPECT_EQ(platform_->RegisteredInterfaceCount(), 1u);
}

TEST_F(PlatformTest, ANameOf42CharactersOrMoreGetsNoProxyLookup) {
  // The suffix _Proxy has 6 characters: 41 and 6 make 47, the longest name that is kept whole,
  // while 42 and 6 make 48.
  const std::string fits(41, 'p');
  const std::string too_long(42, 'q');
  Register(fits);
  Register(too_long);
  RegisterProxy(fits);
  g_proxy_mode = IRProxy::kRefuse;
  EXPECT_EQ(Acquire(fits), nullptr);
  EXPECT_EQ(g_proxy_spy.genesis, 1);
  IRInterface* loaded = Acquire(too_long);
  EXPECT_NE(loaded, nullptr);
  EXPECT_EQ(g_proxy_spy.genesis, 1);
  platform_->ReleaseInterface(loaded);
}

TEST_F(PlatformTest, PermanentInterfacesStayUntilShutDown) {
  Register("Pinned");
  g_spy.permanent = 1;
  IRInterface* pinned = Acquire("Pinned");
  ASSERT_NE(pinned, nullptr);
  // A permanent interface is not counted down, so surplus releases raise no assert.
  for (int i = 0; i < 3; ++i) platform_->ReleaseInterface(pinned);
  EXPECT_EQ(output_.Asserts(), 0);
  EXPECT_EQ(g_spy.armageddon, 0);
  EXPECT_EQ(Acquire("Pinned"), pinned);
  DestroyRPlatform();
  EXPECT_EQ(g_spy.armageddon, 1);
  // TearDown expects a running platform, so a new one replaces the one destroyed above.
  platform_ = CreateRPlatform(ManualTickOptions());
}

TEST_F(PlatformTest, PlatformInformation) {
  char buffer[16];
  uint32_t length = 0;
  // Windows needs 7 characters and a terminator. A buffer of 7 is refused with the same code as an
  // unknown name.
  EXPECT_EQ(platform_->GetPlatformInfo("PlatformName", buffer, 7, &length), kRCoreUnknownInfo);
  EXPECT_EQ(platform_->GetPlatformInfo("PlatformName", buffer, 8, &length), 0);
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(std::string(buffer, 8), std::string("Windows\0", 8));
  EXPECT_EQ(platform_->GetPlatformInfo("Nope", buffer, 16, &length), kRCoreUnknownInfo);
  uint32_t value = 7;
  EXPECT_EQ(platform_->GetPlatformInfoDword("PlatformType", &value), 0);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(platform_->GetPlatformInfoValue("PlatformRev"), 1u);
  // The value form returns 0 for an entry that is text.
  EXPECT_EQ(platform_->GetPlatformInfoValue("PlatformName"), 0u);
  EXPECT_EQ(platform_->GetPlatformInfoString("PlatformType", buffer, 16), kRCoreInfoWrongLength);
  EXPECT_EQ(platform_->GetPlatformInfoString("PlatformName", buffer, 16), 0);
  EXPECT_STREQ(buffer, "Windows");
}

TEST_F(PlatformTest, DirectoriesAndSystemPaths) {
  DirectoryRecord record;
  // The fill pattern would show up in any checked field that GetDirectories failed to write.
  std::memset(&record, 0xAA, sizeof record);
  ASSERT_EQ(platform_->GetDirectories(&record), 0);
  EXPECT_STREQ(record.system_dir, "/name/system/sys1/");
  EXPECT_STREQ(record.modules_dir, "/name/system/sys1/Modules/");
  EXPECT_STREQ(record.storage_dir, "/name/storage/");
  EXPECT_STREQ(record.mpeg_dir, "/name/mpeg/");
  EXPECT_STREQ(record.user_dir, "/name/system/user/");
  EXPECT_STREQ(record.path, "");
  EXPECT_EQ(record.number_a, 999999u);
  EXPECT_EQ(record.number_b, 0u);
  EXPECT_EQ(platform_->SetDirectories(&record), kRCoreDirectoriesReadOnly);
  char path[32];
  // The system directory has 18 characters, so one more and the terminator need 20. With abc it is
  // 22.
  EXPECT_EQ(platform_->MakeSystemPath("a", path, 19), kRFsTooSmall);
  EXPECT_EQ(platform_->MakeSystemPath("a", path, 20), 0);
  EXPECT_STREQ(path, "/name/system/sys1/a");
  EXPECT_EQ(GetSystemPath("abc", path, 22), 0);
  platform_->DebugBreak();  // not traced: nothing happens
}

// A stand-in for the file-system interface a later step supplies.
class FakeFileSystem : public IRInterface {};

class WiredPlatformTest : public RuntimeTest {
 protected:
  RPlatformOptions Options() override {
    RPlatformOptions options = ManualTickOptions();
    for (ConstructionStep& step : options.steps) {
      // The step is replaced in place, found by its name, so the order of construction stays the
      // same.
      if (step.name == "IRFileSystem") {
        step.run = [](IRPlatformImpl& p) {
          p.SetBuiltin(Builtin::kFileSystem, new FakeFileSystem);
          return true;
        };
      }
    }
    // The hook leaves out the closing slash; the platform adds it, as the test sees in user_dir.
    options.discover_directories = [](IRPlatformImpl&, DirectoryRecord& record) {
      std::strcpy(record.user_dir, "/name/user");
    };
    // Records whether the file system is still registered at this moment, since unmounting needs
    // it. The lambda holds the fixture's address, so this runtime must be destroyed before the
    // fixture is.
    options.unmount_all = [this](IRPlatformImpl& p) {
      ++unmounts_;
      saw_file_system_ = p.GetBuiltin(Builtin::kFileSystem) != nullptr;
    };
    return options;
  }
  int unmounts_ = 0;
  bool saw_file_system_ = false;
};

TEST_F(WiredPlatformTest, FileSystemHooksRunAroundTheConstruction) {
  EXPECT_NE(Builtin<FakeFileSystem>("IRFileSystem"), nullptr);
  DirectoryRecord record;
  platform_->GetDirectories(&record);
  EXPECT_STREQ(record.user_dir, "/name/user/");
  DestroyRPlatform();
  EXPECT_EQ(unmounts_, 1);
  EXPECT_TRUE(saw_file_system_);
  // The replacement is built without the hooks, so TearDown does not run them again.
  platform_ = CreateRPlatform(ManualTickOptions());
}

// Uses no fixture because the test has to create and destroy the runtime itself.
TEST(PlatformConstruction, AFailingStepSkipsTheRestAndLeavesOnlyThePlatform) {
  OutputCapture output;
  RPlatformOptions options = ManualTickOptions();
  std::vector<std::string> ran;
  for (ConstructionStep& step : options.steps) {
    // The original function is copied first; otherwise the wrapper assigned below would have
    // nothing but itself to call.
    auto run = step.run;
    const std::string name = step.name;
    step.run = [&ran, run, name](IRPlatformImpl& p) {
      ran.push_back(name);
      // The chosen step reports failure without running. The list of names therefore ends with it.
      return name == "IControlBits" ? false : run(p);
    };
  }
  IRPlatformImpl* platform = CreateRPlatform(options);
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(ran, (std::vector<std::string>{"locks", "registry", "thread objects", "IRTime", "IRBlockDevice",
                                           "IRDebug", "IControlBits"}));
  EXPECT_EQ(platform->AcquireInterface("IRPlatform"), platform);
  // IRTime and the others whose steps had succeeded are unavailable too, not just those from the
  // failing step onward.
  for (const char* name : {"IRTime", "IRBlockDevice", "IRDebug", "IControlBits", "ISysLog", "IRFileSystem"}) {
    EXPECT_EQ(platform->AcquireInterface(name), nullptr) << name;
  }
  RegisterInterfaceModule("Late", SpyGenesis, nullptr);
  // Registered modules cannot be loaded either after a failed construction.
  EXPECT_EQ(platform->AcquireInterface("Late"), nullptr);
  UnregisterInterfaceModule("Late");
  EXPECT_EQ(platform->NewThread(), nullptr);
  // A second runtime is refused while this one exists.
  EXPECT_EQ(CreateRPlatform(options), nullptr);
  // The single assert belongs to the refused second runtime; the failed step raised none.
  EXPECT_EQ(output.Asserts(), 1);
  DestroyRPlatform();
  EXPECT_EQ(ReadPlatformPointer(), nullptr);
}

}  // namespace
}  // namespace oru
