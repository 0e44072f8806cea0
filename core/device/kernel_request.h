// KernelRequest: the request and reply record of the request channel (17352 bytes).
//
// The Manager's shared mapping holds exactly one; the extension writes a command code with its
// arguments, the Manager's dispatcher answers in the same fields. Every offset below is part of the
// format. Construction zeroes every byte (ids empty, texts empty with their capacity words, the
// track record as newly constructed, FileType 2), which is also how a fresh mapping starts. Which
// fields a request code reads and writes is fixed per code; fields a request does not write keep
// what the previous request left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "core/device/audio_data.h"
#include "core/device/contact_record.h"
#include "core/device/fixed_text.h"
#include "core/device/kernel_id.h"

struct KernelRequest {
  static constexpr std::size_t kNoteCapacity = 4099;  // bytes of NoteText before its terminator

  int32_t FamilyCode = 0;  // device family of the requesting extension
  KernelId DriverId;       // the client's driver id
  KernelId DeviceId;       // the client's device id
  int32_t CommandCode = 0; // request code naming the operation
  int32_t IntResult = 0;   // the operation's int result; 0 without one
  FixedText TextResult;    // the operation's text result; empty without one
  int32_t IntArg1 = 0;
  int32_t IntArg2 = 0;
  int32_t IntArg3 = 0;
  FixedText TextArg1;      // also the text that name enumerations and VerifyDevice return
  FixedText TextArg2;      // also VerifyDevice's second text
  FixedText TextArg3;
  KernelId IdArg;          // the object of the operation, or the id an enumeration/creation returns
  KernelId IdArg2;         // second id argument, or the item id a folder enumeration returns
  KernelId IdArg3;         // constructed empty; no operation uses it
  // The word the design left reserved. The client writes a request sequence number here with each
  // request; the serving side leaves it alone. 0 when unused.
  uint32_t RequestSequence = 0;
  int32_t ErrorCode = 0;   // 0 = success
  FixedText ErrorSource;   // where a failure arose
  FixedText ErrorDetail;   // what failed
  int32_t InfoFlag = 0;    // non-zero: show InfoText to the user
  FixedText InfoText;
  int32_t TransferErrorCode = 0;  // error code of the last failed upload
  FixedText TransferErrorText;    // description of the last failed upload
  uint32_t ExtendedWaitMs = 0;    // extra wait after the completion signal; the client writes 0
  int32_t WindowArg = 0;          // window handle argument
  _AUDIODATA TrackRecord;         // track record argument or reply
  int32_t CallerThreadId = 0;     // id of the requesting thread; not used by the server
  char NoteText[kNoteCapacity + 1] = {};  // note argument or reply, UTF-8, terminated
  ::ContactRecord ContactRecord;  // contact argument or reply

  KernelRequest() = default;

  // Writes NoteText: at most 4099 bytes cut at a character boundary, the rest zeroed.
  void SetNoteText(std::string_view text);
  // NoteText up to its terminator, never reading past the field.
  std::string_view NoteView() const;
};

static_assert(sizeof(KernelRequest) == 17352);
static_assert(std::is_trivially_copyable_v<KernelRequest> && std::is_standard_layout_v<KernelRequest>);
static_assert(offsetof(KernelRequest, FamilyCode) == 0);
static_assert(offsetof(KernelRequest, DriverId) == 4);
static_assert(offsetof(KernelRequest, DeviceId) == 280);
static_assert(offsetof(KernelRequest, CommandCode) == 556);
static_assert(offsetof(KernelRequest, IntResult) == 560);
static_assert(offsetof(KernelRequest, TextResult) == 564);
static_assert(offsetof(KernelRequest, IntArg1) == 828);
static_assert(offsetof(KernelRequest, IntArg2) == 832);
static_assert(offsetof(KernelRequest, IntArg3) == 836);
static_assert(offsetof(KernelRequest, TextArg1) == 840);
static_assert(offsetof(KernelRequest, TextArg2) == 1104);
static_assert(offsetof(KernelRequest, TextArg3) == 1368);
static_assert(offsetof(KernelRequest, IdArg) == 1632);
static_assert(offsetof(KernelRequest, IdArg2) == 1908);
static_assert(offsetof(KernelRequest, IdArg3) == 2184);
static_assert(offsetof(KernelRequest, RequestSequence) == 2460);
static_assert(offsetof(KernelRequest, ErrorCode) == 2464);
static_assert(offsetof(KernelRequest, ErrorSource) == 2468);
static_assert(offsetof(KernelRequest, ErrorDetail) == 2732);
static_assert(offsetof(KernelRequest, InfoFlag) == 2996);
static_assert(offsetof(KernelRequest, InfoText) == 3000);
static_assert(offsetof(KernelRequest, TransferErrorCode) == 3264);
static_assert(offsetof(KernelRequest, TransferErrorText) == 3268);
static_assert(offsetof(KernelRequest, ExtendedWaitMs) == 3532);
static_assert(offsetof(KernelRequest, WindowArg) == 3536);
static_assert(offsetof(KernelRequest, TrackRecord) == 3540);
static_assert(offsetof(KernelRequest, CallerThreadId) == 6012);
static_assert(offsetof(KernelRequest, NoteText) == 6016);
static_assert(offsetof(KernelRequest, ContactRecord) == 10116);
