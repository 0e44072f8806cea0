// The shapes of the KernelDevice operations: for each, the C++ signature, how the dispatcher takes the
// arguments from a KernelRequest and stores the reply, and how a client proxy fills the record and reads
// the reply back. Each shape is written once here; kernel_operations.def names the shape of every row.
//
// Fields by shape (arguments -> reply):
//   Void                    none -> none                  VoidInt0   an int the record does not carry
//   VoidWindow              WindowArg -> none             IntWindow  WindowArg -> IntResult
//   Int                     none -> IntResult             IntInt     IntArg1     IntInt2   IntArg1, IntArg2
//   IntText                 TextArg1                      IntId      IdArg
//   IntIdInt                IdArg, IntArg1                IntIdInt3  IdArg, IntArg1..IntArg3
//   IntIdText               IdArg, TextArg1               IntIdTextInt  IdArg, TextArg1, IntArg1
//   IntIdId                 IdArg, IdArg2
//   IntOutId                out IdArg                     IntIdOutId2   IdArg, out IdArg2
//   IntTextOutId            TextArg1, out IdArg           IntOutIdTexts out IdArg, TextArg1..TextArg3
//   IntTextRecordOutId      TextArg1, TrackRecord, out IdArg
//   IntTextIdOutId2         TextArg1, IdArg, out IdArg2
//   IntTextContactIdOutId2  TextArg1, ContactRecord, IdArg, out IdArg2
//   IntIdNames              IdArg, out TextArg1, out TextArg2 (whole fields)
//   IntOutName              out TextArg1 (whole field)    IntOutNameText  out TextArg1, TextArg2
//   IntIdRecordOut          IdArg, out TrackRecord        IntIdRecordIn   IdArg, TrackRecord
//   IntTextRecordOut        TextArg1, out TrackRecord     IntRecordIn     TrackRecord
//   IntOutIdRecordOut       out IdArg, out TrackRecord
//   Text                    none -> TextResult            TextId     IdArg -> TextResult
//   NoteId                  IdArg -> NoteText             IntIdNote  IdArg, NoteText
//   IntIdContactOut         IdArg, out ContactRecord      IntIdContactIn  IdArg, ContactRecord
// Every shape whose name starts with Int replies in IntResult; Text shapes in TextResult.
//
// KOP_RET_<shape>          the return type
// KOP_PARAMS_<shape>(P)    the parameters as P(type, name), comma-separated
// KOP_DISPATCH_<shape>(n)  a statement for KernelDevice::DispatchRequest (locals r, intResult, textResult)
// KOP_PROXY_<shape>(n, code, flags)  an override for a client class (see client_proxy.h)
#pragma once

#include <cstdint>
#include <string>

#include "core/requests/operation_table.h"
#include "core/requests/request_fields.h"

// What a row's flags put before its declaration: the answer of a change must be read.
#define KOP_ATTR_kOpPlain
#define KOP_ATTR_kOpCapability
#define KOP_ATTR_kOpNoReplyCheck
#define KOP_ATTR_kOpClientConstant
#define KOP_ATTR_kOpPathReply
#define KOP_ATTR_kOpChanges [[nodiscard]]
#define KOP_NAMED(type, name) type name
#define KOP_UNNAMED(type, name) type

