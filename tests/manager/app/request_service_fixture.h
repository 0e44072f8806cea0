// The Manager's request service in this process, on real shared memory and semaphores under a name prefix of
// its own, serving a device in memory whose requests a test counts and hooks.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/util/edition.h"
#include "manager/app/request_service.h"
#include "testsupport/memory_device.h"
#include "tests/compat/isolation.h"

namespace request_service_test {

// The device in memory, counting the requests it serves; `before` runs ahead of each.
class HookDevice : public MemoryDevice {
 public:
  std::function<void(KernelRequest&)> before;
  int dispatched = 0;
  void DispatchRequest(KernelRequest* request) override {
    ++dispatched;
    if (before) before(*request);
    MemoryDevice::DispatchRequest(request);
  }
};

class ServiceFixture : public ::testing::Test {
 protected:
  // Makes the channel objects under a new name prefix starting with `tag`, and the service of family 9 on
  // the device loaded with `fixture`. `flush`: the service writes the mapping through after each reply, as
  // the Manager does (a record read only in this process needs none).
  void StartService(const char* tag, bool flush, const std::string& fixture) {
    setenv("FERROW_NAME_PREFIX", compat_test::UniquePrefix(tag).c_str(), 1);
    edition_.InitFromModulePath("pemdok");
    objects_ = RequestChannelObjects::Create(edition_, [](const std::string& text) { FAIL() << text; });
    record_ = objects_.Record();
    ASSERT_NE(record_, nullptr);
    std::function<void()> write_through;
    if (flush) write_through = [this] { objects_.Mapping.Flush(); };
    service_ = std::make_unique<RequestService>(record_, &objects_.Taken, &objects_.Complete, &objects_.Extended,
                                                write_through, "Pemmet Manager");
    device_.LoadJson(fixture);
    service_->SetFamilyCode(9);
    service_->SetDevice(&device_);
  }
  void TearDown() override { objects_.Unlink([](const std::string& text) { ADD_FAILURE() << text; }); }

  EditionIdentity edition_;
  RequestChannelObjects objects_;
  KernelRequest* record_ = nullptr;
  HookDevice device_;
  std::unique_ptr<RequestService> service_;
};

}  // namespace request_service_test
