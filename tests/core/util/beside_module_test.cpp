// Modules beside the code that loads them: loaded on the first call, their entry called once for all
// threads; a missing module or entry is null and named once on standard error.
#include "core/util/beside_module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// The entry of the test modules hands out the count of its calls.
using Calls = const std::atomic<int>*;

// The build puts the test modules beside this program.
std::filesystem::path Beside(const std::string& name) {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

bool Loaded(const std::string& name) {
  void* handle = ::dlopen(Beside(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) ::dlclose(handle);
  return handle != nullptr;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

TEST(BesideModuleTest, TheFirstCallLoadsTheModuleAndLaterCallsReuseWhatItsEntryHandsOut) {
  BesideModule<Calls> module("beside_double.so", "FerrowBesideDouble", "no double");
  EXPECT_FALSE(Loaded("beside_double.so"));

  testing::internal::CaptureStderr();
  std::vector<Calls> got(8);
  std::vector<std::thread> threads;
  for (Calls& value : got) threads.emplace_back([&module, &value] { value = module.Get(); });
  for (std::thread& thread : threads) thread.join();
  const Calls again = module.Get();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  ASSERT_NE(got[0], nullptr);
  EXPECT_TRUE(Loaded("beside_double.so"));
  for (Calls value : got) EXPECT_EQ(value, got[0]);
  EXPECT_EQ(again, got[0]);
  EXPECT_EQ(got[0]->load(), 1);  // the entry was called once
}

TEST(BesideModuleTest, AMissingModuleOrEntryIsNullAndNamedOnce) {
  struct Case {
    const char* module;
    const char* entry;
    std::string message;
  };
  // The second module is a copy of the first, so this case leaves the first unloaded when the cases
  // share a process.
  const Case cases[] = {
      {"no_such_module.so", "FerrowBesideDouble", "cannot load " + Beside("no_such_module.so").string() + ": "},
      {"beside_double_other.so", "FerrowNoSuchEntry",
       Beside("beside_double_other.so").string() + " has no FerrowNoSuchEntry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    BesideModule<Calls> module(c.module, c.entry, "no double");
    testing::internal::CaptureStderr();
    const Calls first = module.Get();
    const Calls second = module.Get();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(Count(err, c.message), 1u) << err;
    EXPECT_EQ(Count(err, "(no double)\n"), 1u) << err;
  }
}

}  // namespace