// ---- Signatures -------------------------------------------------------------------------------
#define KOP_RET_Void void
#define KOP_PARAMS_Void(P)
#define KOP_RET_VoidInt0 void
#define KOP_PARAMS_VoidInt0(P) P(int32_t, unused)
#define KOP_RET_VoidWindow void
#define KOP_PARAMS_VoidWindow(P) P(compat::Hwnd, window)
#define KOP_RET_Int int32_t
#define KOP_PARAMS_Int(P)
#define KOP_RET_IntInt int32_t
#define KOP_PARAMS_IntInt(P) P(int32_t, value)
#define KOP_RET_IntInt2 int32_t
#define KOP_PARAMS_IntInt2(P) P(int32_t, value1), P(int32_t, value2)
#define KOP_RET_IntText int32_t
#define KOP_PARAMS_IntText(P) P(const char*, text)
#define KOP_RET_IntWindow int32_t
#define KOP_PARAMS_IntWindow(P) P(compat::Hwnd, window)
#define KOP_RET_IntId int32_t
#define KOP_PARAMS_IntId(P) P(const KernelId&, id)
#define KOP_RET_IntIdInt int32_t
#define KOP_PARAMS_IntIdInt(P) P(const KernelId&, id), P(int32_t, value)
#define KOP_RET_IntIdInt3 int32_t
#define KOP_PARAMS_IntIdInt3(P) P(const KernelId&, id), P(int32_t, value1), P(int32_t, value2), P(int32_t, value3)
#define KOP_RET_IntIdText int32_t
#define KOP_PARAMS_IntIdText(P) P(const KernelId&, id), P(const char*, text)
#define KOP_RET_IntIdTextInt int32_t
#define KOP_PARAMS_IntIdTextInt(P) P(const KernelId&, id), P(const char*, text), P(int32_t, value)
#define KOP_RET_IntIdId int32_t
#define KOP_PARAMS_IntIdId(P) P(const KernelId&, id), P(const KernelId&, id2)
#define KOP_RET_IntOutId int32_t
#define KOP_PARAMS_IntOutId(P) P(KernelId&, out)
#define KOP_RET_IntIdOutId2 int32_t
#define KOP_PARAMS_IntIdOutId2(P) P(const KernelId&, id), P(KernelId&, out)
#define KOP_RET_IntTextOutId int32_t
#define KOP_PARAMS_IntTextOutId(P) P(const char*, text), P(KernelId&, out)
#define KOP_RET_IntOutIdTexts int32_t
#define KOP_PARAMS_IntOutIdTexts(P) P(KernelId&, out), P(const char*, text1), P(const char*, text2), P(const char*, text3)
#define KOP_RET_IntTextRecordOutId int32_t
#define KOP_PARAMS_IntTextRecordOutId(P) P(const char*, text), P(const _AUDIODATA&, record), P(KernelId&, out)
#define KOP_RET_IntTextIdOutId2 int32_t
#define KOP_PARAMS_IntTextIdOutId2(P) P(const char*, text), P(const KernelId&, id), P(KernelId&, out)
#define KOP_RET_IntTextContactIdOutId2 int32_t
#define KOP_PARAMS_IntTextContactIdOutId2(P) \
  P(const char*, text), P(const ContactRecord&, contact), P(const KernelId&, id), P(KernelId&, out)
#define KOP_RET_IntIdNames int32_t
#define KOP_PARAMS_IntIdNames(P) P(const KernelId&, id), P(FixedText&, name1), P(FixedText&, name2)
#define KOP_RET_IntOutName int32_t
#define KOP_PARAMS_IntOutName(P) P(FixedText&, name)
#define KOP_RET_IntOutNameText int32_t
#define KOP_PARAMS_IntOutNameText(P) P(FixedText&, name), P(const char*, text)
#define KOP_RET_IntIdRecordOut int32_t
#define KOP_PARAMS_IntIdRecordOut(P) P(const KernelId&, id), P(_AUDIODATA&, record)
#define KOP_RET_IntIdRecordIn int32_t
#define KOP_PARAMS_IntIdRecordIn(P) P(const KernelId&, id), P(const _AUDIODATA&, record)
#define KOP_RET_IntTextRecordOut int32_t
#define KOP_PARAMS_IntTextRecordOut(P) P(const char*, text), P(_AUDIODATA&, record)
#define KOP_RET_IntRecordIn int32_t
#define KOP_PARAMS_IntRecordIn(P) P(const _AUDIODATA&, record)
#define KOP_RET_IntOutIdRecordOut int32_t
#define KOP_PARAMS_IntOutIdRecordOut(P) P(KernelId&, out), P(_AUDIODATA*, record)
#define KOP_RET_Text std::string
#define KOP_PARAMS_Text(P)
#define KOP_RET_TextId std::string
#define KOP_PARAMS_TextId(P) P(const KernelId&, id)
#define KOP_RET_NoteId std::string
#define KOP_PARAMS_NoteId(P) P(const KernelId&, id)
#define KOP_RET_IntIdNote int32_t
#define KOP_PARAMS_IntIdNote(P) P(const KernelId&, id), P(const char*, text)
#define KOP_RET_IntIdContactOut int32_t
#define KOP_PARAMS_IntIdContactOut(P) P(const KernelId&, id), P(ContactRecord&, contact)
#define KOP_RET_IntIdContactIn int32_t
#define KOP_PARAMS_IntIdContactIn(P) P(const KernelId&, id), P(const ContactRecord&, contact)

