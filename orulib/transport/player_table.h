// The Oru players the library looks for on the USB, by product id, in the order discovery walks them.
// Every product id stands in one row. 0x5801 is served by a channel but never discovered.
#pragma once

#include <array>
#include <cstdint>

namespace oru {

inline constexpr std::array<uint16_t, 21> kOruPlayerProductIds = {
    0x5003, 0x5001, 0x5002, 0x5008, 0x5202, 0x5005, 0x5010, 0x5009, 0x5007, 0x5006, 0x5220,
    0x5221, 0x5210, 0x500C, 0x500D, 0x500E, 0x500F, 0x501C, 0x501D, 0x501E, 0x501F,
};

}  // namespace oru
