// The variables a skin page starts with: facts about the player and the server, the arguments of the
// request's query string and the last search the user typed.
#pragma once

#include <ctime>
#include <string>

#include "manager/web/template.h"

class HttpRequest;
class KernelDevice;

// The query arguments of the URL as sent (percent escapes not yet decoded): the query is split at "&"
// first, then each name and value is percent-decoded, so an escaped "&" or "=" stays in its value. For
// each "name=value" piece two variables: name (the value decoded from the URL codes, HTML-escaped) and
// name + "_passable" (that value as a URL argument, EncodeUrlArgument). Pieces without "=" are ignored;
// "+" reads as a blank.
void SetQueryVariables(const std::string& url, TemplateVariables& variables);

// "%A, %B %d, %Y" of the local date, with English names.
std::string FormatPageDate(std::time_t time);

// Sets every variable a page starts with (device and server facts, query arguments, search memory),
// overwriting entries of the same names. Texts from the device are HTML-escaped. A cross-site request
// gets no "qcmd" (its queue commands are ignored). Takes no lock.
void SetTemplateGlobals(KernelDevice& device, const HttpRequest& request, TemplateVariables& variables,
                        const std::string& version, std::time_t now);