// ---- Dispatcher: arguments from the record, replies into it ------------------------------------
// Every text, id and record is copied out of the record within its capacity (request_fields.h); out
// fields are written back whole after the operation returns. An out-only record, contact or name starts
// empty, never from the shared record: what an earlier request left there must not reach this caller
// through a field the operation does not fill.
#define KOP_IN_TEXT(var, field) const std::string var = request_fields::Text(r.field)
#define KOP_IN_ID(var, field) const KernelId var = request_fields::Id(r.field)
#define KOP_OUT_ID(var, field) KernelId var = request_fields::Id(r.field)

#define KOP_DISPATCH_Void(n) { n(); }
#define KOP_DISPATCH_VoidInt0(n) { n(0); }
#define KOP_DISPATCH_VoidWindow(n) { n(request_fields::Window(r.WindowArg)); }
#define KOP_DISPATCH_Int(n) { intResult = n(); }
#define KOP_DISPATCH_IntInt(n) { intResult = n(r.IntArg1); }
#define KOP_DISPATCH_IntInt2(n) { intResult = n(r.IntArg1, r.IntArg2); }
#define KOP_DISPATCH_IntText(n) { KOP_IN_TEXT(t1, TextArg1); intResult = n(t1.c_str()); }
#define KOP_DISPATCH_IntWindow(n) { intResult = n(request_fields::Window(r.WindowArg)); }
#define KOP_DISPATCH_IntId(n) { KOP_IN_ID(id, IdArg); intResult = n(id); }
#define KOP_DISPATCH_IntIdInt(n) { KOP_IN_ID(id, IdArg); intResult = n(id, r.IntArg1); }
#define KOP_DISPATCH_IntIdInt3(n) { KOP_IN_ID(id, IdArg); intResult = n(id, r.IntArg1, r.IntArg2, r.IntArg3); }
#define KOP_DISPATCH_IntIdText(n) { KOP_IN_ID(id, IdArg); KOP_IN_TEXT(t1, TextArg1); intResult = n(id, t1.c_str()); }
#define KOP_DISPATCH_IntIdTextInt(n) \
  { KOP_IN_ID(id, IdArg); KOP_IN_TEXT(t1, TextArg1); intResult = n(id, t1.c_str(), r.IntArg1); }
#define KOP_DISPATCH_IntIdId(n) { KOP_IN_ID(id, IdArg); KOP_IN_ID(id2, IdArg2); intResult = n(id, id2); }
#define KOP_DISPATCH_IntOutId(n) { KOP_OUT_ID(out, IdArg); intResult = n(out); r.IdArg = out; }
#define KOP_DISPATCH_IntIdOutId2(n) \
  { KOP_IN_ID(id, IdArg); KOP_OUT_ID(out, IdArg2); intResult = n(id, out); r.IdArg2 = out; }
#define KOP_DISPATCH_IntTextOutId(n) \
  { KOP_IN_TEXT(t1, TextArg1); KOP_OUT_ID(out, IdArg); intResult = n(t1.c_str(), out); r.IdArg = out; }
#define KOP_DISPATCH_IntOutIdTexts(n)                                                  \
  {                                                                                    \
    KOP_OUT_ID(out, IdArg); KOP_IN_TEXT(t1, TextArg1); KOP_IN_TEXT(t2, TextArg2);      \
    KOP_IN_TEXT(t3, TextArg3);                                                         \
    intResult = n(out, t1.c_str(), t2.c_str(), t3.c_str());                            \
    r.IdArg = out;                                                                     \
  }
