// DispatchRequest: every coded operation through a record into a recording device and back.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/device/kernel_device.h"
#include "core/requests/operation_table.h"
#include "core/device/recording_device.h"  // tests/core/device

namespace {

// Replies a shape writes besides IntResult and TextResult.
enum Reply : unsigned {
  // These first two bits say whether the operation's own result is expected in IntResult or
  // TextResult. Without the bit the field is not left alone: the test expects 0 or empty text
  // there.
  kIntReply = 1,
  kTextReply = 2,
  kOutIdArg = 4,
  kOutIdArg2 = 8,
  kOutNames = 16,  // TextArg1 and TextArg2
  kOutName1 = 32,  // TextArg1
  kOutRecord = 64,
  kNoteReply = 128,
  kOutContact = 256,
};

// Pairs what an operation must be handed with what must come back in the record. The argument
// strings have the form kind:value, and the replies are Reply bits joined with |.
struct ShapeCase {
  std::vector<std::string> args;  // as the operation receives them, in order
  unsigned replies;
};

// These strings spell out the values SentinelRecord stores, so the two must change together:
// IntArg1 = 101 is expected as int:101, and IdArg with words 201 to 204 and name id-one as
// id:201/202/203/204/id-one.
const std::string I1 = "int:101", I2 = "int:102", I3 = "int:103";
const std::string T1 = "text:arg-one", T2 = "text:arg-two", T3 = "text:arg-three";
const std::string D1 = "id:201/202/203/204/id-one", D2 = "id:301/302/303/304/id-two";
const std::string O1 = "outid:201/202/203/204/id-one", O2 = "outid:301/302/303/304/id-two";
const std::string W = "window:4242", R = "record:rec-artist", C = "contact:contact-zero";
const std::string N1 = "name:arg-one", N2 = "name:arg-two", NOTE = "note:note-in";
// An out-only name, record or contact reaches the operation empty, whatever the record held before.
const std::string NOUT = "name:", ROUT = "record:", COUT = "contact:";

// Which record fields carry each shape's arguments and replies, as the request-code tables give them.
const std::map<OpShape, ShapeCase>& Cases() {
  // The table is built on the first call, when the strings it copies already exist. Two kinds of
  // row need care. VoidInt0 expects int:0 although IntArg1 holds 101, so that argument does not
  // come from the record. Shapes that take one id and return another read IdArg and write IdArg2,
  // which leaves the incoming id intact.
  static const std::map<OpShape, ShapeCase> cases = {
      {OpShape::Void, {{}, 0}},
      {OpShape::VoidInt0, {{"int:0"}, 0}},
      {OpShape::VoidWindow, {{W}, 0}},
      {OpShape::Int, {{}, kIntReply}},
      {OpShape::IntInt, {{I1}, kIntReply}},
      {OpShape::IntInt2, {{I1, I2}, kIntReply}},
      {OpShape::IntText, {{T1}, kIntReply}},
      {OpShape::IntWindow, {{W}, kIntReply}},
      {OpShape::IntId, {{D1}, kIntReply}},
      {OpShape::IntIdInt, {{D1, I1}, kIntReply}},
      {OpShape::IntIdInt3, {{D1, I1, I2, I3}, kIntReply}},
      {OpShape::IntIdText, {{D1, T1}, kIntReply}},
      {OpShape::IntIdTextInt, {{D1, T1, I1}, kIntReply}},
      {OpShape::IntIdId, {{D1, D2}, kIntReply}},
      {OpShape::IntOutId, {{O1}, kIntReply | kOutIdArg}},
      {OpShape::IntIdOutId2, {{D1, O2}, kIntReply | kOutIdArg2}},
      {OpShape::IntTextOutId, {{T1, O1}, kIntReply | kOutIdArg}},
      {OpShape::IntOutIdTexts, {{O1, T1, T2, T3}, kIntReply | kOutIdArg}},
      {OpShape::IntTextRecordOutId, {{T1, R, O1}, kIntReply | kOutIdArg}},
      {OpShape::IntTextIdOutId2, {{T1, D1, O2}, kIntReply | kOutIdArg2}},
      {OpShape::IntTextContactIdOutId2, {{T1, C, D1, O2}, kIntReply | kOutIdArg2}},
      {OpShape::IntIdNames, {{D1, NOUT, NOUT}, kIntReply | kOutNames}},
      {OpShape::IntOutName, {{NOUT}, kIntReply | kOutName1}},
      {OpShape::IntOutNameText, {{NOUT, T2}, kIntReply | kOutName1}},
      {OpShape::IntIdRecordOut, {{D1, ROUT}, kIntReply | kOutRecord}},
      {OpShape::IntIdRecordIn, {{D1, R}, kIntReply}},
      {OpShape::IntTextRecordOut, {{T1, ROUT}, kIntReply | kOutRecord}},
      {OpShape::IntRecordIn, {{R}, kIntReply}},
      {OpShape::IntOutIdRecordOut, {{O1, ROUT}, kIntReply | kOutIdArg | kOutRecord}},
      {OpShape::Text, {{}, kTextReply}},
      {OpShape::TextId, {{D1}, kTextReply}},
      {OpShape::NoteId, {{D1}, kNoteReply}},
      {OpShape::IntIdNote, {{D1, NOTE}, kIntReply}},
      {OpShape::IntIdContactOut, {{D1, COUT}, kIntReply | kOutContact}},
      {OpShape::IntIdContactIn, {{D1, C}, kIntReply}},
  };
  return cases;
}

// A record with a distinct value in every field, and leftovers of an earlier request in the replies.
KernelRequest SentinelRecord(int32_t code) {
  // Because the values differ, an argument taken from the wrong field shows up as a wrong number
  // or text. The stale replies, such as IntResult 111 and ErrorCode 55, make it visible when a
  // field that must be reset is skipped.
  KernelRequest r;
  r.FamilyCode = 9;
  r.DriverId.Set(1, 2, 3, 4, "driver");
  r.DeviceId.Set(5, 6, 7, 8, "device");
  r.CommandCode = code;
  r.IntResult = 111;
  r.TextResult.Assign("stale-text");
  r.IntArg1 = 101;
  r.IntArg2 = 102;
  r.IntArg3 = 103;
  r.TextArg1.Assign("arg-one");
  r.TextArg2.Assign("arg-two");
  r.TextArg3.Assign("arg-three");
  r.IdArg.Set(201, 202, 203, 204, "id-one");
  r.IdArg2.Set(301, 302, 303, 304, "id-two");
  r.IdArg3.Set(401, 402, 403, 404, "id-three");
  r.RequestSequence = 17;
  r.ErrorCode = 55;
  r.ErrorSource.Assign("old source");
  r.ErrorDetail.Assign("old detail");
  r.InfoFlag = 66;
  r.InfoText.Assign("old info");
  r.TransferErrorCode = 77;
  r.TransferErrorText.Assign("old transfer");
  r.ExtendedWaitMs = 88;
  r.WindowArg = 4242;
  r.TrackRecord.Artist.Assign("rec-artist");
  r.CallerThreadId = 99;
  r.SetNoteText("note-in");
  r.ContactRecord.Fields[0].Assign("contact-zero");
  return r;
}

// The parameter is an index into kKernelOperations, not a command code; the code is read from the
// row.
class DispatchLoopback : public ::testing::TestWithParam<std::size_t> {};

// Runs one table row end to end. The shape's case supplies the expected arguments and reply bits,
// the recording device supplies the call it saw and fixed replies, and the expected record is
// rebuilt from a copy taken before the dispatch.
TEST_P(DispatchLoopback, ArgumentsAndRepliesTravelInTheNamedFields) {
  const KernelOperation& op = kKernelOperations[GetParam()];
  const ShapeCase& shape = Cases().at(op.shape);

  RecordingDevice device;
  KernelRequest record = SentinelRecord(op.code);
  // The copy must be taken before the dispatch, since the dispatcher writes its replies into the
  // same record it reads the arguments from.
  const KernelRequest before = record;
  device.DispatchRequest(&record);

  // This one stops the test on failure, because the next lines index calls[0].
  ASSERT_EQ(device.calls.size(), 1u);
  EXPECT_EQ(device.calls[0].name, op.name);
  EXPECT_EQ(device.calls[0].args, shape.args);
  // The device still points at the caller's record after the dispatch returns, so that record has
  // to outlive any later use of Request.
  EXPECT_EQ(device.Request, &record);

  // Exactly these bytes change; every other field keeps what the client left.
  KernelRequest expected = before;
  // Only the flag and the code are reset. ErrorSource, ErrorDetail and InfoText keep their old
  // text, so a reader has to look at ErrorCode and InfoFlag before believing them.
  expected.InfoFlag = 0;
  expected.ErrorCode = 0;
  // Both results are overwritten for every shape. A Void operation turns 111 into 0 and stale-text
  // into empty text, so an earlier reply cannot be mistaken for a new one.
  expected.IntResult = (shape.replies & kIntReply) ? RecordingDevice::IntSentinel(op.position) : 0;
  expected.TextResult.Assign((shape.replies & kTextReply) ? RecordingDevice::TextSentinel(op.name.data()) : "");
  // For IntIdOutId2 only IdArg2 changes and IdArg still holds id-one, while IntOutId replaces
  // IdArg itself.
  if (shape.replies & kOutIdArg) expected.IdArg = RecordingDevice::OutId(op.position);
  if (shape.replies & kOutIdArg2) expected.IdArg2 = RecordingDevice::OutId(op.position);
  if (shape.replies & kOutNames) {
    expected.TextArg1.Assign("expected-out");
    expected.TextArg2.Assign("attached-out");
  }
  if (shape.replies & kOutName1) expected.TextArg1.Assign("name-out");
  if (shape.replies & kOutRecord) {
    expected.TrackRecord = _AUDIODATA();  // the reply alone: nothing of the record's earlier track
    expected.TrackRecord.Title.Assign("title-out");
    expected.TrackRecord.Size = op.position;
  }
  // A note travels in NoteText alone. Its shape has neither the int nor the text bit, so IntResult
  // and TextResult are still expected to be 0 and empty.
  if (shape.replies & kNoteReply) expected.SetNoteText(RecordingDevice::TextSentinel(op.name.data()));
  if (shape.replies & kOutContact) {
    expected.ContactRecord = ContactRecord();
    expected.ContactRecord.Fields[1].Assign("contact-out");
  }

  // These field checks give a readable message for the usual mistakes; the byte comparison after
  // them can only say that something differs.
  EXPECT_EQ(record.IntResult, expected.IntResult);
  EXPECT_EQ(record.TextResult.View(), expected.TextResult.View());
  EXPECT_EQ(RecordingDevice::IdText(record.IdArg), RecordingDevice::IdText(expected.IdArg));
  EXPECT_EQ(RecordingDevice::IdText(record.IdArg2), RecordingDevice::IdText(expected.IdArg2));
  // Comparing raw bytes also covers what lies behind each terminator. It works because the
  // expected texts are written with the same Assign and SetNoteText calls, which clear the rest of
  // the field.
  EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0) << "some other byte of the record changed";
}

