/*
 * Embeds this build's version record in the module's own ELF section and finds such a record in a
 * file. FindRecord opens the path, checks the ELF identification, lets ReadSections load the
 * section table for the 32- or 64-bit layout, then looks for the section by name and decodes its
 * numbers. Offsets and lengths taken from the file are checked against its size before they are
 * used for a read. The public functions turn the three outcomes of that search into a text or a
 * yes/no answer.
 */
#include "core/util/version.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <vector>

#include "core/util/build_version.h"
#include "core/util/edition.h"

namespace {

constexpr char kSectionName[] = ".ferrow_version";

// The layout is the file format: FindRecord reads these bytes straight from the section into this
// struct, so the order and width of the fields must stay as they are.
struct VersionRecord {
  char magic[8];
  std::uint16_t numbers[4];  // little-endian
};
static_assert(sizeof(VersionRecord) == 16);

// The record of this module, kept by the linker in its own section.
__attribute__((section(".ferrow_version"), used)) const VersionRecord kOwnRecord = {
    {'F', 'E', 'R', 'V', 'E', 'R', '1', '\0'},
    {FERROW_VERSION_MAJOR, FERROW_VERSION_MINOR, FERROW_VERSION_PATCH, 0}};

// Owns the descriptor and closes it on destruction; copying is deleted because two owners would
// close the same descriptor twice.
class File {
 public:
  explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool Open() const { return fd_ >= 0; }
  // Yields 0 when fstat fails or the path is no regular file, so the first range check in
  // FindRecord fails and such a path counts as having no record.
  std::uint64_t Size() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  }
  // Reads exactly `n` bytes at `offset` (checked against the file's size by the caller).
  bool ReadAt(std::uint64_t offset, void* out, std::size_t n) const {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
      // pread may deliver fewer bytes than asked, hence the loop; an error or the end of the file
      // before `n` bytes makes the whole read fail.
      ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
    return true;
  }

 private:
  int fd_;
};

// Subtracts rather than adds, so huge values from a file cannot wrap around: offset 90 and length
// 20 in size 100 fail because 20 > 10.
bool Within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

struct Section {
  std::uint32_t name;
  std::uint32_t type;
  std::uint64_t offset;
  std::uint64_t size;
};

template <typename Ehdr, typename Shdr>
std::optional<std::vector<Section>> ReadSections(const File& f, std::uint64_t fileSize, std::uint16_t& nameIndex) {
  Ehdr eh{};
  if (!Within(0, sizeof eh, fileSize) || !f.ReadAt(0, &eh, sizeof eh)) return std::nullopt;
  // The entry size must match because the loop steps by sizeof(Shdr), and the name table's index
  // must lie below the count because FindRecord indexes the result with it unchecked.
  if (eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum) return std::nullopt;
  if (!Within(eh.e_shoff, std::uint64_t{eh.e_shnum} * sizeof(Shdr), fileSize)) return std::nullopt;
  std::vector<Section> sections;
  for (std::uint16_t i = 0; i < eh.e_shnum; ++i) {
    Shdr sh{};
    if (!f.ReadAt(eh.e_shoff + std::uint64_t{i} * sizeof(Shdr), &sh, sizeof sh)) return std::nullopt;
    sections.push_back({sh.sh_name, sh.sh_type, sh.sh_offset, sh.sh_size});
  }
  nameIndex = eh.e_shstrndx;
  return sections;
}

// kNone also covers files that cannot be opened or parsed as little-endian ELF; kDamaged is
// reached only once a section of the right name was found.
enum class Found { kNone, kDamaged, kRecord };

