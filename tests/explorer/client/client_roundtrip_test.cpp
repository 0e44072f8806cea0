// Every coded operation through the whole path: client proxy -> shared record -> a serving process ->
// DispatchRequest -> recording device, and the reply back. The server logs each operation with the
// arguments as they arrived; the caller checks the replies it got.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "channel_harness.h"
#include "client_limits.h"
#include "core/device/recording_device.h"  // tests/core/device
#include "core/requests/proxy_calls.h"  // tests/core/requests
#include "core/requests/operation_table.h"
#include "explorer/client/kernel_device_client.h"

namespace {

using namespace proxy_calls;

// The arguments the operation receives, as the recording device writes them.
std::string ServerArgs(OpShape shape) {
  // Maps each shape to the tab-separated arguments its log line must carry, so the numbers and
  // texts here have to match the arguments CallRow passes. An out id is expected as zeros: what
  // the caller's id held before the call does not travel.
  static const std::map<OpShape, std::string> args = {
      {OpShape::VoidInt0, "int:0"}, {OpShape::VoidWindow, "window:4242"}, {OpShape::IntInt, "int:101"},
      {OpShape::IntInt2, "int:101\tint:102"}, {OpShape::IntText, "text:arg-one"}, {OpShape::IntWindow, "window:4242"},
      {OpShape::IntId, "id:201/202/203/204/id-one"}, {OpShape::IntIdInt, "id:201/202/203/204/id-one\tint:101"},
      {OpShape::IntIdInt3, "id:201/202/203/204/id-one\tint:101\tint:102\tint:103"},
      {OpShape::IntIdText, "id:201/202/203/204/id-one\ttext:arg-one"},
      {OpShape::IntIdTextInt, "id:201/202/203/204/id-one\ttext:arg-one\tint:101"},
      {OpShape::IntIdId, "id:201/202/203/204/id-one\tid:301/302/303/304/id-two"},
      {OpShape::IntOutId, "outid:0/0/0/0/"}, {OpShape::IntIdOutId2, "id:201/202/203/204/id-one\toutid:0/0/0/0/"},
      {OpShape::IntTextOutId, "text:arg-one\toutid:0/0/0/0/"},
      {OpShape::IntOutIdTexts, "outid:0/0/0/0/\ttext:arg-one\ttext:arg-two\ttext:arg-three"},
      {OpShape::IntTextRecordOutId, "text:arg-one\trecord:rec-artist\toutid:0/0/0/0/"},
      {OpShape::IntTextIdOutId2, "text:arg-one\tid:201/202/203/204/id-one\toutid:0/0/0/0/"},
      {OpShape::IntTextContactIdOutId2, "text:arg-one\tcontact:contact-zero\tid:201/202/203/204/id-one\toutid:0/0/0/0/"},
      {OpShape::IntIdNames, "id:201/202/203/204/id-one\tname:\tname:"}, {OpShape::IntOutName, "name:"},
      {OpShape::IntOutNameText, "name:\ttext:arg-two"}, {OpShape::IntIdRecordOut, "id:201/202/203/204/id-one\trecord:"},
      {OpShape::IntIdRecordIn, "id:201/202/203/204/id-one\trecord:rec-artist"},
      {OpShape::IntTextRecordOut, "text:arg-one\trecord:"}, {OpShape::IntRecordIn, "record:rec-artist"},
      {OpShape::IntOutIdRecordOut, "outid:0/0/0/0/\trecord:"}, {OpShape::TextId, "id:201/202/203/204/id-one"},
      {OpShape::NoteId, "id:201/202/203/204/id-one"}, {OpShape::IntIdNote, "id:201/202/203/204/id-one\tnote:note-in"},
      {OpShape::IntIdContactOut, "id:201/202/203/204/id-one\tcontact:"},
      {OpShape::IntIdContactIn, "id:201/202/203/204/id-one\tcontact:contact-zero"},
  };
  const auto it = args.find(shape);
  // A shape without a row gives an empty string, and the test then expects a line of code and name
  // alone, with no trailing tab. A new shape that takes arguments needs a row above, or its
  // comparison fails.
  return it == args.end() ? "" : it->second;
}

// The log line with the values of out-only names ("name:...") and of a last record or contact removed.
std::string WithoutOutOnlyValues(const std::string& line) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Splits at tabs and keeps empty pieces. The piece after the last tab, or a whole line without
  // one, is added before the loop ends.
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string part = parts[i];
    const bool last = i + 1 == parts.size();
    // A name is blanked wherever it stands, since another name or a text may follow it:
    // "name:old\ttext:arg-two" becomes "name:\ttext:arg-two". A record or contact is blanked only
    // at the end of the line, where the out-only shapes have it.
    for (const char* prefix : {"name:", "record:", "contact:"}) {
      if (part.rfind(prefix, 0) == 0 && (last || std::string_view(prefix) == "name:")) part = prefix;
    }
    out += (i == 0 ? "" : "\t") + part;
  }
  return out;
}

// Gives an empty string for a missing or empty file. The test reads the log as soon as a call
// returns, so the server must have written the line by the time it replies.
std::string LastLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  return last;
}

class ClientRoundTrip : public channel_test::ChannelFixture {};

