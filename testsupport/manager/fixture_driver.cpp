#include "testsupport/manager/fixture_driver.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/requests/operation_table.h"
#include "core/requests/request_fields.h"
#include "manager/app/request_service.h"
#include "manager/oru2/oru_driver.h"
#include "testsupport/memory_device.h"
#include "testsupport/oru/emulated_hardware.h"

namespace {

// An id of the request log: its first word, and "#" with its fourth (a playlist entry's position) when set.
std::string LogId(const KernelId& field) {
  const KernelId id = request_fields::Id(field);
  return std::to_string(id.Id[0]) + (id.Id[3] != 0 ? "#" + std::to_string(id.Id[3]) : "");
}

// One line of the request log: the operation's name and the arguments the request carries to it.
std::string DescribeRequest(const KernelRequest& r) {
  const KernelOperation* op = FindKernelOperation(r.CommandCode);
  if (op == nullptr) return std::to_string(r.CommandCode);
  const std::string_view shape = kOpShapeNames[static_cast<int>(op->shape)];
  const auto has = [&](std::string_view part) { return shape.find(part) != std::string_view::npos; };
  const auto quoted = [](const auto& field) { return " \"" + request_fields::Text(field) + "\""; };
  std::string line(op->name);
  // Inputs in the order the shapes name them: a text that leads, the id, then texts, ids and numbers.
  if (shape.rfind("IntText", 0) == 0) line += quoted(r.TextArg1);
  if (shape.rfind("IntId", 0) == 0 || shape == "TextId" || shape == "NoteId" || has("TextIdOut") || has("ContactIdOut")) {
    line += " " + LogId(r.IdArg);
  }
  if (shape == "IntIdText" || shape == "IntIdTextInt") line += quoted(r.TextArg1);
  if (shape == "IntOutNameText") line += quoted(r.TextArg2);
  if (shape == "IntOutIdTexts") line += quoted(r.TextArg1) + quoted(r.TextArg2) + quoted(r.TextArg3);
  if (shape == "IntIdId") line += " " + LogId(r.IdArg2);
  if (shape == "IntIdNote") line += " \"" + request_fields::Note(r) + "\"";
  int numbers = 0;
  if (shape == "IntInt" || shape == "IntIdInt" || shape == "IntIdTextInt") numbers = 1;
  if (shape == "IntInt2") numbers = 2;
  if (shape == "IntIdInt3") numbers = 3;
  const int32_t values[3] = {r.IntArg1, r.IntArg2, r.IntArg3};
  for (int k = 0; k < numbers; ++k) line += " " + std::to_string(values[k]);
  return line;
}

// The in-memory device with the fixture's injected failures and extended waits, and its request log.
class FixtureDevice : public MemoryDevice {
 public:
  FixtureDevice(const std::map<int32_t, std::string>& failures, const std::map<int32_t, int32_t>& refusals,
                const std::map<int32_t, uint32_t>& waits, std::string hold_until, std::string log)
      : failures_(failures), refusals_(refusals), waits_(waits), hold_until_(std::move(hold_until)), log_(std::move(log)) {}

  void DispatchRequest(KernelRequest* request) override {
    const int32_t code = request->CommandCode;
    if (!log_.empty()) std::ofstream(log_, std::ios::app) << DescribeRequest(*request) << "\n";
    if (auto it = failures_.find(code); it != failures_.end()) throw std::runtime_error(it->second);
    if (auto it = refusals_.find(code); it != refusals_.end()) {
      // Answered as the dispatcher answers, with nothing changed.
      Request = request;
      request->InfoFlag = 0;
      request->ErrorCode = 0;
      request->TextResult.Assign({});
      request->IntResult = it->second;
      return;
    }
    Wait(code);
    dispatching_ = true;
    struct Done {
      ~Done() { dispatching_ = false; }
    } done;
    MemoryDevice::DispatchRequest(request);
  }

