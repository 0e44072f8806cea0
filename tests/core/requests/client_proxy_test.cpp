// The client proxies expanded from the table, sent through a record into the dispatcher of a recording
// device: every argument the proxy writes reaches the operation, and every reply comes back to the
// caller, so the proxies and the dispatcher can never drift apart.

#include "core/requests/client_proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/device/device_exception.h"
#include "core/device/kernel_device.h"
#include "core/device/recording_device.h"  // tests/core/device
#include "core/requests/proxy_calls.h"  // tests/core/requests

namespace {

using namespace proxy_calls;

// Joins client and server in one process: the proxies expanded below write their arguments into
// wire, and Send hands that same record to the recording server, whose reply overwrites it. The
// lists sent and capability_reads show which of the two routes a proxy took.
class LoopbackClient : public KernelDevice {
 public:
  RecordingDevice server;
  KernelRequest wire;  // the client's view of the shared record
  std::vector<int32_t> sent;
  std::vector<int32_t> capability_reads;

  // Holds a reference to the client, so it must not outlive it; proxies create one per request.
  struct Call {
    LoopbackClient& client;
    int32_t code;
    uint32_t flags;
    KernelRequest& Record() { return client.wire; }
    void Send() {
      // The code has to be in the record before dispatch, since the dispatcher has nothing else to
      // choose the operation by. Dispatch is synchronous, so the reply is in wire when it returns.
      client.wire.CommandCode = code;
      client.sent.push_back(code);
      client.server.DispatchRequest(&client.wire);
      // Throwing here, before the proxy copies any reply out, is what leaves the caller's out
      // arguments as they were.
      if ((flags & kOpNoReplyCheck) == 0 && client.wire.ErrorCode != 0)
        throw KernelDeviceException(static_cast<uint32_t>(client.wire.ErrorCode), "Request", "failed");
    }
  };
  Call BeginProxyCall(int32_t code, uint32_t flags) { return Call{*this, code, flags}; }
  // Answers without touching the record. Adding 1000 ties the answer to its code: 3010 gives 4010,
  // so a proxy asking for the wrong code shows up.
  int32_t ProxyCapability(int32_t code) {
    capability_reads.push_back(code);
    return 1000 + code;
  }

