/*
 * Writes a record's tags back by the extension of its FileName, settling for MP3 files which ID3
 * versions to write.
 */
#include "explorer/tags/tag_writer.h"

#include <filesystem>
#include <string>

#include "core/util/settings.h"
#include "core/util/utf8.h"
#include "explorer/tags/mp3_writer.h"
#include "explorer/tags/wma_tags.h"

int WriteTagForFile(const _AUDIODATA& record, int writeBoth) {
  const std::string extension = utf8::ToLower(std::filesystem::path(record.FileName.str()).extension().string());
  if (extension == ".mp3") {
    uint32_t v1 = 0;
    uint32_t v2 = 0;
    ReadRegistryDword("ATM_TWB_UseV1", v1);
    ReadRegistryDword("ATM_TWB_UseV2", v2);
    // Comes after the settings are read, so that they cannot undo the forced choice.
    if (writeBoth != 0) v1 = v2 = 1;
    if (v1 == 0 && v2 == 0) v1 = 1;
    return WriteMp3Tag(record, v1 != 0, v2 != 0);
  }
  if (extension == ".wma") return WriteWmaTag(record);
  return 1;
}