// Test name suffixes must be unique and made of letters, digits and underscores. Adding the code
// keeps rows apart even if two share an operation name.
std::string RowName(const ::testing::TestParamInfo<std::size_t>& info) {
  const KernelOperation& op = kKernelOperations[info.param];
  return std::string(op.name) + "_" + std::to_string(op.code);
}

// Range leaves out its end value, so the last index tested is kKernelOperationCount - 1.
INSTANTIATE_TEST_SUITE_P(EveryCode, DispatchLoopback, ::testing::Range<std::size_t>(0, kKernelOperationCount),
                         RowName);

// Cases().at throws for a shape without a row. This check names the operation concerned, which the
// exception would not do.
TEST(Dispatcher, EveryShapeHasACase) {
  for (const KernelOperation& op : kKernelOperations) EXPECT_TRUE(Cases().count(op.shape)) << op.name;
}

TEST(Dispatcher, UnknownCodesRunNothingAndAnswerZeroAndEmptyText) {
  // The smallest int32_t is written as a subtraction because 2147483648 does not fit an int;
  // negating it would give that element a wider type and the list would no longer have one element
  // type.
  for (int32_t code : {0, -1, 1, 499, 501, 2050, 4041, 5170, 13011, 65535, 2147483647, -2147483647 - 1}) {
    RecordingDevice device;
    KernelRequest record = SentinelRecord(code);
    KernelRequest expected = record;
    device.DispatchRequest(&record);
    EXPECT_TRUE(device.calls.empty()) << code;
    // An unknown code gets the same four resets as a Void operation, so from the record alone the
    // client cannot tell the two apart.
    expected.IntResult = 0;
    expected.TextResult.Assign("");
    expected.ErrorCode = 0;
    expected.InfoFlag = 0;
    EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0) << code;
  }
}

