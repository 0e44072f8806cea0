// Conversion rules: which audio types the players of this edition take as they are, the rule stored
// per source type, the rules a user may choose from (by the decoders and encoders found), the texts
// that name a rule, the encoder settings of a target type, and whether a file may go to the player.
//
// A rule is a 32-bit value: the low word is the target audio type, the high word the action. Rules
// are stored as the numbers "Xc2_S01" to "Xc2_S11" of the edition key; conversion as a whole is
// switched on by "Xc2_On". All functions may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum TranscodeAction : uint32_t {
  kTranscodeUnchanged = 0,      // transfer the file as it is
  kTranscodeConvert = 1,        // convert to the target type, then transfer
  kTranscodeReduceBitrate = 2,  // convert to the same type at a lower bitrate, then transfer
};

// The separator between groups of a choice list; never stored.
inline constexpr uint32_t kTranscodeRuleSeparator = 0xFFFFFFFFu;

constexpr uint32_t MakeTranscodeRule(uint32_t action, int target) {
  return (action << 16) | (static_cast<uint32_t>(target) & 0xFFFFu);
}
constexpr uint32_t TranscodeRuleAction(uint32_t rule) { return rule >> 16; }
constexpr int TranscodeRuleTarget(uint32_t rule) { return static_cast<int>(rule & 0xFFFFu); }

// 1 when players of the edition kind play the audio type without conversion, else 0.
int IsNativeAudioType(int type, int editionKind);
// The same for the current edition (theEdition.Kind).
int IsNativeAudioType(int type);

// The rules offered for a source type, in the option page's order (separators included), and the
// position of the stored rule in it (0 when none is stored or it is no longer offered).
void BuildTranscodeRuleChoices(int sourceType, std::vector<uint32_t>& choices, int& index);
// The rule in force for a source type: the stored one when it is still offered, else the first
// offered; 0 when nothing is offered.
uint32_t GetTranscodeRule(int sourceType);
// Stores the rule of a source type (1 to 11); a separator or another type is not stored.
void SetTranscodeRule(int sourceType, uint32_t rule);
// Deletes the stored rules of all eleven types.
void ClearTranscodeRules();
// "Transfer without Vorning", "Convert to MP3, then Transfer", "Reduce Bitrate, then Transfer" or
// "Invalid Rule".
std::string FormatTranscodeRule(uint32_t rule);

// 1 when the file may go to the player: its type is played natively, or conversion is on and the
// type's rule converts it. Decided by the extension alone.
int IsTransferableFile(std::string_view path);

// How the encoder of a target type is set: CBR with a bitrate in kbit/s, or VBR with a quality.
struct EncoderSettings {
  bool Vbr = false;
  int32_t Value = 128;
};
// Reads "Xc_<EXT>_RateMode_VBR" (default 0), then "Xc_<EXT>_VBRQuality" with VBR or
// "Xc_<EXT>_CBRBitrate" (default 128) without, EXT being the target's extension in upper case. A
// VBR quality is on the LAME scale 0..9 for MP3 (absent: 4) and 0..100 for WMA (absent: 50); a value
// outside the scale is clamped to it.
EncoderSettings ReadEncoderSettings(int targetType);
