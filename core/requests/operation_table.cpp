/*
 * Looks up operation rows by request code or interface position, and capability codes by index.
 * Each lookup is a binary search whose lower bound must match exactly, otherwise it reports
 * nothing found.
 */
#include "core/requests/operation_table.h"

namespace {

// Row indexes sorted by code, for the binary search of FindKernelOperation.
constexpr auto kByCode = [] {
  std::array<uint16_t, kKernelOperationCount> order{};
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint16_t>(i);
  // Sorts indexes, not rows, because FindKernelOperationAt needs the table itself in ascending
  // position order.
  std::sort(order.begin(), order.end(),
            [](uint16_t a, uint16_t b) { return kKernelOperations[a].code < kKernelOperations[b].code; });
  return order;
}();

}  // namespace

const KernelOperation* FindKernelOperation(int32_t code) {
  auto it = std::lower_bound(kByCode.begin(), kByCode.end(), code,
                             [](uint16_t index, int32_t c) { return kKernelOperations[index].code < c; });
  // The search stops at the first code not below the request: with codes 10 and 20, asking for 15
  // lands on 20 and is rejected here.
  if (it == kByCode.end() || kKernelOperations[*it].code != code) return nullptr;
  return &kKernelOperations[*it];
}

const KernelOperation* FindKernelOperationAt(int32_t position) {
  auto it = std::lower_bound(std::begin(kKernelOperations), std::end(kKernelOperations), position,
                             [](const KernelOperation& op, int32_t p) { return op.position < p; });
  if (it == std::end(kKernelOperations) || it->position != position) return nullptr;
  return &*it;
}

std::optional<std::size_t> CapabilityIndex(int32_t code) {
  auto it = std::lower_bound(kCapabilityCodes.begin(), kCapabilityCodes.end(), code);
  if (it == kCapabilityCodes.end() || *it != code) return std::nullopt;
  return static_cast<std::size_t>(it - kCapabilityCodes.begin());
}