TEST(Dispatcher, TextRepliesAreCutAt256BytesOnACharacterBoundary) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::string a256(256, 'a');
  const std::vector<Case> cases = {
      {std::string(300, 'x'), std::string(256, 'x')},
      {a256, a256},
      {std::string(255, 'b') + "\xC3\xBC" + "tail", std::string(255, 'b')},  // u-umlaut would straddle byte 256
      {"", ""},
  };
  // In the third case 255 bytes plus a two-byte character make 257. Cutting at 256 would keep half
  // of the character, so all of it is dropped and 255 bytes remain.
  for (const Case& c : cases) {
    RecordingDevice device;
    device.use_text_override = true;
    device.text_override = c.text;
    KernelRequest record = SentinelRecord(2060);  // GetModelName
    device.DispatchRequest(&record);
    EXPECT_EQ(std::string(record.TextResult.View()), c.expected);
    // Two zero bytes follow the 256 usable ones, so even a reply of full length ends in a
    // terminator.
    EXPECT_EQ(record.TextResult.Text[256], 0);
    EXPECT_EQ(record.TextResult.Text[257], 0);
    EXPECT_EQ(record.IntResult, 0);
  }
}

// Notes follow the same cutting rule as short texts but with a limit of 4099 bytes: 4098 letters
// and a two-byte character make 4100, so the character goes and 4098 bytes are kept.
TEST(Dispatcher, NoteReplyFillsNoteTextAndCutsAt4099Bytes) {
  struct Case {
    std::string note;
    std::size_t kept;
  };
  const std::vector<Case> cases = {
      {std::string(5000, 'n'), 4099},
      {std::string(4099, 'n'), 4099},
      {std::string(4098, 'n') + "\xC3\xA9", 4098},  // e-acute would straddle the last byte
      {"", 0},
  };
  for (const Case& c : cases) {
    RecordingDevice device;
    device.use_text_override = true;
    device.text_override = c.note;
    KernelRequest record = SentinelRecord(11210);
    // Without this fill, the zeros behind the note could be ones that SentinelRecord had already
    // put there, and the loop below would prove nothing.
    std::memset(record.NoteText, 'Z', sizeof record.NoteText);  // no terminator left by the client
    device.DispatchRequest(&record);
    EXPECT_EQ(std::strlen(record.NoteText), c.kept);
    EXPECT_EQ(std::string(record.NoteText, c.kept), c.note.substr(0, c.kept));
    // The whole tail has to be cleared, not just one terminator; for the empty note that means
    // every byte of the field. ASSERT stops at the first wrong byte instead of reporting
    // thousands.
    for (std::size_t i = c.kept; i < sizeof record.NoteText; ++i) ASSERT_EQ(record.NoteText[i], 0) << i;
    EXPECT_EQ(record.IntResult, 0);
    EXPECT_TRUE(record.TextResult.empty());
  }
}

