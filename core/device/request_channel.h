// The request channel's shared rules: the names of its objects, the request sequence word and the
// error replies. Both ends include this file: the extension's KernelDeviceClient and the Manager's
// request handler.
//
// Objects (all per edition, from theEdition or any EditionIdentity): the Manager's window class, the
// mapping of one KernelRequest, the semaphores taken / complete / extended (initial 0, maximum 1) and
// the clients' lock ("KDPLCK" + edition code, a NamedRobustMutex that the Manager creates), which a
// client holds from its first write into the record to its last read, so that one request at a time
// uses the record across processes; a client that dies holding it leaves it to the next one.
//
// The sequence word (KernelRequest::RequestSequence, offset 2460) ties a reply to its request:
//
//   client, holding the lock:  ClaimSequence -> writes the arguments -> drains the three semaphores
//                              -> PublishSequence -> flushes and posts -> waits; after each wake-up
//                              ReadReplyState tells whether its reply is there.
//   Manager, on the message:   TakeSequence (nothing to do when it gives nothing: release no
//                              semaphore) -> releases taken -> CopyRequest (a torn copy is dropped) ->
//                              dispatches on the copy -> WriteBackReply -> flushes and releases
//                              complete. An operation that asks for an extended wait calls
//                              PublishExtendedWait and releases complete at once, and releases
//                              extended (not complete) once WriteBackReply is done.
//   Every request the Manager takes ends with WriteBackReply, also one that runs nothing (the
//   suppressed OpenDevice writes back the copy as it stands; a request of another family, the no-device
//   reply): the client accepts a completion only once its number is marked served. The semaphore is
//   released whether or not WriteBackReply wrote.
//
// The word holds a number (1 to kSequenceMask) and state bits. The client's claim and the Manager's
// write-back are compare-and-swap steps on it, so a reply to a request whose client gave up never
// overwrites the next client's arguments, and a late completion signal is recognised by the client
// (its number is not yet marked served) instead of completing the wrong request.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/device/kernel_request.h"

class EditionIdentity;

namespace request_channel {

// WM_USER + 100: the request message, posted to the Manager's window with wParam 0 and lParam 0.
inline constexpr uint32_t kRequestMessage = 0x0400 + 100;  // 1124

// Time-outs of the client (milliseconds).
inline constexpr uint32_t kTakenTimeoutMs = 7000;
inline constexpr uint32_t kCompleteTimeoutMs = 60000;

// Bits of the sequence word.
inline constexpr uint32_t kSequenceMask = 0x0FFFFFFFu;      // the number; 0 is never issued
inline constexpr uint32_t kSequenceWriting = 0x10000000u;   // a client is filling the record
inline constexpr uint32_t kSequenceServed = 0x20000000u;    // the Manager's reply is complete
inline constexpr uint32_t kSequenceExtended = 0x40000000u;  // complete released early; extended follows
inline constexpr uint32_t kSequenceReplying = 0x80000000u;  // the Manager is writing into the record

// Error replies that the Manager writes (ErrorCode, ErrorSource, ErrorDetail).
inline constexpr int32_t kReplyNoDeviceCode = static_cast<int32_t>(0x8007048Fu);  // device not connected
inline constexpr const char* kReplyNoDeviceSource = "Device Connection";
inline constexpr const char* kReplyNoDeviceSuffix = " has no device connected.";  // after ManagerTitle
inline constexpr int32_t kReplyFailedCode = static_cast<int32_t>(0x80004005u);  // E_FAIL
inline constexpr const char* kReplyFailedSource = "Manager";  // detail: the exception's text
inline constexpr int32_t kReplyBusyCode = static_cast<int32_t>(0x800700AAu);
inline constexpr const char* kReplyBusySource = "Manager";
inline constexpr const char* kReplyBusyDetail = "The device is busy.";

// Failures that the client raises itself (KernelDeviceClientException code, source, detail). The
// dispatcher refuses a reply path over kClientMaxPathBytes with the same code, source and path text.
inline constexpr int32_t kClientTooLongCode = static_cast<int32_t>(0x800700CEu);
inline constexpr const char* kClientTooLongSource = "Request";
inline constexpr const char* kClientPathTooLong = "The path is too long (at most 255 bytes).";
inline constexpr const char* kClientQueryTooLong = "The query is too long (at most 255 bytes).";
inline constexpr std::size_t kClientMaxPathBytes = 255;
inline constexpr int32_t kClientChannelCode = static_cast<int32_t>(0x80004005u);
inline constexpr const char* kClientChannelSource = "Device Connection";
inline constexpr const char* kClientChannelFailed = "The request channel failed.";
inline constexpr const char* kClientOtherReply = "The reply belonged to another request.";
// The clients' lock stayed held by another client past the request's time-outs (code kReplyBusyCode).
inline constexpr const char* kClientLockHeld =
    "Another program holds the device and has not let it go. Close the programs that use the device and try "
    "again.";

// The logical name of the clients' lock ("KDPLCK" + edition code), a NamedRobustMutex.
std::string LockName(const EditionIdentity& edition);
// The logical name of the Manager's serving lock ("KDPRUN" + edition code), a NamedRobustMutex that the
// Manager's serving thread holds while it serves: a client asks it (NamedRobustMutex::Held, no system
// call) whether the Manager still runs before it writes into the record.
std::string ServingLockName(const EditionIdentity& edition);

// ---- Client side (the caller holds the clients' lock) ------------------------------------------

// Claims the number after the one the word holds and marks the record as being written. Waits while
// the Manager is writing a late reply (at most `wait`); returns 0 when that does not end in time.
uint32_t ClaimSequence(KernelRequest& shared, std::chrono::milliseconds wait);
// Marks the record complete: the Manager may serve `sequence` from now on.
void PublishSequence(KernelRequest& shared, uint32_t sequence);

enum class ReplyState {
  kPending,   // not yet answered (a completion signal seen now was a late one)
  kExtended,  // the Manager asked for the extended wait (ExtendedWaitMs holds it)
  kServed,    // the reply is in the record
  kOther,     // the word holds another request's number
};
ReplyState ReadReplyState(const KernelRequest& shared, uint32_t sequence);

// ---- Manager side -------------------------------------------------------------------------------

// The number to serve when the record holds a published request other than `last_served`, which it
// then becomes; std::nullopt when there is nothing to serve (a stray or repeated message).
std::optional<uint32_t> TakeSequence(const KernelRequest& shared, uint32_t& last_served);
// Copies the record into `copy`; false when the client changed it meanwhile (drop the copy).
bool CopyRequest(const KernelRequest& shared, KernelRequest& copy, uint32_t sequence);
// Writes ExtendedWaitMs into the shared record and marks the extended wait, if the record still holds
// `sequence`; returns whether it did (only then release complete early).
bool PublishExtendedWait(KernelRequest& shared, uint32_t sequence, uint32_t milliseconds);
// Copies every field of `reply` but the sequence word into the shared record and marks it served, if
// the record still holds `sequence`; returns whether it did.
bool WriteBackReply(KernelRequest& shared, const KernelRequest& reply, uint32_t sequence);

// Puts an error reply into a record (ErrorCode and both texts, cut to their fields) and clears the
// other reply fields (IntResult, TextResult, InfoFlag, InfoText), so nothing of an earlier result
// travels with the error.
void SetErrorReply(KernelRequest& record, int32_t code, const std::string& source, const std::string& detail);

}  // namespace request_channel
