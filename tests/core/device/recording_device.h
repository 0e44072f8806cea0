// A KernelDevice whose every operation records the call (its name and each argument as it arrived) and
// answers with sentinel values derived from the operation's position, for the dispatcher tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/device/kernel_device.h"
#include "core/requests/operation_table.h"

// The overriding methods are generated at the end of the class from the operation table, one REC_
// macro for each argument shape. The generated bodies record the arguments first, which also runs
// the hook, then fill any output arguments and return the sentinel. A hook that throws therefore
// leaves the call in the list but the outputs untouched.
class RecordingDevice : public KernelDevice {
 public:
  struct Call {
    std::string name;
    std::vector<std::string> args;  // "int:5", "text:abc", "id:1/2/3/4/name", "record:<artist>", ...
  };

  std::vector<Call> calls;
  // Text that text operations return instead of their sentinel, when set.
  std::string text_override;
  // A flag of its own, so that an empty text_override can be returned too.
  bool use_text_override = false;
  // Runs inside every operation (after recording), for example to throw or set notices.
  std::function<void(const std::string&)> hook;

  // The position sits in the low half of the number: position 10 gives 0x5EED000A. A result
  // delivered for the wrong operation is thus told apart from the right one.
  static int32_t IntSentinel(int32_t position) { return 0x5EED0000 + position; }
  static std::string TextSentinel(const char* name) { return std::string("reply-") + name; }
  // Position 12 gives 7012/-1/9/8/out-id. The words differ from one another and one is negative,
  // so swapped or unsigned handling shows.
  static KernelId OutId(int32_t position) { return KernelId(7000 + position, -1, 9, 8, "out-id"); }

  // Joins the four words and the name with slashes; an id without a name ends in a slash, as in
  // "1/2/3/4/".
  static std::string IdText(const KernelId& id) {
    return std::to_string(id.Id[0]) + "/" + std::to_string(id.Id[1]) + "/" + std::to_string(id.Id[2]) + "/" +
           std::to_string(id.Id[3]) + "/" + std::string(id.NameView());
  }

  // Positions 166 to 169 have no base body.
  int32_t FirstDevicePlaylist(KernelId&) override { return 0; }
  int32_t NextDevicePlaylist(KernelId&) override { return 0; }
  int32_t FirstDevicePlaylistTrack(const KernelId&, KernelId&) override { return 0; }
  int32_t NextDevicePlaylistTrack(const KernelId&, KernelId&) override { return 0; }

 private:
  // The arguments arrive already turned into strings, so what the operation later writes to its
  // outputs cannot change the recorded call.
  void Record(const char* name, std::vector<std::string> args) {
    calls.push_back(Call{name, std::move(args)});
    // The check is needed because calling an empty std::function throws std::bad_function_call.
    if (hook) hook(name);
  }
  std::string Text(const char* name) { return use_text_override ? text_override : TextSentinel(name); }
  static std::string I(int32_t v) { return "int:" + std::to_string(v); }
  // The pointer must not be null, since it is appended as a C string.
  static std::string T(const char* t) { return std::string("text:") + t; }
  static std::string D(const KernelId& id) { return "id:" + IdText(id); }
  // Same text as for an input id but with another prefix, so a test sees which arguments were
  // outputs and what they held on entry.
  static std::string O(const KernelId& id) { return "outid:" + IdText(id); }
  static std::string W(compat::Hwnd w) { return "window:" + std::to_string(w); }
  // Only the artist stands for the whole record, so a test that wants to recognise a record must
  // set its Artist.
  static std::string R(const _AUDIODATA& r) { return "record:" + std::string(r.Artist.View()); }
  static std::string C(const ContactRecord& c) { return "contact:" + std::string(c.Fields[0].View()); }
  static std::string N(const FixedText& f) { return "name:" + std::string(f.View()); }
  // Sets just Title and Size and leaves the other fields, Artist among them, as they came in, so a
  // test can see both the change and what was carried through.
  static void FillRecord(_AUDIODATA& r, int32_t pos) {
    r.Title.Assign("title-out");
    r.Size = pos;
  }

