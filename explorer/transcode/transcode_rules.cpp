/*
 * Works out what may happen to a file of a given audio type from three inputs: the types the
 * edition's players take, the decoders and encoders found, and the rule stored in the settings.
 * BuildTranscodeRuleChoices combines them into a list, and GetTranscodeRule picks the entry in
 * force, which IsTransferableFile then tests. The list is rebuilt on each call, so a stored rule
 * whose codec has gone falls back to the first choice without being erased.
 */
#include "explorer/transcode/transcode_rules.h"

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <cstdio>

#include "core/device/audio_type.h"
#include "core/util/edition.h"
#include "core/util/settings.h"
#include "core/util/utf8.h"
#include "explorer/transcode/codec_probe.h"

namespace {

// One bit per type number: types 1 and 3 give 2 | 8 = 10. Type numbers must stay below 32.
constexpr uint32_t Types(std::initializer_list<int> types) {
  uint32_t mask = 0;
  for (int t : types) mask |= 1u << t;
  return mask;
}

uint32_t NativeTypes(int editionKind) {
  switch (editionKind) {
    // The Oru players of the Pemmet Manager take MP3 and WMA (and AAC) only: WAV, Ogg and FLAC go converted.
    case 2: return Types({AudioTypeMp3, AudioTypeWma});
    case 4:
      return Types({AudioTypeWav, AudioTypeMp3, AudioTypeM4a, AudioTypeAa, AudioTypeM4p, AudioTypeM4b, AudioTypeMp4});
    case 7:
    case 8: return Types({AudioTypeWav, AudioTypeMp3, AudioTypeWma, AudioTypeOgg});
    case 9:
      return Types({AudioTypeWav, AudioTypeMp3, AudioTypeWma, AudioTypeM4a, AudioTypeAa, AudioTypeM4p, AudioTypeM4b,
                    AudioTypeMp4, AudioTypeOgg, AudioTypeFlac});
    default: return Types({AudioTypeWav, AudioTypeMp3, AudioTypeWma});
  }
}

// Guards both the bit shift in IsNativeAudioType and the setting names, which exist for this range
// only.
bool IsRuleType(int type) { return type >= AudioTypeWav && type <= AudioTypeFlac; }

// Type 3 gives "Xc2_S03".
std::string RuleValueName(int type) {
  char name[16];
  std::snprintf(name, sizeof name, "Xc2_S%02d", type);
  return name;
}

bool HasDecoder(int type) {
  std::string name;
  return FindDecoder(type, name) != 0;
}

bool HasEncoder(int type) {
  std::string name;
  return FindEncoder(type, name) != 0;
}

}  // namespace

int IsNativeAudioType(int type, int editionKind) {
  // The range test comes first, so an unknown type is never used as a shift count.
  return IsRuleType(type) && (NativeTypes(editionKind) & (1u << type)) != 0 ? 1 : 0;
}

int IsNativeAudioType(int type) { return IsNativeAudioType(type, theEdition.Kind); }

// The first entry is never a separator: a native type starts with Unchanged and another type with
// its first conversion. Index 0 is therefore a usable default whenever the list is not empty.
void BuildTranscodeRuleChoices(int sourceType, std::vector<uint32_t>& choices, int& index) {
  choices.clear();
  index = 0;
  const bool native = IsNativeAudioType(sourceType) != 0;
  const bool decodes = HasDecoder(sourceType);
  // Every other native type with an encoder, as a conversion; after a separator when asked (only when
  // there is a conversion to follow it).
  const auto addConversions = [&](bool separated) {
    for (int target = AudioTypeWav; target <= AudioTypeFlac; ++target) {
      if (target == sourceType || !IsNativeAudioType(target) || !HasEncoder(target)) continue;
      // Pushed only once a target has qualified, and then switched off, so the list never ends in
      // a separator.
      if (separated) choices.push_back(kTranscodeRuleSeparator);
      separated = false;
      choices.push_back(MakeTranscodeRule(kTranscodeConvert, target));
    }
  };
  if (native) {
    choices.push_back(MakeTranscodeRule(kTranscodeUnchanged, sourceType));
    // Reducing the bitrate decodes and encodes again into the same type, so both codecs are
    // needed. WAV is left out.
    if (decodes && sourceType != AudioTypeWav && HasEncoder(sourceType)) {
      choices.push_back(kTranscodeRuleSeparator);
      choices.push_back(MakeTranscodeRule(kTranscodeReduceBitrate, sourceType));
    }
    if (decodes) addConversions(true);
  } else if (decodes) {
    addConversions(false);
  }

  if (!IsRuleType(sourceType)) return;
  uint32_t stored = 0;
  ReadRegistryDword(RuleValueName(sourceType), stored);
  // The separator can occur in the list, so a stored one would be found there and selected if it
  // were not turned away here.
  if (stored == 0 || stored == kTranscodeRuleSeparator) return;
  // Compares action and target together: converting to type 2 is 0x10002 and matches only that
  // entry.
  const auto found = std::find(choices.begin(), choices.end(), stored);
  if (found != choices.end()) index = static_cast<int>(found - choices.begin());
}