  // These four are plain overrides that return 0 and leave the id alone; they send nothing.
  int32_t FirstDevicePlaylist(KernelId&) override { return 0; }
  int32_t NextDevicePlaylist(KernelId&) override { return 0; }
  int32_t FirstDevicePlaylistTrack(const KernelId&, KernelId&) override { return 0; }
  int32_t NextDevicePlaylistTrack(const KernelId&, KernelId&) override { return 0; }

// The shape name selects the proxy macro, while position and body play no part here. Slots expand
// to nothing, so positions without a code get no proxy. Both macros are undefined afterwards
// because the table is included elsewhere with other definitions.
#define KERNEL_OP(pos, code, name, shape, body, flags) KOP_PROXY_##shape(name, code, flags)
#define KERNEL_SLOT(pos, name)
#include "core/requests/kernel_operations.def"
#undef KERNEL_OP
#undef KERNEL_SLOT
};

// The recorded spelling of the sentinels that CallRow passes: 101 becomes "int:101", and kId1
// becomes its four numbers and its text joined by slashes. Change them together with
// proxy_calls.h.
const std::string I1 = "int:101", I2 = "int:102", I3 = "int:103";
const std::string T1 = "text:arg-one", T2 = "text:arg-two", T3 = "text:arg-three";
const std::string D1 = "id:201/202/203/204/id-one", D2 = "id:301/302/303/304/id-two";
const std::string CLEARED = "outid:0/0/0/0/";  // the proxy clears the field its out id comes back in
const std::string W = "window:4242", R = "record:rec-artist", C = "contact:contact-zero";

// The arguments the operation receives when its proxy is called as CallRow does.
const std::map<OpShape, std::vector<std::string>>& ServerArgs() {
  // Looked up with at(), which throws for a shape without an entry, so a new shape needs a line
  // here. Entries follow the order in which the server's operation takes its arguments. A bare
  // "name:", "record:" or "contact:" means that an output buffer arrives empty.
  static const std::map<OpShape, std::vector<std::string>> args = {
      {OpShape::Void, {}},
      {OpShape::VoidInt0, {"int:0"}},  // the proxy sends no integer
      {OpShape::VoidWindow, {W}},
      {OpShape::Int, {}},
      {OpShape::IntInt, {I1}},
      {OpShape::IntInt2, {I1, I2}},
      {OpShape::IntText, {T1}},
      {OpShape::IntWindow, {W}},
      {OpShape::IntId, {D1}},
      {OpShape::IntIdInt, {D1, I1}},
      {OpShape::IntIdInt3, {D1, I1, I2, I3}},
      {OpShape::IntIdText, {D1, T1}},
      {OpShape::IntIdTextInt, {D1, T1, I1}},
      {OpShape::IntIdId, {D1, D2}},
      {OpShape::IntOutId, {CLEARED}},
      {OpShape::IntIdOutId2, {D1, CLEARED}},
      {OpShape::IntTextOutId, {T1, CLEARED}},
      {OpShape::IntOutIdTexts, {CLEARED, T1, T2, T3}},
      {OpShape::IntTextRecordOutId, {T1, R, CLEARED}},
      {OpShape::IntTextIdOutId2, {T1, D1, CLEARED}},
      {OpShape::IntTextContactIdOutId2, {T1, C, D1, CLEARED}},
      {OpShape::IntIdNames, {D1, "name:", "name:"}},
      {OpShape::IntOutName, {"name:"}},
      {OpShape::IntOutNameText, {"name:", T2}},
      {OpShape::IntIdRecordOut, {D1, "record:"}},
      {OpShape::IntIdRecordIn, {D1, R}},
      {OpShape::IntTextRecordOut, {T1, "record:"}},
      {OpShape::IntRecordIn, {R}},
      {OpShape::IntOutIdRecordOut, {CLEARED, "record:"}},
      {OpShape::Text, {}},
      {OpShape::TextId, {D1}},
      {OpShape::NoteId, {D1}},
      {OpShape::IntIdNote, {D1, "note:note-in"}},
      {OpShape::IntIdContactOut, {D1, "contact:"}},
      {OpShape::IntIdContactIn, {D1, C}},
  };
  return args;
}

// The parameter is an index into kKernelOperations, neither a position nor a code.
class ProxyLoopback : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ProxyLoopback, ProxyAndDispatcherAgree) {
  const KernelOperation& op = kKernelOperations[GetParam()];
  LoopbackClient client;
  Result res;
  CallRow(client, op.position, res);

  // Capability proxies are answered by ProxyCapability, so no request may go out and the
  // server-side checks below do not apply.
  if (op.flags & kOpCapability) {
    EXPECT_TRUE(client.sent.empty());
    EXPECT_EQ(client.capability_reads, std::vector<int32_t>{op.code});
    EXPECT_EQ(res.value, 1000 + op.code);
    return;
  }
  ASSERT_EQ(client.sent, std::vector<int32_t>{op.code});
  // Must stop the test on failure, because calls[0] is read next.
  ASSERT_EQ(client.server.calls.size(), 1u);
  EXPECT_EQ(client.server.calls[0].name, op.name);
  EXPECT_EQ(client.server.calls[0].args, ServerArgs().at(op.shape));