#define KOP_DISPATCH_IntTextRecordOutId(n)                                             \
  {                                                                                    \
    KOP_IN_TEXT(t1, TextArg1); const _AUDIODATA rec = request_fields::Track(r.TrackRecord); \
    KOP_OUT_ID(out, IdArg);                                                            \
    intResult = n(t1.c_str(), rec, out);                                               \
    r.IdArg = out;                                                                     \
  }
#define KOP_DISPATCH_IntTextIdOutId2(n)                                                \
  {                                                                                    \
    KOP_IN_TEXT(t1, TextArg1); KOP_IN_ID(id, IdArg); KOP_OUT_ID(out, IdArg2);          \
    intResult = n(t1.c_str(), id, out);                                                \
    r.IdArg2 = out;                                                                    \
  }
#define KOP_DISPATCH_IntTextContactIdOutId2(n)                                         \
  {                                                                                    \
    KOP_IN_TEXT(t1, TextArg1); const ContactRecord c = request_fields::Contact(r.ContactRecord); \
    KOP_IN_ID(id, IdArg); KOP_OUT_ID(out, IdArg2);                                     \
    intResult = n(t1.c_str(), c, id, out);                                             \
    r.IdArg2 = out;                                                                    \
  }
#define KOP_DISPATCH_IntIdNames(n)                                                     \
  {                                                                                    \
    KOP_IN_ID(id, IdArg); FixedText n1;                                                \
    FixedText n2;                                                                      \
    intResult = n(id, n1, n2);                                                         \
    r.TextArg1 = n1; r.TextArg2 = n2;                                                  \
  }
#define KOP_DISPATCH_IntOutName(n) \
  { FixedText n1; intResult = n(n1); r.TextArg1 = n1; }
#define KOP_DISPATCH_IntOutNameText(n)                                                 \
  {                                                                                    \
    FixedText n1; KOP_IN_TEXT(t2, TextArg2);                                           \
    intResult = n(n1, t2.c_str());                                                     \
    r.TextArg1 = n1;                                                                   \
  }
#define KOP_DISPATCH_IntIdRecordOut(n) \
  { KOP_IN_ID(id, IdArg); _AUDIODATA rec; intResult = n(id, rec); r.TrackRecord = rec; }
#define KOP_DISPATCH_IntIdRecordIn(n) \
  { KOP_IN_ID(id, IdArg); const _AUDIODATA rec = request_fields::Track(r.TrackRecord); intResult = n(id, rec); }
#define KOP_DISPATCH_IntTextRecordOut(n)                                               \
  {                                                                                    \
    KOP_IN_TEXT(t1, TextArg1); _AUDIODATA rec;                                         \
    intResult = n(t1.c_str(), rec);                                                    \
    r.TrackRecord = rec;                                                               \
  }
#define KOP_DISPATCH_IntRecordIn(n) { const _AUDIODATA rec = request_fields::Track(r.TrackRecord); intResult = n(rec); }
#define KOP_DISPATCH_IntOutIdRecordOut(n)                                              \
  {                                                                                    \
    KOP_OUT_ID(out, IdArg); _AUDIODATA rec;                                            \
    intResult = n(out, &rec);                                                          \
    r.IdArg = out; r.TrackRecord = rec;                                                \
  }
#define KOP_DISPATCH_Text(n) { textResult = n(); }
#define KOP_DISPATCH_TextId(n) { KOP_IN_ID(id, IdArg); textResult = n(id); }
#define KOP_DISPATCH_NoteId(n) { KOP_IN_ID(id, IdArg); r.SetNoteText(n(id)); }
#define KOP_DISPATCH_IntIdNote(n) \
  { KOP_IN_ID(id, IdArg); const std::string note = request_fields::Note(r); intResult = n(id, note.c_str()); }
#define KOP_DISPATCH_IntIdContactOut(n) \
  { KOP_IN_ID(id, IdArg); ContactRecord c; intResult = n(id, c); r.ContactRecord = c; }
#define KOP_DISPATCH_IntIdContactIn(n) \
  { KOP_IN_ID(id, IdArg); const ContactRecord c = request_fields::Contact(r.ContactRecord); intResult = n(id, c); }
