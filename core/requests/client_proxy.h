// The client proxies of the KernelDevice operations, one per shape: each writes the operation's
// arguments into the request record, clears the fields its out ids come back in, sends the request and
// copies the reply into the caller's results. Expanded inside a class derived from KernelDevice:
//
//   #define KERNEL_OP(pos, code, name, shape, body, flags) KOP_ATTR_##flags KOP_PROXY_##shape(name, code, flags)
//   #define KERNEL_SLOT(pos, name)
//   #include "core/requests/kernel_operations.def"
//
// The class provides
//   int32_t ProxyCapability(int32_t code);              the cached value of a capability code
//   <Call> BeginProxyCall(int32_t code, uint32_t flags);  takes the client's lock, checks the connection
// where <Call> has `KernelRequest& Record()` (the record to fill and read), `void Send()` (writes the
// standard fields and CommandCode, transacts, and runs the reply check unless flags has
// kOpNoReplyCheck; throws on failure) and releases the lock when destroyed.
//
// Capability rows answer from ProxyCapability without a request; kOpClientConstant rows return 0.
#pragma once

#include <string_view>

#include "core/requests/operation_shapes.h"

// A null pointer is sent as an empty text, because building a string_view from null is undefined.
// The argument is expanded twice, so pass a plain variable and not an expression with side
// effects.
#define KOP_PROXY_TEXT(t) std::string_view((t) != nullptr ? (t) : "")
// Expands to two declarations, so it must stand as statements of the function body, once per
// scope. `call` lives to the end of that scope: a returned value is taken from `r` before the lock
// is released, and the lock is also released when Send throws. `r` is marked maybe_unused for
// shapes that write and read no field.
#define KOP_PROXY_BEGIN(code, flags)             \
  auto call = BeginProxyCall((code), (flags));   \
  [[maybe_unused]] KernelRequest& r = call.Record()
// Needs the `r` that KOP_PROXY_BEGIN declares, and must come after Send, since IntResult is part
// of the reply. With kOpClientConstant the request has still been sent and the out parameters are
// still filled; only the returned number is replaced by 0.
#define KOP_PROXY_RESULT(flags) ((((flags) & kOpClientConstant) != 0) ? 0 : r.IntResult)

// For operations without arguments or result. IntResult is not looked at, so a failure reaches the
// caller only as an exception from Send. The table's shape column is pasted onto KOP_PROXY_, so a
// new shape needs a macro with exactly that suffix, and `override` makes a signature that differs
// from KernelDevice fail to compile.
#define KOP_PROXY_Void(n, code, flags) \
  void n() override { KOP_PROXY_BEGIN(code, flags); call.Send(); }
// The int32_t parameter is unnamed and never written to the record; it is there only to match the
// interface's signature.
#define KOP_PROXY_VoidInt0(n, code, flags) \
  void n(int32_t) override { KOP_PROXY_BEGIN(code, flags); call.Send(); }
// The handle travels as an int32_t, so only a value that fits in 32 bits arrives whole.
#define KOP_PROXY_VoidWindow(n, code, flags) \
  void n(compat::Hwnd window) override {     \
    KOP_PROXY_BEGIN(code, flags);            \
    r.WindowArg = static_cast<int32_t>(window); \
    call.Send();                             \
  }
// The one shape that tests kOpCapability. A capability row returns before BeginProxyCall, so it
// sends no request; the same flag on a row of another shape would not prevent the request. `flags`
// must be a constant expression for `if constexpr`. The expansion is not a template, so the
// compiler checks both branches for each row, and the class needs ProxyCapability and
// BeginProxyCall in either case.
#define KOP_PROXY_Int(n, code, flags)                          \
  int32_t n() override {                                       \
    if constexpr (((flags) & kOpCapability) != 0) {            \
      return ProxyCapability(code);                            \
    } else {                                                   \
      KOP_PROXY_BEGIN(code, flags);                            \
      call.Send();                                             \
      return KOP_PROXY_RESULT(flags);                          \
    }                                                          \
  }
// A single number travels in IntArg1; shapes with more numbers go on with IntArg2 and IntArg3 in
// parameter order.
#define KOP_PROXY_IntInt(n, code, flags) \
  int32_t n(int32_t value) override { KOP_PROXY_BEGIN(code, flags); r.IntArg1 = value; call.Send(); return KOP_PROXY_RESULT(flags); }
