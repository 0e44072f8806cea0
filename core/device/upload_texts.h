// Texts of upload answers that a device and the transfer engine both give.
#pragma once

// The error text of an upload whose file type the player does not take.
inline constexpr const char* kRefusedTypeDescription = "The player does not accept this type of file.";
