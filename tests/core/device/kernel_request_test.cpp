/*
 * Checks KernelRequest as a record of fixed byte layout, shared between processes. One helper
 * turns a record into a string of its raw bytes, another reads a 32-bit word at a byte offset, and
 * a third builds by hand the image a new record must have. The tests compare construction with
 * that image, let a forked child fill a record that the parent reads back by offset and by field,
 * and try the note text at its size limit. Offsets are written as plain numbers, so moving or
 * resizing a field shows up here as a failure.
 */
#include "core/device/kernel_request.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

namespace {

std::string Bytes(const KernelRequest& r) { return std::string(reinterpret_cast<const char*>(&r), sizeof r); }

// Copies the four bytes out instead of casting the pointer, so the offset needs no alignment and
// no aliasing rule is broken.
int32_t Int32At(const std::string& b, std::size_t offset) {
  int32_t v;
  std::memcpy(&v, b.data() + offset, 4);
  return v;
}

// Offsets of the capacity words of every text field in a constructed record.
std::string ConstructedImage() {
  // Every byte not set below stays zero, so the comparison also demands zeros in unused text and
  // padding.
  std::string b(17352, '\0');
  const auto put = [&](std::size_t offset, int32_t v) { std::memcpy(b.data() + offset, &v, 4); };
  // A text field here takes 264 bytes with its capacity word in the last four: the one at 564 has
  // it at 824, and the next field starts at 828.
  for (std::size_t text : {564u, 840u, 1104u, 1368u, 2468u, 2732u, 3000u, 3268u}) put(text + 260, 256);
  put(3540 + 264, 260);                                                      // TrackRecord.FileName
  b[3540 + 269] = 2;                                                         // TrackRecord.FileType
  // This runs over seven texts, from 272 up to 2120 in steps of 264; the third one, at 800, is the
  // Title read back in the next test.
  for (std::size_t text = 3540 + 272; text < 3540 + 2120; text += 264) put(text + 260, 256);
  put(3540 + 2200 + 260, 256);                                               // TrackRecord reserved text
  // Contact fields are 268 bytes apart with the capacity word at 264, so 27 of them fill 10116 to
  // 17352, the end of the record.
  for (std::size_t field = 0; field < 27; ++field) put(10116 + 268 * field + 264, 260);
  return b;
}

TEST(KernelRequest, ConstructedLikeAFreshMappingPlusCapacityWords) {
  EXPECT_EQ(Bytes(KernelRequest()), ConstructedImage());
}

// Another process fills a record in shared memory; this one reads every field at its offset.
TEST(KernelRequest, RecordWrittenByAnotherProcessReadsTheSameAtEveryOffset) {
  // MAP_SHARED is what lets the parent see the child's writes; with a private mapping the child
  // would fill its own copy.
  void* memory = mmap(nullptr, sizeof(KernelRequest), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  std::memset(memory, 0, sizeof(KernelRequest));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Placement new runs the constructor in the mapping itself, so the capacity words come from
    // the child too.
    KernelRequest* r = new (memory) KernelRequest;
    r->FamilyCode = 9;
    r->DriverId.Set(1, 2, 3, 4, "driver");
    r->DeviceId.Set(5, 6, 7, 8, "device");
    r->CommandCode = 4330;
    r->IntResult = -7;
    r->TextResult.Assign("result");
    r->IntArg1 = 11;
    r->IntArg2 = 12;
    r->IntArg3 = 13;
    r->TextArg1.Assign("arg1");
    r->TextArg2.Assign("arg2");
    r->TextArg3.Assign("arg3");
    r->IdArg.Set(21, 0, 0, 0, "id1");
    r->IdArg2.Set(22, 0, 0, 0, "id2");
    r->RequestSequence = 0xA1B2C3D4u;
    r->ErrorCode = 31;
    r->ErrorSource.Assign("source");
    r->ErrorDetail.Assign("detail");
    r->InfoFlag = 1;
    r->InfoText.Assign("info");
    r->TransferErrorCode = 41;
    r->TransferErrorText.Assign("transfer");
    r->ExtendedWaitMs = 5000;
    r->WindowArg = 77;
    r->TrackRecord.Title.Assign("title");
    r->TrackRecord.Size = 123456;
    r->CallerThreadId = 4242;
    r->SetNoteText("note");
    r->ContactRecord.Fields[ContactNote].Assign("contact note");
    // _exit skips the exit handlers and stdio flushing that the child inherited from the test
    // program.
    _exit(0);
  }
  int status = 0;
  // Waiting for the child's end orders its writes before the reads below, and the status check
  // stops the test if the child died halfway.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string b(static_cast<const char*>(memory), sizeof(KernelRequest));
  munmap(memory, sizeof(KernelRequest));

  EXPECT_EQ(Int32At(b, 0), 9);
  EXPECT_EQ(Int32At(b, 4), 1);
  EXPECT_EQ(Int32At(b, 16), 4);
  // Seven bytes are compared so that the terminator after the six letters is checked as well.
  EXPECT_EQ(b.substr(20, 7), std::string("driver\0", 7));
  EXPECT_EQ(Int32At(b, 280), 5);
  EXPECT_EQ(b.substr(296, 6), "device");
  EXPECT_EQ(Int32At(b, 556), 4330);
  EXPECT_EQ(Int32At(b, 560), -7);
  EXPECT_EQ(b.substr(564, 6), "result");
  EXPECT_EQ(Int32At(b, 564 + 260), 256);
  EXPECT_EQ(Int32At(b, 828), 11);
  EXPECT_EQ(Int32At(b, 832), 12);
  EXPECT_EQ(Int32At(b, 836), 13);
  EXPECT_EQ(b.substr(840, 4), "arg1");
  EXPECT_EQ(b.substr(1104, 4), "arg2");
  EXPECT_EQ(b.substr(1368, 4), "arg3");
  EXPECT_EQ(Int32At(b, 1632), 21);
  EXPECT_EQ(b.substr(1648, 3), "id1");
  EXPECT_EQ(Int32At(b, 1908), 22);
  EXPECT_EQ(b.substr(1924, 3), "id2");
  EXPECT_EQ(b.substr(2184, 276), std::string(276, '\0'));  // IdArg3 stays empty
  // The value has its top bit set, so the signed word is cast back before comparing.
  EXPECT_EQ(static_cast<uint32_t>(Int32At(b, 2460)), 0xA1B2C3D4u);
  EXPECT_EQ(Int32At(b, 2464), 31);
  EXPECT_EQ(b.substr(2468, 6), "source");
  EXPECT_EQ(b.substr(2732, 6), "detail");
  EXPECT_EQ(Int32At(b, 2996), 1);
  EXPECT_EQ(b.substr(3000, 4), "info");
  EXPECT_EQ(Int32At(b, 3264), 41);
  EXPECT_EQ(b.substr(3268, 8), "transfer");
  EXPECT_EQ(Int32At(b, 3532), 5000);
  EXPECT_EQ(Int32At(b, 3536), 77);
  EXPECT_EQ(b.substr(3540 + 800, 5), "title");
  EXPECT_EQ(Int32At(b, 3540 + 2128), 123456);
  EXPECT_EQ(Int32At(b, 6012), 4242);
  EXPECT_EQ(b.substr(6016, 5), std::string("note\0", 5));
  EXPECT_EQ(b.substr(10116 + 268 * 26, 12), "contact note");
  EXPECT_EQ(Int32At(b, 17352 - 4), 260);  // capacity word of the last contact field

  // The reader's view of the same bytes.
  KernelRequest read;
  std::memcpy(static_cast<void*>(&read), b.data(), sizeof read);
  EXPECT_EQ(read.DriverId, KernelId(1, 2, 3, 4, "driver"));
  EXPECT_EQ(read.TextResult.View(), "result");
  EXPECT_EQ(read.NoteView(), "note");
  EXPECT_EQ(read.ContactRecord.Fields[ContactNote].View(), "contact note");
}

TEST(KernelRequest, NoteTextKeepsItsTerminatorInside) {
  KernelRequest r;
  // NoteText has 4100 bytes, so 4099 characters plus the terminator fill it exactly, and the 5000
  // used next are cut to 4099.
  r.SetNoteText(std::string(4099, 'n'));
  EXPECT_EQ(r.NoteView(), std::string(4099, 'n'));
  EXPECT_EQ(r.NoteText[4099], 0);

  r.SetNoteText(std::string(5000, 'm'));
  EXPECT_EQ(r.NoteView(), std::string(4099, 'm'));
  EXPECT_EQ(r.NoteText[4099], 0);

  // A two-byte character that would end past byte 4099 is left out whole.
  r.SetNoteText(std::string(4098, 'a') + "\xC3\xA9");
  EXPECT_EQ(r.NoteView(), std::string(4098, 'a'));

  r.SetNoteText("short");
  // The shorter note must also clear what the longer one left: 5 + 4095 covers the array to its
  // end.
  EXPECT_EQ(std::string(r.NoteText + 5, 4095), std::string(4095, '\0'));
  EXPECT_EQ(Int32At(Bytes(r), 10116 + 264), 260);  // the neighbour is untouched
}

}  // namespace