// Both values have the same type, so swapping the two assignments would still compile and send
// them in the wrong order.
#define KOP_PROXY_IntInt2(n, code, flags)                   \
  int32_t n(int32_t value1, int32_t value2) override {      \
    KOP_PROXY_BEGIN(code, flags);                           \
    r.IntArg1 = value1;                                     \
    r.IntArg2 = value2;                                     \
    call.Send();                                            \
    return KOP_PROXY_RESULT(flags);                         \
  }
// The text has to be assigned before Send, which transmits the record as it stands at that moment.
// A null `text` goes out as an empty one.
#define KOP_PROXY_IntText(n, code, flags) \
  int32_t n(const char* text) override { KOP_PROXY_BEGIN(code, flags); r.TextArg1.Assign(KOP_PROXY_TEXT(text)); call.Send(); return KOP_PROXY_RESULT(flags); }
// The window operation's reply is not read.
#define KOP_PROXY_IntWindow(n, code, flags)     \
  int32_t n(compat::Hwnd window) override {     \
    KOP_PROXY_BEGIN(code, flags);               \
    r.WindowArg = static_cast<int32_t>(window); \
    call.Send();                                \
    return 0;                                   \
  }
// IdArg carries the id the operation works on. In the shapes that return a new id and take none,
// the same field brings the reply instead.
#define KOP_PROXY_IntId(n, code, flags) \
  int32_t n(const KernelId& id) override { KOP_PROXY_BEGIN(code, flags); r.IdArg = id; call.Send(); return KOP_PROXY_RESULT(flags); }
// The id and the number use separate fields, so the order of the two assignments does not matter;
// both only have to come before Send.
#define KOP_PROXY_IntIdInt(n, code, flags)                 \
  int32_t n(const KernelId& id, int32_t value) override {  \
    KOP_PROXY_BEGIN(code, flags);                          \
    r.IdArg = id;                                          \
    r.IntArg1 = value;                                     \
    call.Send();                                           \
    return KOP_PROXY_RESULT(flags);                        \
  }
// The three numbers fill IntArg1 to IntArg3 in parameter order: a call n(id, 5, 6, 7) sends 5, 6
// and 7 in that order.
#define KOP_PROXY_IntIdInt3(n, code, flags)                                                \
  int32_t n(const KernelId& id, int32_t value1, int32_t value2, int32_t value3) override { \
    KOP_PROXY_BEGIN(code, flags);                                                          \
    r.IdArg = id;                                                                          \
    r.IntArg1 = value1;                                                                    \
    r.IntArg2 = value2;                                                                    \
    r.IntArg3 = value3;                                                                    \
    call.Send();                                                                           \
    return KOP_PROXY_RESULT(flags);                                                        \
  }
// Has the same C++ signature as KOP_PROXY_IntIdNote but puts the text in TextArg1. The compiler
// cannot tell the two apart, so the shape named in the table alone decides which field carries the
// text.
#define KOP_PROXY_IntIdText(n, code, flags)                    \
  int32_t n(const KernelId& id, const char* text) override {   \
    KOP_PROXY_BEGIN(code, flags);                              \
    r.IdArg = id;                                              \
    r.TextArg1.Assign(KOP_PROXY_TEXT(text));                   \
    call.Send();                                               \
    return KOP_PROXY_RESULT(flags);                            \
  }
// Combines the fields of the id, text and number shapes: IdArg, TextArg1 and IntArg1. The number
// is not a length for `text`, which is read up to its terminating zero.
#define KOP_PROXY_IntIdTextInt(n, code, flags)                                \
  int32_t n(const KernelId& id, const char* text, int32_t value) override {   \
    KOP_PROXY_BEGIN(code, flags);                                             \
    r.IdArg = id;                                                             \
    r.TextArg1.Assign(KOP_PROXY_TEXT(text));                                  \
    r.IntArg1 = value;                                                        \
    call.Send();                                                              \
    return KOP_PROXY_RESULT(flags);                                           \
  }
