/*
 * Keeps a bounded list of thread ids; while held, known threads stay held, and an unknown one ends
 * the hold.
 */
#include "manager/app/connect_hold.h"

#include <algorithm>

bool ConnectHold::Holds(int32_t thread) {
  const auto known = std::find(threads_.begin(), threads_.end(), thread);
  if (held_ && known != threads_.end()) return true;
  held_ = false;
  if (known != threads_.end()) threads_.erase(known);
  if (threads_.size() == kRemembered) threads_.erase(threads_.begin());
  threads_.push_back(thread);
  return false;
}
