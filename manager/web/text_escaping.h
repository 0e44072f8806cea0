// Text helpers that only the Manager has: the reverse of the HTML escaping, the URL codes with which the
// web pages carry texts inside links, and the escaping the server applies to outside text. Pure functions,
// callable from any thread.
#pragma once

#include <string>
#include <string_view>

// The reverse of EscapeHtmlText in one pass: "&amp;", "&lt;", "&gt;", "&quot;" and "&#39;" become the
// characters they stand for; any other "&" stays.
std::string UnescapeHtml(std::string_view text);

// Codes an HTML-escaped text for a link's query string: "&amp;", "+", "?", "#", "=", "'" and the double
// quote become "|amp|", "|plus|", "|qmark|", "|hash|", "|eq|", "|quote|", "|dquote|". A bare "&" stays.
std::string EncodeUrlCodes(std::string_view text);
// The reverse; "|amp|" comes back as a bare "&".
std::string DecodeUrlCodes(std::string_view text);

// A raw (not HTML-escaped) text as a query-string value: "&", "+", "?", "#", "=", "'" and the double quote
// take their bar codes, then every byte other than letters, digits and "-._~" is percent-encoded. The
// result is safe in an HTML attribute as it stands.
std::string EncodeUrlArgument(std::string_view text);

// "&", "<", ">", '"' and "'" as entities, for outside text put into an HTML body, an attribute value or
// the access log.
std::string EscapeHtmlText(std::string_view text);

// The text without control characters (below 0x20 and 0x7F).
std::string StripControlCharacters(std::string_view text);

// Replaces every occurrence of `from` by `to`, left to right over the original text.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