TEST_F(ClientRoundTrip, EveryCodedOperationTravelsAndComesBack) {
  const auto log = dir_ / "server.log";
  server_.Start(edition_, {"--recording", "--log", log.string()});
  KernelDeviceClient client;
  client_test::LimitOnlyHangs(client);
  ASSERT_EQ(client.Connect(9, KernelId(1), KernelId(0), compat::kNoWindow), 1);
  std::size_t sent = 0;
  for (const KernelOperation& op : kKernelOperations) {
    SCOPED_TRACE(std::string(op.name));
    // A fresh Result for each row: the checks for -12345 and 555 below mean "left untouched" only
    // if no earlier row could have changed these fields.
    Result res;
    CallRow(client, op.position, res);
    // The checks below read the return type and the out id from the shape's name, so kOpShapeNames
    // must keep the order of the OpShape values.
    const std::string shape(kOpShapeNames[static_cast<int>(op.shape)]);
    // Capability values come from the client's cache, so such a row need not leave a line of its
    // own. It is neither compared with the log nor counted in sent.
    if (op.flags & kOpCapability) {
      EXPECT_EQ(res.value, RecordingDevice::IntSentinel(op.position));
      continue;
    }
    ++sent;
    // An IntText row with code 2110 and name SetOwnerName gives
    // "2110\tSetOwnerName\ttext:arg-one".
    std::string expected = std::to_string(op.code) + "\t" + std::string(op.name);
    if (!ServerArgs(op.shape).empty()) expected += "\t" + ServerArgs(op.shape);
    // Out-only names and records arrive as their fields stood: what an earlier request left there.
    std::string got = LastLine(log);
    // These are the shapes whose expected arguments hold a bare "name:", "record:" or "contact:"
    // for an out-only field. All others are compared whole, so a new shape of this kind belongs in
    // this list as well as in ServerArgs.
    if (op.shape == OpShape::IntIdRecordOut || op.shape == OpShape::IntTextRecordOut ||
        op.shape == OpShape::IntOutIdRecordOut || op.shape == OpShape::IntIdContactOut ||
        op.shape == OpShape::IntOutName || op.shape == OpShape::IntOutNameText || op.shape == OpShape::IntIdNames) {
      got = WithoutOutOnlyValues(got);
    }
    EXPECT_EQ(got, expected);

    if (shape.rfind("Int", 0) == 0) {
      // These operations reach the server and are logged like the others, but the caller gets 0
      // instead of the device's sentinel.
      const bool constant = (op.flags & kOpClientConstant) != 0 || op.shape == OpShape::IntWindow;
      EXPECT_EQ(res.value, constant ? 0 : RecordingDevice::IntSentinel(op.position));
    } else if (shape.rfind("Void", 0) == 0) {
      EXPECT_EQ(res.value, -12345);
    } else {
      EXPECT_EQ(res.text, RecordingDevice::TextSentinel(op.name.data()));
    }
    // The substring also matches longer names such as IntIdOutId2 and IntOutIdRecordOut. For the
    // remaining shapes the caller's id must still hold 555.
    if (shape.find("OutId") != std::string::npos) {
      EXPECT_EQ(RecordingDevice::IdText(res.out), RecordingDevice::IdText(RecordingDevice::OutId(op.position)));
    } else {
      EXPECT_EQ(res.out.Id[0], 555);
    }
    if (op.shape == OpShape::IntIdNames) {
      EXPECT_EQ(res.name1.View(), "expected-out");
      EXPECT_EQ(res.name2.View(), "attached-out");
    }
    if (op.shape == OpShape::IntIdRecordOut || op.shape == OpShape::IntTextRecordOut ||
        op.shape == OpShape::IntOutIdRecordOut) {
      EXPECT_EQ(res.record.Title.View(), "title-out");
    }
    if (op.shape == OpShape::IntIdContactOut) {
      EXPECT_EQ(res.contact.Fields[1].View(), "contact-out");
    }
  }
  // The capability values were fetched once, in their own 18 requests.
  std::ifstream in(log);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  // An exact count catches a request sent twice, or capabilities fetched again, which comparing
  // only last lines would miss.
  EXPECT_EQ(lines, sent + KernelChannelClient::kCapabilityCodes.size());

  // Positions without a request code answer in the client.
  KernelId kept(9, 9, 9, 9, "kept");
  // Both calls answer 0 and must not write to the id. It starts at 9, so a cleared or overwritten
  // id would show.
  EXPECT_EQ(client.FirstDevicePlaylist(kept), 0);
  EXPECT_EQ(client.NextDevicePlaylistTrack(KernelId(1), kept), 0);
  EXPECT_EQ(kept.Id[0], 9);
}

// Only the eight unchecked codes read a reply that carries an error.
TEST_F(ClientRoundTrip, ReplyCheckRunsExceptForTheEightUncheckedCodes) {
  server_.Start(edition_, {"--recording"});
  KernelDeviceClient client;
  client_test::LimitOnlyHangs(client);
  ASSERT_EQ(client.Connect(6, KernelId(1), KernelId(0), compat::kNoWindow), 1);  // every reply: no device
  std::vector<int32_t> unchecked;
  for (const KernelOperation& op : kKernelOperations) {
    // A capability getter does not raise on a failed fetch, so its code would wrongly land in the
    // unchecked list.
    if (op.flags & kOpCapability) continue;
    Result res;
    try {
      CallRow(client, op.position, res);
      // Reached only when CallRow did not throw, that is, when the client read the reply despite
      // its error.
      unchecked.push_back(op.code);
    } catch (const KernelDeviceClientException& e) {
      EXPECT_EQ(e.Code(), 0x8007048Fu) << op.name;
      // A refused request must leave the caller's out id alone, also for operations that would
      // fill it on success.
      EXPECT_EQ(res.out.Id[0], 555) << op.name;
    }
  }
  // The codes are collected in table order, so this compares their order as well as the set.
  EXPECT_EQ(unchecked, (std::vector<int32_t>{500, 2000, 2010, 2020, 2030, 2040, 2060, 2090}));
}

}  // namespace