TEST(Dispatcher, NoticeFlagsStartClearedForEveryRequest) {
  RecordingDevice device;
  // The hook runs while the operation is being carried out, when Request already points at the
  // client's record, so the notice lands there and not in OwnRequest.
  device.hook = [&](const std::string& name) {
    if (name == "ShowInterfaceNotice") device.ShowInfoOnClient("Notice text");
  };
  KernelRequest record = SentinelRecord(1010);
  device.DispatchRequest(&record);
  EXPECT_EQ(record.InfoFlag, -1);
  EXPECT_EQ(record.InfoText.View(), "Notice text");
  // Reusing the same record matters: its InfoFlag is still -1 from the first request, and only the
  // reset at the start of the second dispatch can bring it back to 0.
  record.CommandCode = 2030;  // IsOpen sets nothing
  device.DispatchRequest(&record);
  EXPECT_EQ(record.InfoFlag, 0);
}

// Shows the order of work inside a dispatch. ErrorCode and InfoFlag are reset before the operation
// runs, and replies are written only after it returns, so a throw leaves IntResult at 111 and
// TextResult at stale-text.
TEST(Dispatcher, AnOperationsExceptionLeavesTheRepliesAndReachesTheCaller) {
  RecordingDevice device;
  device.hook = [](const std::string&) { throw std::runtime_error("device failed"); };
  for (int32_t code : {2060, 3020, 4260}) {  // a text reply, an out id, an out name
    KernelRequest record = SentinelRecord(code);
    const KernelRequest before = record;
    EXPECT_THROW(device.DispatchRequest(&record), std::runtime_error);
    KernelRequest expected = before;
    expected.ErrorCode = 0;
    expected.InfoFlag = 0;
    EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0) << code;
  }
}