 public:
// The macros take the method name and its table position; #n turns the name into the recorded
// string. Shapes that return nothing ignore the position but still accept it, because the table
// expands each shape with the same two arguments.
#define REC_Void(n, pos) \
  void n() override { Record(#n, {}); }
#define REC_VoidInt0(n, pos) \
  void n(int32_t v) override { Record(#n, {I(v)}); }
#define REC_VoidWindow(n, pos) \
  void n(compat::Hwnd w) override { Record(#n, {W(w)}); }
// The return value is produced after Record, so the caller gets no sentinel when the hook throws.
#define REC_Int(n, pos) \
  int32_t n() override { Record(#n, {}); return IntSentinel(pos); }
#define REC_IntInt(n, pos) \
  int32_t n(int32_t v) override { Record(#n, {I(v)}); return IntSentinel(pos); }
#define REC_IntInt2(n, pos) \
  int32_t n(int32_t a, int32_t b) override { Record(#n, {I(a), I(b)}); return IntSentinel(pos); }
#define REC_IntText(n, pos) \
  int32_t n(const char* t) override { Record(#n, {T(t)}); return IntSentinel(pos); }
#define REC_IntWindow(n, pos) \
  int32_t n(compat::Hwnd w) override { Record(#n, {W(w)}); return IntSentinel(pos); }
#define REC_IntId(n, pos) \
  int32_t n(const KernelId& id) override { Record(#n, {D(id)}); return IntSentinel(pos); }
#define REC_IntIdInt(n, pos) \
  int32_t n(const KernelId& id, int32_t v) override { Record(#n, {D(id), I(v)}); return IntSentinel(pos); }
// Arguments are recorded in parameter order, so a dispatcher that mixes up the three numbers
// yields a different list.
#define REC_IntIdInt3(n, pos)                                                      \
  int32_t n(const KernelId& id, int32_t a, int32_t b, int32_t c) override {        \
    Record(#n, {D(id), I(a), I(b), I(c)});                                         \
    return IntSentinel(pos);                                                       \
  }
#define REC_IntIdText(n, pos) \
  int32_t n(const KernelId& id, const char* t) override { Record(#n, {D(id), T(t)}); return IntSentinel(pos); }
#define REC_IntIdTextInt(n, pos)                                             \
  int32_t n(const KernelId& id, const char* t, int32_t v) override {         \
    Record(#n, {D(id), T(t), I(v)});                                         \
    return IntSentinel(pos);                                                 \
  }
// Both ids are inputs and both carry the "id:" prefix; only their order in the list tells them
// apart.
#define REC_IntIdId(n, pos) \
  int32_t n(const KernelId& a, const KernelId& b) override { Record(#n, {D(a), D(b)}); return IntSentinel(pos); }
// The id is recorded before it is overwritten, so "outid:" shows what the caller passed in and not
// the sentinel.
#define REC_IntOutId(n, pos) \
  int32_t n(KernelId& out) override { Record(#n, {O(out)}); out = OutId(pos); return IntSentinel(pos); }
#define REC_IntIdOutId2(n, pos)                              \
  int32_t n(const KernelId& id, KernelId& out) override {    \
    Record(#n, {D(id), O(out)});                             \
    out = OutId(pos);                                        \
    return IntSentinel(pos);                                 \
  }
#define REC_IntTextOutId(n, pos)                             \
  int32_t n(const char* t, KernelId& out) override {         \
    Record(#n, {T(t), O(out)});                              \
    out = OutId(pos);                                        \
    return IntSentinel(pos);                                 \
  }
// The output id is the first parameter here, so it also comes first in the recorded list.
#define REC_IntOutIdTexts(n, pos)                                                  \
  int32_t n(KernelId& out, const char* a, const char* b, const char* c) override { \
    Record(#n, {O(out), T(a), T(b), T(c)});                                        \
    out = OutId(pos);                                                              \
    return IntSentinel(pos);                                                       \
  }
#define REC_IntTextRecordOutId(n, pos)                                     \
  int32_t n(const char* t, const _AUDIODATA& r, KernelId& out) override {  \
    Record(#n, {T(t), R(r), O(out)});                                      \
    out = OutId(pos);                                                      \
    return IntSentinel(pos);                                               \
  }
#define REC_IntTextIdOutId2(n, pos)                                         \
  int32_t n(const char* t, const KernelId& id, KernelId& out) override {    \
    Record(#n, {T(t), D(id), O(out)});                                      \
    out = OutId(pos);                                                       \
    return IntSentinel(pos);                                                \
  }
// The contact is represented by its field 0 only, and it is const, so nothing is written back to
// it.
#define REC_IntTextContactIdOutId2(n, pos)                                                        \
  int32_t n(const char* t, const ContactRecord& c, const KernelId& id, KernelId& out) override {  \
    Record(#n, {T(t), C(c), D(id), O(out)});                                                      \
    out = OutId(pos);                                                                             \
    return IntSentinel(pos);                                                                      \
  }
// The two names get different answers, so a caller that copies them back in the wrong order is
// noticed.
#define REC_IntIdNames(n, pos)                                              \
  int32_t n(const KernelId& id, FixedText& a, FixedText& b) override {      \
    Record(#n, {D(id), N(a), N(b)});                                        \
    a.Assign("expected-out");                                               \
    b.Assign("attached-out");                                               \
    return IntSentinel(pos);                                                \
  }
#define REC_IntOutName(n, pos) \
  int32_t n(FixedText& a) override { Record(#n, {N(a)}); a.Assign("name-out"); return IntSentinel(pos); }
#define REC_IntOutNameText(n, pos)                            \
  int32_t n(FixedText& a, const char* t) override {           \
    Record(#n, {N(a), T(t)});                                 \
    a.Assign("name-out");                                     \
    return IntSentinel(pos);                                  \
  }
// The record is both read and written: its incoming artist is recorded first, and FillRecord then
// sets Title and Size. Position 30 would come back as Size 30.
#define REC_IntIdRecordOut(n, pos)                              \
  int32_t n(const KernelId& id, _AUDIODATA& r) override {       \
    Record(#n, {D(id), R(r)});                                  \
    FillRecord(r, pos);                                         \
    return IntSentinel(pos);                                    \
  }
// The const counterpart: the record is noted but gets no output values.
#define REC_IntIdRecordIn(n, pos) \
  int32_t n(const KernelId& id, const _AUDIODATA& r) override { Record(#n, {D(id), R(r)}); return IntSentinel(pos); }
#define REC_IntTextRecordOut(n, pos)                            \
  int32_t n(const char* t, _AUDIODATA& r) override {            \
    Record(#n, {T(t), R(r)});                                   \
    FillRecord(r, pos);                                         \
    return IntSentinel(pos);                                    \
  }
#define REC_IntRecordIn(n, pos) \
  int32_t n(const _AUDIODATA& r) override { Record(#n, {R(r)}); return IntSentinel(pos); }
// The record is passed by pointer because it may be absent. Null is recorded as "record:null" and
// skipped when filling, while the id is still written.
#define REC_IntOutIdRecordOut(n, pos)                           \
  int32_t n(KernelId& out, _AUDIODATA* r) override {            \
    Record(#n, {O(out), r != nullptr ? R(*r) : "record:null"}); \
    out = OutId(pos);                                           \
    if (r != nullptr) FillRecord(*r, pos);                      \
    return IntSentinel(pos);                                    \
  }
// Text is asked for after Record, so a hook can set text_override and its flag for the very call
// it runs in.
#define REC_Text(n, pos) \
  std::string n() override { Record(#n, {}); return Text(#n); }
#define REC_TextId(n, pos) \
  std::string n(const KernelId& id) override { Record(#n, {D(id)}); return Text(#n); }
// Same body as the text shape with an id; it exists because the table's shape name is pasted into
// the macro name.
#define REC_NoteId(n, pos) \
  std::string n(const KernelId& id) override { Record(#n, {D(id)}); return Text(#n); }
// The parameters match the shape with an id and a text, but the "note:" prefix keeps the two apart
// in the recorded arguments.
#define REC_IntIdNote(n, pos) \
  int32_t n(const KernelId& id, const char* t) override { Record(#n, {D(id), "note:" + std::string(t)}); return IntSentinel(pos); }
// Records field 0 but writes field 1, so the incoming value of field 0 survives and can be checked
// next to the answer.
#define REC_IntIdContactOut(n, pos)                             \
  int32_t n(const KernelId& id, ContactRecord& c) override {    \
    Record(#n, {D(id), C(c)});                                  \
    c.Fields[1].Assign("contact-out");                          \
    return IntSentinel(pos);                                    \
  }
#define REC_IntIdContactIn(n, pos) \
  int32_t n(const KernelId& id, const ContactRecord& c) override { Record(#n, {D(id), C(c)}); return IntSentinel(pos); }

// Each table entry becomes one overriding method: an entry with name Foo, shape Int and position 5
// expands to REC_Int(Foo, 5). The code, body and flags columns are dropped. A shape without a
// matching REC_ macro does not compile, nor does one whose signature differs from the base method,
// because of override.
#define KERNEL_OP(pos, code, name, shape, body, flags) REC_##shape(name, pos)
// Slot entries expand to nothing, so they add no method here.
#define KERNEL_SLOT(pos, name)
#include "core/requests/kernel_operations.def"
#undef KERNEL_OP
#undef KERNEL_SLOT
};