// Looks for the version record in an ELF file.
Found FindRecord(const std::string& path, ModuleVersion& out) {
  File f(path);
  if (!f.Open()) return Found::kNone;
  std::uint64_t size = f.Size();
  unsigned char ident[EI_NIDENT] = {};
  if (!Within(0, sizeof ident, size) || !f.ReadAt(0, ident, sizeof ident)) return Found::kNone;
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB) return Found::kNone;
  std::uint16_t nameIndex = 0;
  std::optional<std::vector<Section>> sections;
  if (ident[EI_CLASS] == ELFCLASS64) {
    sections = ReadSections<Elf64_Ehdr, Elf64_Shdr>(f, size, nameIndex);
  } else if (ident[EI_CLASS] == ELFCLASS32) {
    sections = ReadSections<Elf32_Ehdr, Elf32_Shdr>(f, size, nameIndex);
  }
  if (!sections) return Found::kNone;
  const Section& names = (*sections)[nameIndex];
  if (!Within(names.offset, names.size, size)) return Found::kNone;
  for (const Section& s : *sections) {
    // `name` is an offset into the name table; a rest shorter than the 16 bytes of the wanted name
    // with its terminator cannot match. With a table of 100 bytes, offset 90 leaves 10 and is
    // skipped.
    if (s.name >= names.size || names.size - s.name < sizeof kSectionName) continue;
    char name[sizeof kSectionName] = {};
    if (!f.ReadAt(names.offset + s.name, name, sizeof name)) return Found::kNone;
    // The terminator is compared too, so a longer name with the same beginning does not match.
    if (std::memcmp(name, kSectionName, sizeof kSectionName) != 0) continue;
    VersionRecord rec{};
    // The first section of that name decides: a failure here ends the search instead of trying
    // later sections. SHT_NOBITS sections occupy no bytes in the file.
    if (s.type == SHT_NOBITS || s.size < sizeof rec || !Within(s.offset, sizeof rec, size) ||
        !f.ReadAt(s.offset, &rec, sizeof rec) || std::memcmp(rec.magic, kOwnRecord.magic, sizeof rec.magic) != 0) {
      return Found::kDamaged;
    }
    // Builds the number from its bytes in file order, whatever the host's byte order: 0x02, 0x01
    // gives 0x0102, or 258.
    auto le = [](std::uint16_t v) {
      unsigned char b[2];
      std::memcpy(b, &v, 2);
      return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    };
    out = {le(rec.numbers[0]), le(rec.numbers[1]), le(rec.numbers[2]), le(rec.numbers[3])};
    return Found::kRecord;
  }
  return Found::kNone;
}

}  // namespace

std::string FormatModuleVersion(const ModuleVersion& v, bool letterForm) {
  std::string text = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
  if (!letterForm) return text + "." + std::to_string(v.fourth);
  if (v.fourth == 0) return text;
  // A fourth number of 3 gives 'a' + 3 - 1, so 1.2.0 becomes "1.2.0c".
  if (v.fourth <= 26) return text + static_cast<char>('a' + v.fourth - 1);
  return text + std::to_string(v.fourth);
}

std::string GetFileVersionString(std::string_view path, bool letterForm) {
  ModuleVersion v{};
  switch (FindRecord(std::string(path), v)) {
    case Found::kNone: return "1.0.0";
    case Found::kDamaged: return "";
    case Found::kRecord: break;
  }
  return FormatModuleVersion(v, letterForm);
}

bool HasVersionRecord(std::string_view path) {
  ModuleVersion v{};
  return FindRecord(std::string(path), v) != Found::kNone;
}

// Takes the numbers from the record in memory; no file is opened, unlike in GetOwnVersionString.
ModuleVersion OwnModuleVersion() {
  return {kOwnRecord.numbers[0], kOwnRecord.numbers[1], kOwnRecord.numbers[2], kOwnRecord.numbers[3]};
}

std::string GetOwnVersionString() {
  // Without a set ModuleInstance the address of kOwnRecord, which lies inside this module, stands
  // in as the handle.
  ModuleHandle self = theEdition.ModuleInstance ? theEdition.ModuleInstance
                                                : static_cast<ModuleHandle>(&kOwnRecord);
  return GetFileVersionString(ModuleFileName(self), true);
}