// A new device points Request at its own record, which gives notices raised outside a request a
// place to go.
TEST(Dispatcher, ShowInfoOnClientWritesTheOwnRecordBeforeAnyRequest) {
  RecordingDevice device;
  EXPECT_EQ(device.Request, &device.OwnRequest);
  device.ShowInfoOnClient("hello");
  EXPECT_EQ(device.OwnRequest.InfoFlag, -1);
  EXPECT_EQ(device.OwnRequest.InfoText.View(), "hello");
}

// A record whose text fields hold no terminator anywhere: every text reaches the operation cut to
// its field's capacity, and nothing reads past a field (the sanitizer build checks the reads).
TEST(Dispatcher, UnterminatedTextsAreReadOnlyWithinTheirFields) {
  for (const KernelOperation& op : kKernelOperations) {
    RecordingDevice device;
    KernelRequest record;
    // The fill also overwrites the Capacity members kept inside the texts, each becoming
    // 0x41414141, so a length limit read from the record itself would be far too large. The limits
    // must come from the code.
    std::memset(static_cast<void*>(&record), 'A', sizeof record);
    // Set after the fill, which would otherwise have replaced the code as well.
    record.CommandCode = op.code;
    device.DispatchRequest(&record);
    ASSERT_EQ(device.calls.size(), 1u) << op.name;
    const std::vector<std::string>& declared = Cases().at(op.shape).args;
    for (std::size_t k = 0; k < device.calls[0].args.size(); ++k) {
      const std::string& arg = device.calls[0].args[k];
      // Relies on the out-only constants ending right after their colon, as in name: or record:,
      // and on actual and declared arguments being in the same order.
      if (k < declared.size() && declared[k].back() == ':') continue;  // an out-only field: nothing read
      const std::size_t colon = arg.find(':');
      const std::string kind = arg.substr(0, colon);
      if (kind == "int" || kind == "window") continue;
      if (kind == "id" || kind == "outid") {
        // The name is what follows the last slash. For id:201/202/203/204/id-one the sum is 25 -
        // 18 - 1 = 6; here the name must come out as 256 letters, one less than the bytes of the
        // Name field.
        EXPECT_EQ(arg.size() - arg.rfind('/') - 1, 256u) << op.name;
      } else if (kind == "note") {
        EXPECT_EQ(arg.size() - colon - 1, 4099u) << op.name;
      } else if (kind == "text" || kind == "name" || kind == "record") {
        EXPECT_EQ(arg.size() - colon - 1, 256u) << op.name << " " << kind;
      } else if (kind == "contact") {
        EXPECT_EQ(arg.size() - colon - 1, 260u) << op.name;
      }
    }
  }
}

}  // namespace
