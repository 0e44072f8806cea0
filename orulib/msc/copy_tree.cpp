/*
 * Walks a directory tree on one volume and either copies it to another or surveys it.
 * CopyDirectory and CopyEntry call each other down the tree with paths relative to the two
 * starting directories, and JoinVolumePath makes them absolute for each side. The first failure
 * ends the whole walk, and what was already copied stays in place.
 */
#include "orulib/msc/copy_tree.h"

#include "orulib/device/host_file.h"
#include "orulib/msc/stream_copy.h"
#include "orulib/msc/volume_file_stream.h"

namespace oru {
namespace {

constexpr uint32_t kCopyBlock = 0x10000;
constexpr uint32_t kProgressDivisor = 20;

// A name that cannot leave its directory on either volume.
bool SafeEntryName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name == "...") return false;
  // The length 3 is given so that the NUL counts as a refused character instead of ending the set.
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// One copy; relative paths ("/", "/a", "/a/b") are joined to each side's directory. Without a destination
// the walk only fills the survey.
class TreeCopy {
 public:
  TreeCopy(FileSystem* source, const std::string& source_dir, FileSystem* destination,
           const std::string& destination_dir, OruSimpleProgress* progress)
      : source_(source),
        destination_(destination),
        source_dir_(source_dir),
        destination_dir_(destination_dir),
        ticker_(progress, kProgressDivisor) {}
  // Leaves the destination null, so CopyDirectory creates nothing, and sets survey_, so CopyEntry
  // records files instead of copying them.
  TreeCopy(FileSystem* source, const std::string& source_dir, uint32_t max_entries, TreeSurvey* survey)
      : TreeCopy(source, source_dir, nullptr, "", nullptr) {
    max_entries_ = max_entries;
    survey_ = survey;
  }

  OruResult CopyDirectory(const std::string& rel) {
    RefPtr<VolumeDirectory> from;
    OruResult r = source_->OpenOrCreateDirectory(SourcePath(rel).c_str(), kOpenRead, &from);
    if (OruFailed(r)) return r;
    RefPtr<VolumeDirectory> to;
    if (destination_) {
      // Created before the entries are read, so each file or subdirectory finds its parent, and
      // empty directories are copied too.
      r = destination_->OpenOrCreateDirectory(DestinationPath(rel).c_str(), kOpenCreateDirectory, &to);
      if (OruFailed(r)) return r;
    }
    r = ORU_S_OK;
    std::string name;
    // Reading fails at the end of the directory.
    while (OruSucceeded(from->ReadEntry(&name))) {
      if (!SafeEntryName(name)) {
        // Names come from the source volume and become part of paths on both sides, so a bad one
        // ends the walk rather than being skipped.
        r = ORU_E_BAD_FORMAT;
        break;
      }
      r = CopyEntry(JoinVolumePath(rel, name));
      if (OruFailed(r)) break;
    }
    return r;
  }

  OruResult CopyEntry(const std::string& rel) {
    ticker_.Step();
    RefPtr<VolumeObject> object;
    OruResult r = source_->OpenExisting(SourcePath(rel).c_str(), &object);
    FsStat stat;
    if (OruSucceeded(r)) r = object->Stat(&stat);
    // Released before the entry is opened again below, and not held through the recursion.
    object.Reset();
    if (OruFailed(r)) return r;
    if (survey_) {
      // Counts files and directories alike, without the starting directory. With a limit of 2 the
      // third entry fails before it is recorded, which also bounds the walk on a looping tree.
      if (++entries_ > max_entries_) return ORU_E_BAD_FORMAT;
      if (stat.kind == kStatFile) survey_->file_sizes.push_back(stat.size);
      if (stat.kind == kStatDirectory) ++survey_->directories;
    }
    switch (stat.kind) {
      case kStatFile: return survey_ ? ORU_S_OK : CopyFile(rel);
      case kStatDirectory: return CopyDirectory(rel);
      default: return ORU_E_NOTIMPL;
    }
  }

  OruResult CopyFile(const std::string& rel) {
    RefPtr<SeekableStream> from;
    // The source opens first, so a file that cannot be read does not create or truncate its
    // counterpart.
    OruResult r = OpenVolumeFile(source_, SourcePath(rel).c_str(), kHostOpenRead, &from);
    if (OruFailed(r)) return r;
    RefPtr<SeekableStream> to;
    r = OpenVolumeFile(destination_, DestinationPath(rel).c_str(),
                       kHostOpenWrite | kHostOpenCreate | kHostOpenTruncate, &to);
    if (OruFailed(r)) return r;
    return CopyStream(from.get(), to.get(), kCopyBlock);
  }

 private:
  std::string SourcePath(const std::string& rel) const { return JoinVolumePath(source_dir_, rel); }
  std::string DestinationPath(const std::string& rel) const { return JoinVolumePath(destination_dir_, rel); }

  FileSystem* source_;
  FileSystem* destination_;
  const std::string source_dir_;
  const std::string destination_dir_;
  AsymptoticProgress ticker_;
  TreeSurvey* survey_ = nullptr;
  uint32_t max_entries_ = 0;
  uint32_t entries_ = 0;
};

}  // namespace

std::string JoinVolumePath(const std::string& directory, const std::string& relative) {
  std::string path = directory;
  if (!path.empty() && path.back() != '/') path += '/';
  // Drops the leading slash of `relative`, as the directory part already ends in one: "/music" and
  // "/a" give "/music/a".
  if (!relative.empty()) path.append(relative, relative.front() == '/' ? 1 : 0, std::string::npos);
  // "/music" with "/" is "/music/" at this point and becomes "/music"; "/" with "/" becomes the
  // empty string.
  if (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

OruResult CopyTree(FileSystem* source, const std::string& source_dir, FileSystem* destination,
                   const std::string& destination_dir, OruSimpleProgress* progress) {
  return TreeCopy(source, source_dir, destination, destination_dir, progress).CopyDirectory("/");
}

OruResult SurveyTree(FileSystem* source, const std::string& source_dir, uint32_t max_entries, TreeSurvey* survey) {
  *survey = TreeSurvey{};
  // After a failure the survey keeps what was counted up to that point.
  return TreeCopy(source, source_dir, max_entries, survey).CopyDirectory("/");
}

}  // namespace oru