// Both ids are inputs here, and IdArg2 is not read back. They have the same type, so the parameter
// order is the only thing that tells them apart.
#define KOP_PROXY_IntIdId(n, code, flags)                           \
  int32_t n(const KernelId& id, const KernelId& id2) override {     \
    KOP_PROXY_BEGIN(code, flags);                                   \
    r.IdArg = id;                                                   \
    r.IdArg2 = id2;                                                 \
    call.Send();                                                    \
    return KOP_PROXY_RESULT(flags);                                 \
  }
// IdArg is cleared so that an id left in the record by an earlier call is neither sent nor taken
// for the reply. `out` is assigned only after Send returns: when Send throws it keeps its old
// value, and otherwise it is overwritten whatever the result number says.
#define KOP_PROXY_IntOutId(n, code, flags) \
  int32_t n(KernelId& out) override {      \
    KOP_PROXY_BEGIN(code, flags);          \
    r.IdArg.Clear();                       \
    call.Send();                           \
    out = r.IdArg;                         \
    return KOP_PROXY_RESULT(flags);        \
  }
// The input occupies IdArg, so the new id comes back in IdArg2. `id` is copied into the record
// before `out` is written, so a caller may pass the same variable for both.
#define KOP_PROXY_IntIdOutId2(n, code, flags)               \
  int32_t n(const KernelId& id, KernelId& out) override {   \
    KOP_PROXY_BEGIN(code, flags);                           \
    r.IdArg = id;                                           \
    r.IdArg2.Clear();                                       \
    call.Send();                                            \
    out = r.IdArg2;                                         \
    return KOP_PROXY_RESULT(flags);                         \
  }
// No id goes in, so the reply uses IdArg, unlike the shapes whose input id moves the reply to
// IdArg2. Reading the wrong one of the two would compile and return an unrelated id.
#define KOP_PROXY_IntTextOutId(n, code, flags)              \
  int32_t n(const char* text, KernelId& out) override {     \
    KOP_PROXY_BEGIN(code, flags);                           \
    r.TextArg1.Assign(KOP_PROXY_TEXT(text));                \
    r.IdArg.Clear();                                        \
    call.Send();                                            \
    out = r.IdArg;                                          \
    return KOP_PROXY_RESULT(flags);                         \
  }
// `out` comes first in the signature, yet it is written last, after Send. Each text is checked for
// null on its own, so a caller can leave out one of them and it is sent as empty.
#define KOP_PROXY_IntOutIdTexts(n, code, flags)                                               \
  int32_t n(KernelId& out, const char* text1, const char* text2, const char* text3) override { \
    KOP_PROXY_BEGIN(code, flags);                                                             \
    r.TextArg1.Assign(KOP_PROXY_TEXT(text1));                                                 \
    r.TextArg2.Assign(KOP_PROXY_TEXT(text2));                                                 \
    r.TextArg3.Assign(KOP_PROXY_TEXT(text3));                                                 \
    r.IdArg.Clear();                                                                          \
    call.Send();                                                                              \
    out = r.IdArg;                                                                            \
    return KOP_PROXY_RESULT(flags);                                                           \
  }
// The track record is input only: it is copied in as given and not read back, so the caller learns
// only the new id and the result number.
#define KOP_PROXY_IntTextRecordOutId(n, code, flags)                                \
  int32_t n(const char* text, const _AUDIODATA& record, KernelId& out) override {   \
    KOP_PROXY_BEGIN(code, flags);                                                   \
    r.TextArg1.Assign(KOP_PROXY_TEXT(text));                                        \
    r.TrackRecord = record;                                                         \
    r.IdArg.Clear();                                                                \
    call.Send();                                                                    \
    out = r.IdArg;                                                                  \
    return KOP_PROXY_RESULT(flags);                                                 \
  }
// The same id layout as KOP_PROXY_IntIdOutId2, input in IdArg and reply in IdArg2, with a text
// added. Only IdArg2 is cleared, because IdArg has just been given the caller's id.
#define KOP_PROXY_IntTextIdOutId2(n, code, flags)                               \
  int32_t n(const char* text, const KernelId& id, KernelId& out) override {     \
    KOP_PROXY_BEGIN(code, flags);                                               \
    r.TextArg1.Assign(KOP_PROXY_TEXT(text));                                    \
    r.IdArg = id;                                                               \
    r.IdArg2.Clear();                                                           \
    call.Send();                                                                \
    out = r.IdArg2;                                                             \
    return KOP_PROXY_RESULT(flags);                                             \
  }
