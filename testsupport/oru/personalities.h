// The emulated player models besides the Stellan flash player (FlashPersonality, emulated_player.h), and
// the files of the disk players.
#pragma once

#include <cstdint>
#include <vector>

#include "testsupport/oru/emulated_player.h"

namespace oru_test {

// The first flash players (0x5001, 0x5002, 0x5003, 0x5008): no UTF-8, storages counted in bytes under the
// player's own names, a codec list ending with a zero word, files listed by number in a stable order.
PlayerPersonality RuvarePersonality(uint16_t product_id = 0x5001);
// The disk players (0x5202, 0x5801): ready while the buttons word has bit 0x20, one storage counted in
// 1024-byte blocks, the files listed as a database of 256-byte records and deleted by position.
PlayerPersonality GranitePersonality(uint16_t product_id = 0x5202);
// The first-generation S-series flash players of the Divozova family (0x5005, 0x5006, 0x5007, 0x5009):
// UTF-8 texts, two storages named by the player and counted in bytes, files in 16 KiB clusters, and the
// first generation's answers (classic_answers). 0x5005 refuses the codec request.
PlayerPersonality DivozovaPersonality(uint16_t product_id = 0x5005);
// The catalogue players (0x5220, 0x5221): no catalogue until the host writes one, one disk storage and the
// unlisted storage 5, the disk identity, battery and button blocks. Blocks take no time unless a test sets
// block_ms or block_bytes_per_ms.
PlayerPersonality SlatePersonality(uint16_t product_id = 0x5220);
// The model of a product id (the Stellan flash player for the ids of no other model).
PlayerPersonality PersonalityFor(uint16_t product_id);

// A disk player's file at position entry.fid: the descriptor with its embedded database record (short-form
// name unless entry.long_name).
EmulatedFile MakeGraniteFile(const FileEntry& entry);

// The catalogue image of a catalogue player holding `files` (tunes and other files, as the host would add
// them); empty when the image cannot be built.
std::vector<uint8_t> SlateCatalogue(const std::vector<FileEntry>& files);

}  // namespace oru_test
