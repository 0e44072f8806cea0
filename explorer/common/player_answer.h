// The player's answer to a change it was asked for: 0 when it made the change, any other value a
// refusal. The commands that change the player read it with these and tell the person what happened.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What CreatePlaylist (the namespace's) answers when the player refused the playlist or its tracks.
inline constexpr int kPlaylistRefused = -2;

// `sentence` (what could not be done, ending with a full stop) and, below it, that the player refused
// the change (`answer` kKernelCannotDo: that the player can never make it).
std::string RefusalText(std::string_view sentence, int32_t answer = 1);

// True when `answer` says the change was made; otherwise tells the person RefusalText(sentence, answer)
// as a failure and returns false. Does not throw.
bool PlayerTook(int32_t answer, std::string_view sentence);