// Fills a text, a contact and an id before sending, and takes the new id from IdArg2.
// `r.ContactRecord` is the record's field, which has the same name as the parameter's type.
#define KOP_PROXY_IntTextContactIdOutId2(n, code, flags)                                           \
  int32_t n(const char* text, const ContactRecord& contact, const KernelId& id, KernelId& out) override { \
    KOP_PROXY_BEGIN(code, flags);                                                                  \
    r.TextArg1.Assign(KOP_PROXY_TEXT(text));                                                       \
    r.ContactRecord = contact;                                                                     \
    r.IdArg = id;                                                                                  \
    r.IdArg2.Clear();                                                                              \
    call.Send();                                                                                   \
    out = r.IdArg2;                                                                                \
    return KOP_PROXY_RESULT(flags);                                                                \
  }
// The names come back in TextArg1 and TextArg2, the fields that other shapes use for text
// arguments. Both are copied out while `call` still holds the lock, since the next call may reuse
// the record.
#define KOP_PROXY_IntIdNames(n, code, flags)                                   \
  int32_t n(const KernelId& id, FixedText& name1, FixedText& name2) override { \
    KOP_PROXY_BEGIN(code, flags);                                              \
    r.IdArg = id;                                                              \
    call.Send();                                                               \
    name1 = request_fields::Field(r.TextArg1);                                 \
    name2 = request_fields::Field(r.TextArg2);                                 \
    return KOP_PROXY_RESULT(flags);                                            \
  }
// The name is delivered through the reference and the return value stays the operation's number,
// so a caller can look at both. If Send throws, `name` is unchanged.
#define KOP_PROXY_IntOutName(n, code, flags)      \
  int32_t n(FixedText& name) override {           \
    KOP_PROXY_BEGIN(code, flags);                 \
    call.Send();                                  \
    name = request_fields::Field(r.TextArg1);     \
    return KOP_PROXY_RESULT(flags);               \
  }
// The input text goes into TextArg2, not TextArg1, because TextArg1 is where the reply's name is
// read. This differs from the other shapes with a single text, which send it in TextArg1.
#define KOP_PROXY_IntOutNameText(n, code, flags)             \
  int32_t n(FixedText& name, const char* text) override {    \
    KOP_PROXY_BEGIN(code, flags);                            \
    r.TextArg2.Assign(KOP_PROXY_TEXT(text));                 \
    call.Send();                                             \
    name = request_fields::Field(r.TextArg1);                \
    return KOP_PROXY_RESULT(flags);                          \
  }
// TrackRecord serves as the reply here and is not filled before Send. It reaches the caller
// through request_fields::Track, while the shapes that send a track assign the caller's record
// directly.
#define KOP_PROXY_IntIdRecordOut(n, code, flags)                    \
  int32_t n(const KernelId& id, _AUDIODATA& record) override {      \
    KOP_PROXY_BEGIN(code, flags);                                   \
    r.IdArg = id;                                                   \
    call.Send();                                                    \
    record = request_fields::Track(r.TrackRecord);                  \
    return KOP_PROXY_RESULT(flags);                                 \
  }
// The counterpart of KOP_PROXY_IntIdRecordOut, with the same fields in the other direction. The
// signatures differ only in the const of `record`, and `override` rejects a row that names the
// wrong one.
#define KOP_PROXY_IntIdRecordIn(n, code, flags)                          \
  int32_t n(const KernelId& id, const _AUDIODATA& record) override {     \
    KOP_PROXY_BEGIN(code, flags);                                        \
    r.IdArg = id;                                                        \
    r.TrackRecord = record;                                              \
    call.Send();                                                         \
    return KOP_PROXY_RESULT(flags);                                      \
  }
// Like KOP_PROXY_IntIdRecordOut, but the track is asked for by a text in TextArg1, and IdArg is
// not set.
#define KOP_PROXY_IntTextRecordOut(n, code, flags)                  \
  int32_t n(const char* text, _AUDIODATA& record) override {        \
    KOP_PROXY_BEGIN(code, flags);                                   \
    r.TextArg1.Assign(KOP_PROXY_TEXT(text));                        \
    call.Send();                                                    \
    record = request_fields::Track(r.TrackRecord);                  \
    return KOP_PROXY_RESULT(flags);                                 \
  }