  const std::string shape(kOpShapeNames[static_cast<int>(op.shape)]);
  // The start of the shape's name tells which reply to expect: "Int" a number, "Void" nothing, so
  // value keeps its initial -12345, and the rest a text. A new shape's name has to follow this
  // scheme.
  if (shape.rfind("Int", 0) == 0) {
    // For these the caller gets 0 whatever the server returned, although the request still
    // travels.
    const bool constant = (op.flags & kOpClientConstant) != 0 || op.shape == OpShape::IntWindow;
    EXPECT_EQ(res.value, constant ? 0 : RecordingDevice::IntSentinel(op.position));
  } else if (shape.rfind("Void", 0) == 0) {
    EXPECT_EQ(res.value, -12345);
  } else {
    EXPECT_EQ(res.text, RecordingDevice::TextSentinel(op.name.data()));
  }
  // Matches "OutId" anywhere in the name, so IntIdOutId2 and IntOutIdRecordOut are covered too.
  // For other shapes the 555 set in Result must survive.
  if (shape.find("OutId") != std::string::npos) {
    EXPECT_EQ(RecordingDevice::IdText(res.out), RecordingDevice::IdText(RecordingDevice::OutId(op.position)));
  } else {
    EXPECT_EQ(res.out.Id[0], 555);  // not touched
  }
  if (op.shape == OpShape::IntIdNames) {
    EXPECT_EQ(res.name1.View(), "expected-out");
    EXPECT_EQ(res.name2.View(), "attached-out");
  }
  if (op.shape == OpShape::IntOutName || op.shape == OpShape::IntOutNameText) {
    EXPECT_EQ(res.name1.View(), "name-out");
  }
  if (op.shape == OpShape::IntIdRecordOut || op.shape == OpShape::IntTextRecordOut ||
      op.shape == OpShape::IntOutIdRecordOut) {
    EXPECT_EQ(res.record.Title.View(), "title-out");
    // Size carries the position, so a record filled by a different operation would not pass.
    EXPECT_EQ(res.record.Size, op.position);
  }
  if (op.shape == OpShape::IntIdContactOut) {
    EXPECT_EQ(res.contact.Fields[1].View(), "contact-out");
  }
}

// GoogleTest needs unique names made of letters, digits and underscores. Codes are unique, so
// appending one is enough: the first row becomes GetVersionText_500.
std::string RowName(const ::testing::TestParamInfo<std::size_t>& info) {
  const KernelOperation& op = kKernelOperations[info.param];
  return std::string(op.name) + "_" + std::to_string(op.code);
}

// The end of Range is exclusive, so the last index is kKernelOperationCount - 1.
INSTANTIATE_TEST_SUITE_P(EveryCode, ProxyLoopback, ::testing::Range<std::size_t>(0, kKernelOperationCount), RowName);

TEST(ProxyLoopbackErrors, ReplyCheckRunsExceptForTheUncheckedCodes) {
  for (const KernelOperation& op : kKernelOperations) {
    // A capability sends no request, so the hook below would never run for it.
    if (op.flags & kOpCapability) continue;
    LoopbackClient client;
    // Sets an error while the server handles the call, so the record comes back marked as failed
    // and only the reply check decides whether the caller hears of it.
    client.server.hook = [&](const std::string&) { client.server.Request->ErrorCode = 5; };
    Result res;
    if (op.flags & kOpNoReplyCheck) {
      EXPECT_NO_THROW(CallRow(client, op.position, res)) << op.name;
    } else {
      EXPECT_THROW(CallRow(client, op.position, res), KernelDeviceException) << op.name;
      EXPECT_EQ(res.out.Id[0], 555) << op.name;  // out arguments are left as they were
    }
  }
}

TEST(ProxyLoopbackTexts, LongTextsAndNotesAreCutBeforeTheyTravel) {
  LoopbackClient client;
  // Texts are cut to 256 characters and notes to 4099, so 300 and 5000 both exceed their limit.
  // The note is args[1] because the id comes first.
  const std::string long_text(300, 't');
  client.SetOwnerName(long_text.c_str());
  EXPECT_EQ(client.server.calls.back().args[0], "text:" + std::string(256, 't'));
  const std::string long_note(5000, 'n');
  client.SetNoteText(kId1, long_note.c_str());
  EXPECT_EQ(client.server.calls.back().args[1], "note:" + std::string(4099, 'n'));
  // On the way back, replies of exactly the maximum length must arrive whole, without losing their
  // last character.
  client.server.use_text_override = true;
  client.server.text_override = std::string(4099, 'm');
  EXPECT_EQ(client.GetNoteText(kId1), std::string(4099, 'm'));
  client.server.text_override = std::string(256, 'q');
  EXPECT_EQ(client.GetModelName(), std::string(256, 'q'));
}

}  // namespace
