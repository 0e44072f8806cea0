#include "testsupport/manager/fixture_driver.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "manager/app/request_service.h"
#include "manager/oru2/oru_driver.h"
#include "testsupport/memory_device.h"
#include "testsupport/oru/emulated_hardware.h"

namespace {

// The in-memory device with the fixture's injected failures and extended waits.
class FixtureDevice : public MemoryDevice {
 public:
  FixtureDevice(const std::map<int32_t, std::string>& failures, const std::map<int32_t, uint32_t>& waits)
      : failures_(failures), waits_(waits) {}

  void DispatchRequest(KernelRequest* request) override {
    const int32_t code = request->CommandCode;
    if (auto it = failures_.find(code); it != failures_.end()) throw std::runtime_error(it->second);
    if (auto it = waits_.find(code); it != waits_.end()) {
      RequestService::ExtendCurrentRequest(it->second);
      // The operation goes on for a while after the client was told to wait longer.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    MemoryDevice::DispatchRequest(request);
  }

 private:
  std::map<int32_t, std::string> failures_;
  std::map<int32_t, uint32_t> waits_;
};

int32_t Code(const std::string& text) {
  std::size_t used = 0;
  const int value = std::stoi(text, &used);
  if (used != text.size()) throw std::invalid_argument(text);
  return value;
}

}  // namespace

FixtureDriver::FixtureDriver(std::string fixture_path) : KernelDriver("Fixture"), path_(std::move(fixture_path)) {}

FixtureDriver::~FixtureDriver() = default;

std::string FixtureDriver::GetDriverText() { return "In-memory device from " + path_; }

int32_t FixtureDriver::Initialize() {
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    error_ = "The fixture " + path_ + " cannot be read.";
    std::cerr << error_ << std::endl;
    return 0;
  }
  std::ostringstream text;
  text << in.rdbuf();
  try {
    const nlohmann::json root = nlohmann::json::parse(text.str());
    if (!root.is_object()) throw std::runtime_error("the fixture is not an object");
    if (root.contains("manager_test")) {
      const nlohmann::json& test = root.at("manager_test");
      if (test.contains("fail")) {
        for (const auto& [code, message] : test.at("fail").items()) failures_[Code(code)] = message.get<std::string>();
      }
      if (test.contains("extended_wait")) {
        for (const auto& [code, ms] : test.at("extended_wait").items()) extended_waits_[Code(code)] = ms.get<uint32_t>();
      }
    }
    // Loads once here so that a malformed fixture is found at start.
    MemoryDevice probe;
    probe.LoadJson(text.str());
  } catch (const std::exception& e) {
    error_ = "The fixture " + path_ + " is not valid: " + e.what();
    std::cerr << error_ << std::endl;
    return 0;
  }
  fixture_ = text.str();
  return 1;
}

KernelDevice* FixtureDriver::CreateDevice(const KernelId& driver_id, const KernelId& device_id) {
  if (fixture_.empty()) return nullptr;
  auto device = std::make_unique<FixtureDevice>(failures_, extended_waits_);
  device->LoadJson(fixture_);
  device->Driver = this;
  device->DriverId = driver_id;
  device->DeviceId = device_id;
  Devices.push_back(device.get());
  owned_.push_back(std::move(device));
  return Devices.back();
}

std::unique_ptr<KernelDriver> CreateFixtureManagerDriver() {
  const char* fixture = std::getenv(kManagerFixtureVariable);
  if (fixture != nullptr && *fixture != '\0') return std::make_unique<FixtureDriver>(fixture);
  try {
    oru_test::InstallEmulatedPlayersFromEnvironment();
  } catch (const std::exception& e) {
    std::cerr << "The emulated players could not be set up: " << e.what() << std::endl;
    return nullptr;
  }
  return CreateOruManagerDriver();
}