// The record is the whole argument: no separate id is written, so whatever identifies the track
// has to be inside `record`.
#define KOP_PROXY_IntRecordIn(n, code, flags)               \
  int32_t n(const _AUDIODATA& record) override {            \
    KOP_PROXY_BEGIN(code, flags);                           \
    r.TrackRecord = record;                                 \
    call.Send();                                            \
    return KOP_PROXY_RESULT(flags);                         \
  }
// `record` is a pointer because it is optional: with null the caller gets only the id. The request
// is the same in both cases; the check only skips the copy of the reply.
#define KOP_PROXY_IntOutIdRecordOut(n, code, flags)                          \
  int32_t n(KernelId& out, _AUDIODATA* record) override {                    \
    KOP_PROXY_BEGIN(code, flags);                                            \
    r.IdArg.Clear();                                                         \
    call.Send();                                                             \
    out = r.IdArg;                                                           \
    if (record != nullptr) *record = request_fields::Track(r.TrackRecord);   \
    return KOP_PROXY_RESULT(flags);                                          \
  }
// Returns the reply's text as the result, so IntResult is not passed on and kOpClientConstant has
// no effect on the returned value. The string is built before the lock is released.
#define KOP_PROXY_Text(n, code, flags) \
  std::string n() override { KOP_PROXY_BEGIN(code, flags); call.Send(); return request_fields::Text(r.TextResult); }
// Shares its C++ signature with KOP_PROXY_NoteId but reads TextResult. A row with the wrong one of
// the two shapes would still compile.
#define KOP_PROXY_TextId(n, code, flags)            \
  std::string n(const KernelId& id) override {      \
    KOP_PROXY_BEGIN(code, flags);                   \
    r.IdArg = id;                                   \
    call.Send();                                    \
    return request_fields::Text(r.TextResult);      \
  }
// request_fields::Note receives the whole record, where the other readers get a single field. The
// reply must therefore still be intact when it runs, which holds because `call` keeps the lock
// until the function returns.
#define KOP_PROXY_NoteId(n, code, flags)         \
  std::string n(const KernelId& id) override {   \
    KOP_PROXY_BEGIN(code, flags);                \
    r.IdArg = id;                                \
    call.Send();                                 \
    return request_fields::Note(r);              \
  }
// Writes through SetNoteText, a member of the record itself, instead of assigning TextArg1 as
// KOP_PROXY_IntIdText does. A null `text` is sent as an empty note and does not skip the request.
#define KOP_PROXY_IntIdNote(n, code, flags)                      \
  int32_t n(const KernelId& id, const char* text) override {     \
    KOP_PROXY_BEGIN(code, flags);                                \
    r.IdArg = id;                                                \
    r.SetNoteText(KOP_PROXY_TEXT(text));                         \
    call.Send();                                                 \
    return KOP_PROXY_RESULT(flags);                              \
  }
// `contact` is overwritten whenever Send returns, even if the result number reports a failure, so
// a caller should look at that number before using the contact. If Send throws, `contact` is
// untouched.
#define KOP_PROXY_IntIdContactOut(n, code, flags)                    \
  int32_t n(const KernelId& id, ContactRecord& contact) override {   \
    KOP_PROXY_BEGIN(code, flags);                                    \
    r.IdArg = id;                                                    \
    call.Send();                                                     \
    contact = request_fields::Contact(r.ContactRecord);              \
    return KOP_PROXY_RESULT(flags);                                  \
  }
// The contact is copied into the record before Send and not read back, so the caller's object
// stays as it was.
#define KOP_PROXY_IntIdContactIn(n, code, flags)                          \
  int32_t n(const KernelId& id, const ContactRecord& contact) override {  \
    KOP_PROXY_BEGIN(code, flags);                                         \
    r.IdArg = id;                                                         \
    r.ContactRecord = contact;                                            \
    call.Send();                                                          \
    return KOP_PROXY_RESULT(flags);                                       \
  }
