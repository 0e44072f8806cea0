// The SQL report writer: a result table as comma- or tab-separated text, an HTML table or an XML
// document.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/query/result_rows.h"

// The credit line of every report.
inline constexpr std::string_view kReportContactAddress = "reports@tollwick.example";
std::string ReportCreditText();

// The report's text with "\n" ending its lines; line breaks inside values and the query stay as they
// are. `mode` is 'c' (comma), 't' (tab), 'h' (HTML) or 'x' (XML); any other gives "bad mode.". In XML
// what XML 1.0 cannot hold (control characters but tab, line feed and carriage return, U+FFFE, U+FFFF,
// bytes of no UTF-8 character) becomes U+FFFD. `labels` are the statement's column labels; empty
// takes the names of the first result row. A result without rows gives "no matches.".
std::string FormatQueryResult(const CResultTable& result, const std::vector<std::string>& labels,
                              std::string_view query, char mode);

// Writes FormatQueryResult to `path` (created anew) with CR LF ending the report's own lines. False
// when the file cannot be written.
bool WriteQueryResult(const CResultTable& result, const std::string& path, const std::vector<std::string>& labels,
                      std::string_view query, char mode);

// The label as an XML element name: itself when it is a valid name, else with every character that a
// name cannot hold replaced by "_" and "_" put before a first character that cannot start one.
std::string XmlElementName(std::string_view label);