  // The tray's Connect calls it without a request: logged and held as its request would be.
  int32_t VerifyDevice(const KernelId& driver, FixedText& expected, FixedText& connected) override {
    if (!dispatching_) {
      KernelRequest request{};
      request.CommandCode = kVerifyDeviceCode;
      request.IdArg = driver;
      if (!log_.empty()) std::ofstream(log_, std::ios::app) << DescribeRequest(request) << "\n";
      Wait(kVerifyDeviceCode);
    }
    return MemoryDevice::VerifyDevice(driver, expected, connected);
  }

 private:
  static constexpr int32_t kVerifyDeviceCode = 2000;

  // The extended wait the fixture gives the operation of `code`, if any.
  void Wait(int32_t code) {
    auto it = waits_.find(code);
    if (it == waits_.end()) return;
    RequestService::ExtendCurrentRequest(it->second);
    // The operation goes on for a while after the client was told to wait longer.
    if (hold_until_.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else {
      const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);  // bounds a hang only
      while (!std::filesystem::exists(hold_until_) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }

  // Set on the thread that dispatches a request, whose operations are held and logged already.
  static thread_local bool dispatching_;

 private:
  std::map<int32_t, std::string> failures_;
  std::map<int32_t, int32_t> refusals_;
  std::map<int32_t, uint32_t> waits_;
  std::string hold_until_;
  std::string log_;
};

thread_local bool FixtureDevice::dispatching_ = false;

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
  std::ifstream in(path_, std::ios::binary | std::ios::ate);
  // One copy of the text, read at its size; the document parsed here holds only "manager_test" (a big
  // fixture's text and tracks are a good part of the Manager's peak).
  std::string text(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  if (!in || !in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
    error_ = "The fixture " + path_ + " cannot be read.";
    std::cerr << error_ << std::endl;
    return 0;
  }
  try {
    const nlohmann::json root = nlohmann::json::parse(text, [](int depth, nlohmann::json::parse_event_t event,
                                                                nlohmann::json& parsed) {
      return depth != 1 || event != nlohmann::json::parse_event_t::key || parsed == "manager_test";
    });
    if (!root.is_object()) throw std::runtime_error("the fixture is not an object");
    if (root.contains("manager_test")) {
      const nlohmann::json& test = root.at("manager_test");
      if (test.contains("fail")) {
        for (const auto& [code, message] : test.at("fail").items()) failures_[Code(code)] = message.get<std::string>();
      }
      if (test.contains("refuse")) {
        for (const auto& [code, answer] : test.at("refuse").items()) refusals_[Code(code)] = answer.get<int32_t>();
      }
      if (test.contains("extended_wait")) {
        for (const auto& [code, ms] : test.at("extended_wait").items()) extended_waits_[Code(code)] = ms.get<uint32_t>();
      }
      if (test.contains("hold_until")) hold_until_ = test.at("hold_until").get<std::string>();
      if (test.contains("request_log")) request_log_ = test.at("request_log").get<std::string>();
    }
    // Loads once here so that a malformed fixture is found at start.
    MemoryDevice probe;
    probe.LoadJson(text);
  } catch (const std::exception& e) {
    error_ = "The fixture " + path_ + " is not valid: " + e.what();
    std::cerr << error_ << std::endl;
    return 0;
  }
  fixture_ = std::move(text);
  return 1;
}

KernelDevice* FixtureDriver::CreateDevice(const KernelId& driver_id, const KernelId& device_id) {
  if (fixture_.empty()) return nullptr;
  auto device = std::make_unique<FixtureDevice>(failures_, refusals_, extended_waits_, hold_until_, request_log_);
  device->LoadJson(fixture_);
  device->Driver = this;
  device->DriverId = driver_id;
  device->DeviceId = device_id;
  Devices.push_back(device.get());
  owned_.push_back(std::move(device));
  return Devices.back();
}

std::unique_ptr<KernelDriver> CreateFixtureManagerDriver(bool fresh_players) {
  const char* fixture = std::getenv(kManagerFixtureVariable);
  if (fixture != nullptr && *fixture != '\0') return std::make_unique<FixtureDriver>(fixture);
  try {
    oru_test::InstallEmulatedPlayersFromEnvironment(fresh_players);
  } catch (const std::exception& e) {
    std::cerr << "The emulated players could not be set up: " << e.what() << std::endl;
    return nullptr;
  }
  return CreateOruManagerDriver();
}
