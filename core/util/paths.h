// Path clean-up, the private working folder, folder trees and small text helpers.
//
// Host paths use '/'. The working folder is per user and private (mode 0700) under $XDG_CACHE_HOME,
// unless the setting "Gen_TempPath" names a usable folder of the user's own. Nothing here reports an
// error: a folder that cannot be made is still returned and the caller's later file operation fails.
// All functions may run on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The path made acceptable to the file system: '\' becomes '/'; ? < > * | and '"' are removed;
// doubled '/' collapse; the first two characters are kept and ':' is removed from the rest. A path
// that begins with "//" keeps those two and loses every ':'. ".." parts are kept: names that come
// from a device go through SafePathPart first.
std::string SanitizePath(std::string_view path);

// The text with every '/' and '\' removed.
std::string StripPathSeparators(std::string_view text);

// The text without its trailing '.' characters, never shorter than one character.
std::string StripTrailingDots(std::string_view text);

// The path without one trailing '/'.
std::string RemoveTrailingBackslash(std::string_view path);

// 1 when the text is not null, not empty and only decimal digits, else 0.
int IsAllDigits(const char* text);
int IsAllDigits(std::string_view text);

// Empties `out`, splits the text at any of the delimiter characters (UTF-8 characters, never split)
// and appends each non-empty piece. Returns the number of pieces.
int SplitTokens(std::string_view text, std::string_view delimiters, std::vector<std::string>& out);

// A name from a device made safe as one path part: separators removed, and "." or ".." (after
// stripping) become "_". The empty text stays empty.
std::string SafePathPart(std::string_view name);

// The file name of a host path: the text after its last '/' (a '\' is part of the name); empty when
// the path ends with '/'.
std::string FileNameOf(std::string_view path);

// Removes a file; a failure (no such file, no right) is ignored.
void RemoveFileQuietly(const std::string& path);

// Deletes the folder with everything below it, never following a symbolic link: a link inside is
// removed as a link, and a folder that is itself a link loses only the link. Folders of the user's own
// that cannot be emptied for lack of permission get u+rwx. Every failure is skipped.
void DeleteDirectoryTree(std::string_view folder);

// Creates the folder (after SanitizePath) and every missing parent; failures are ignored.
void CreateDirectoryTree(std::string_view path);

// The working folder, or its named subfolder, created when missing, ending with '/'. The path is the
// one made (after SanitizePath); a chosen root ("Gen_TempPath") is used only when its cleaned form is a
// usable folder.
std::string GetTempFolder(std::string_view subfolder = {});

// Whether GetTempFolder would take the folder as the chosen root ("Gen_TempPath"), or it is the default.
bool IsUsableTempRoot(std::string_view path);

// GetTempFolder emptied: deleted with its content and created again. Only the named subfolder is
// emptied when the root is a folder the user chose ("Gen_TempPath"); a subfolder name with "." or
// ".." parts, or an absolute one, is never emptied.
std::string MakeCleanTempFolder(std::string_view subfolder = {});

// The default working folder: "$<ExplorerTitle>$/" under $XDG_CACHE_HOME (default ~/.cache), after
// SanitizePath.
std::string DefaultTempFolder();

// The per-user data folder the set-up tool writes by default: "Tollwick Software/<ExplorerTitle>"
// under $XDG_DATA_HOME (default ~/.local/share).
std::string DefaultAppDataFolder();
// The per-user data folder: the setting "Gen_AppDataDir", else DefaultAppDataFolder().
std::string AppDataFolder();

// The shared program folder, ending with '/': the shared key's default value when the set-up tool
// wrote one, else the installation prefix of this module (the folder above its bin or lib folder).
std::string GetSharedProgramFolder();
// The folder of the product's libraries (the extension, the encoder, the edition names) below an
// installation folder, ending with '/'.
inline constexpr const char* kProgramLibraryFolder = "lib/ferrow/";
