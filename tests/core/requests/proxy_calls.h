// Calls every coded operation of a KernelDevice with fixed sentinel arguments, for the tests that send
// the proxies through a record (in one process or to a serving process) and check what arrives.
#pragma once

#include <cstdint>
#include <string>

#include "core/device/audio_data.h"
#include "core/device/contact_record.h"
#include "core/device/fixed_text.h"
#include "core/device/kernel_id.h"

namespace proxy_calls {

// What the caller got back.
struct Result {
  int64_t value = -12345;  // the int result (or -12345 for operations that return nothing)
  std::string text;
  // Not zero, so an id left alone (555) can be told from one that was cleared (0).
  KernelId out{555, 555, 555, 555, "caller's old id"};
  FixedText name1, name2;
  _AUDIODATA record;
  ContactRecord contact;
};

// No number repeats within or between the two ids, so swapped fields or swapped ids show up in the
// recorded arguments.
const KernelId kId1(201, 202, 203, 204, "id-one");
const KernelId kId2(301, 302, 303, 304, "id-two");

_AUDIODATA InRecord() {
  _AUDIODATA r;
  r.Artist.Assign("rec-artist");
  return r;
}
ContactRecord InContact() {
  ContactRecord c;
  c.Fields[0].Assign("contact-zero");
  return c;
}

// One macro per shape, each suffix spelled exactly like the shape in the operation table, because
// CallRow pastes the two together. A shape without its macro breaks the build.
#define CALL_Void(c, n, res) c.n()
// The 77 is there to be dropped: the loopback test expects the server to see 0.
#define CALL_VoidInt0(c, n, res) c.n(77)
#define CALL_VoidWindow(c, n, res) c.n(4242)
#define CALL_Int(c, n, res) res.value = c.n()
#define CALL_IntInt(c, n, res) res.value = c.n(101)
#define CALL_IntInt2(c, n, res) res.value = c.n(101, 102)
#define CALL_IntText(c, n, res) res.value = c.n("arg-one")
#define CALL_IntWindow(c, n, res) res.value = c.n(4242)
#define CALL_IntId(c, n, res) res.value = c.n(kId1)
#define CALL_IntIdInt(c, n, res) res.value = c.n(kId1, 101)
#define CALL_IntIdInt3(c, n, res) res.value = c.n(kId1, 101, 102, 103)
#define CALL_IntIdText(c, n, res) res.value = c.n(kId1, "arg-one")
#define CALL_IntIdTextInt(c, n, res) res.value = c.n(kId1, "arg-one", 101)
#define CALL_IntIdId(c, n, res) res.value = c.n(kId1, kId2)
#define CALL_IntOutId(c, n, res) res.value = c.n(res.out)
#define CALL_IntIdOutId2(c, n, res) res.value = c.n(kId1, res.out)
#define CALL_IntTextOutId(c, n, res) res.value = c.n("arg-one", res.out)
#define CALL_IntOutIdTexts(c, n, res) res.value = c.n(res.out, "arg-one", "arg-two", "arg-three")
#define CALL_IntTextRecordOutId(c, n, res) res.value = c.n("arg-one", InRecord(), res.out)
#define CALL_IntTextIdOutId2(c, n, res) res.value = c.n("arg-one", kId1, res.out)
#define CALL_IntTextContactIdOutId2(c, n, res) res.value = c.n("arg-one", InContact(), kId1, res.out)
#define CALL_IntIdNames(c, n, res) res.value = c.n(kId1, res.name1, res.name2)
#define CALL_IntOutName(c, n, res) res.value = c.n(res.name1)
// Passes "arg-two" although it is the only text, and the expected server arguments name the same
// one.
#define CALL_IntOutNameText(c, n, res) res.value = c.n(res.name1, "arg-two")
#define CALL_IntIdRecordOut(c, n, res) res.value = c.n(kId1, res.record)
#define CALL_IntIdRecordIn(c, n, res) res.value = c.n(kId1, InRecord())
#define CALL_IntTextRecordOut(c, n, res) res.value = c.n("arg-one", res.record)
#define CALL_IntRecordIn(c, n, res) res.value = c.n(InRecord())
// The one shape here that takes its record by pointer.
#define CALL_IntOutIdRecordOut(c, n, res) res.value = c.n(res.out, &res.record)
#define CALL_Text(c, n, res) res.text = c.n()
#define CALL_TextId(c, n, res) res.text = c.n(kId1)
#define CALL_NoteId(c, n, res) res.text = c.n(kId1)
#define CALL_IntIdNote(c, n, res) res.value = c.n(kId1, "note-in")
#define CALL_IntIdContactOut(c, n, res) res.value = c.n(kId1, res.contact)
#define CALL_IntIdContactIn(c, n, res) res.value = c.n(kId1, InContact())

// Turns a position into a direct call on the device: position 4 has shape Text and name
// GetVersionText, so it runs res.text = client.GetVersionText(). A position without a case does
// nothing and leaves res with its initial values. Exceptions from the call reach the caller.
template <typename Device>
void CallRow(Device& client, int32_t position, Result& res) {
  switch (position) {
#define KERNEL_OP(pos, code, name, shape, body, flags) \
  case pos:                                            \
    CALL_##shape(client, name, res);                   \
    break;
// Uncoded positions expand to nothing and so get no case. Two rows with the same position would
// not compile, since case labels must differ.
#define KERNEL_SLOT(pos, name)
#include "core/requests/kernel_operations.def"
#undef KERNEL_OP
#undef KERNEL_SLOT
  }
}

}  // namespace proxy_calls