uint32_t GetTranscodeRule(int sourceType) {
  std::vector<uint32_t> choices;
  int index = 0;
  BuildTranscodeRuleChoices(sourceType, choices, index);
  return choices.empty() ? 0 : choices[static_cast<size_t>(index)];
}

void SetTranscodeRule(int sourceType, uint32_t rule) {
  if (!IsRuleType(sourceType) || rule == kTranscodeRuleSeparator) return;
  WriteRegistryDword(RuleValueName(sourceType), rule);
}

void ClearTranscodeRules() {
  for (int type = AudioTypeWav; type <= AudioTypeFlac; ++type) DeleteRegistryValue(RuleValueName(type));
}

std::string FormatTranscodeRule(uint32_t rule) {
  switch (TranscodeRuleAction(rule)) {
    case kTranscodeUnchanged: return "Transfer without Vorning";
    case kTranscodeConvert:
      return "Convert to " + utf8::ToUpper(AudioTypeToExtension(TranscodeRuleTarget(rule))) + ", then Transfer";
    case kTranscodeReduceBitrate: return "Reduce Bitrate, then Transfer";
    default: return "Invalid Rule";
  }
}

int IsTransferableFile(std::string_view path) {
  const int type = AudioTypeFromPath(path);
  // A native type passes before any setting is read, so it can go even with conversion switched
  // off.
  if (IsNativeAudioType(type)) return 1;
  uint32_t on = 0;
  ReadRegistryDword("Xc2_On", on);
  if (on == 0) return 0;
  const uint32_t rule = GetTranscodeRule(type);
  // Above 0xFFFF the action word is not 0, meaning convert or reduce. Unchanged for type 5 is just
  // 5, and 0 means nothing was offered; neither lets a non-native file through.
  return rule > 0xFFFFu && rule != kTranscodeRuleSeparator ? 1 : 0;
}

EncoderSettings ReadEncoderSettings(int targetType) {
  const std::string ext = utf8::ToUpper(AudioTypeToExtension(targetType));
  uint32_t vbr = 0;
  ReadRegistryDword("Xc_" + ext + "_RateMode_VBR", vbr);
  EncoderSettings settings;
  settings.Vbr = vbr != 0;
  if (!settings.Vbr) {
    // A bitrate is returned as stored, without clamping; the preset 128 stands when there is none.
    ReadRegistryDword("Xc_" + ext + "_CBRBitrate", settings.Value);
    return settings;
  }
  // For targets other than MP3 and WMA the full range stays, so the clamp below changes nothing.
  int32_t low = INT32_MIN, high = INT32_MAX;
  if (targetType == AudioTypeMp3) {
    settings.Value = 4;
    low = 0;
    high = 9;
  } else if (targetType == AudioTypeWma) {
    settings.Value = 50;
    low = 0;
    high = 100;
  }
  ReadRegistryDword("Xc_" + ext + "_VBRQuality", settings.Value);
  settings.Value = std::clamp(settings.Value, low, high);
  return settings;
}
