// The shell's "open" verb, and the file a shortcut (a symbolic link) stands for.
//
// Opening goes through compat::CurrentUiServices(). Any thread may call.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Opens a file, program or address as the shell's "open" verb does; a program gets `parameters`
// split into separate arguments (never through a shell). Returns whether it could be started.
bool ShellOpen(std::string_view file, std::string_view parameters);
// ShellOpen without parameters; the result is dropped.
void ShellOpenDocument(std::string_view file);
// ShellOpenDocument whose opener is watched: `ended` gets its exit status once it ends, on any thread
// (compat::UiServices::ShellOpenWatched). Returns whether it could be started.
bool ShellOpenDocumentWatched(std::string_view file, std::function<void(int status)> ended);

// Why a page cannot be opened when the settings `names` ("URL_Help", or two joined by " or ") hold no
// address: in a sentence that names them and how to set one.
std::string UnsetAddressText(const std::string& names);

// The target of a symbolic link, resolved to its final absolute path; the empty text when the path
// is no link or the target cannot be resolved.
std::string ResolveShortcut(std::string_view path);
