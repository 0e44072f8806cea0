// Module version texts.
//
// Every module of this build carries a version record (a small ELF section, ".ferrow_version") with
// the four numbers of the build's version; GetFileVersionString reads it from any file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The version of a file: "1.0.0" when the file is missing or has no version record; "" when its record
// is damaged. Otherwise major.minor.build.fourth, or with `letterForm` major.minor.build followed by
// the fourth number as a letter ("a" for 1 ... "z" for 26; nothing for 0; above 26 the number itself).
// The path is used as given (file names are case-sensitive).
std::string GetFileVersionString(std::string_view path, bool letterForm);

// Whether the file carries a version record (a damaged one included).
bool HasVersionRecord(std::string_view path);

// GetFileVersionString of this module's own file (theEdition.ModuleInstance when set) in letter form.
std::string GetOwnVersionString();

// The four numbers of this build's version record.
struct ModuleVersion {
  std::uint16_t major, minor, build, fourth;
};
ModuleVersion OwnModuleVersion();

// The text of four numbers, as GetFileVersionString forms it.
std::string FormatModuleVersion(const ModuleVersion& v, bool letterForm);
