/*
 * Both ways of setting the words end in SetName, so one place bounds the name; equality looks at
 * the words first.
 */
#include "core/device/kernel_id.h"

#include "core/util/utf8.h"

KernelId::KernelId(int32_t id0, int32_t id1, int32_t id2, int32_t id3, std::string_view name)
    : Id{id0, id1, id2, id3} {
  SetName(name);
}

void KernelId::SetName(std::string_view name) { utf8::CopyBounded(Name, sizeof Name, name); }

void KernelId::Set(int32_t id0, int32_t id1, int32_t id2, int32_t id3, std::string_view name) {
  Id[0] = id0;
  Id[1] = id1;
  Id[2] = id2;
  Id[3] = id3;
  SetName(name);
}

bool operator==(const KernelId& a, const KernelId& b) {
  // Padding takes no part; ids with equal words but different names are unequal.
  return std::memcmp(a.Id, b.Id, sizeof a.Id) == 0 && utf8::Compare(a.NameView(), b.NameView()) == 0;
}
