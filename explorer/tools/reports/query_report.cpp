#include "explorer/tools/reports/query_report.h"

#include <cstdio>
#include <fstream>

#include "core/util/utf8.h"

namespace {

bool IsNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// A comma cell: quoted, with doubled quotes, when it holds a comma, a quote or a line break.
std::string CommaCell(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string cell = "\"";
  for (char c : text) {
    if (c == '"') cell += '"';
    cell += c;
  }
  return cell + '"';
}

// A tab cell: tabs and line breaks become blanks.
std::string TabCell(std::string_view text) {
  std::string cell(text);
  for (char& c : cell) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  return cell;
}

// Escaped text that XML 1.0 can hold: a control character other than tab, line feed and carriage
// return, U+FFFE, U+FFFF and a byte that starts no UTF-8 character become U+FFFD.
std::string XmlText(std::string_view text) {
  const std::string escaped = EscapeHtml(text);
  std::string out;
  out.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size();) {
    const std::size_t length = utf8::CharLength(escaped, i);
    const std::string_view character = std::string_view(escaped).substr(i, length);
    const auto first = static_cast<unsigned char>(escaped[i]);
    // A single byte from 0x80 up starts no character.
    const bool held = length > 1 ? character != "\xEF\xBF\xBE" && character != "\xEF\xBF\xBF"
                                 : (first >= 0x20 && first < 0x80) || first == '\t' || first == '\n' || first == '\r';
    out += held ? character : std::string_view("\xEF\xBF\xBD");
    i += length;
  }
  return out;
}

std::string Cell(char mode, std::string_view text) {
  switch (mode) {
    case 'c': return CommaCell(text);
    case 't': return TabCell(text);
    case 'x': return XmlText(text);
    default: return EscapeHtml(text);
  }
}

// The report with `newline` ending each of its own lines; line breaks inside values and the query are
// kept as they are.
std::string FormatReport(const CResultTable& result, const std::vector<std::string>& givenLabels,
                         std::string_view query, char mode, const std::string& newline) {
  if (mode != 'c' && mode != 't' && mode != 'h' && mode != 'x') return "bad mode.";
  const CResultRow* first = nullptr;
  for (const auto& row : result.Rows()) {
    if (row) {
      first = row.get();
      break;
    }
  }
  if (first == nullptr) return "no matches.";
  std::vector<std::string> labels = givenLabels;
  if (labels.empty()) {
    for (const auto& entry : first->Entries()) labels.push_back(entry.first);
  }
  const bool markup = mode == 'h' || mode == 'x';
  std::string out;
  std::string lineStart;  // credit and query start
  std::string lineEnd;
  std::string rowStart;
  std::string rowEnd = newline;
  std::string cellEnd;
  if (mode == 'c' || mode == 't') {
    lineEnd = newline + newline;
    cellEnd = mode == 'c' ? "," : "\t";
  } else if (mode == 'h') {
    out += "<!-- Replace this _QUORVIXHTMLSTYLEBLOCK_ with your own styles -->" + newline +
           "<style>TD.qxsqlcell { font-family: tahoma, verdana, arial; font-size: 10pt; }</style>" + newline +
           "<!-- _ENDQUORVIXHTMLSTYLEBLOCK_ -->" + newline + "<table class=qxsqltable>" + newline;
    char start[96];
    std::snprintf(start, sizeof start, "<tr class=njbsqlrow><td class=qxsqlcell colspan=%d>",
                  static_cast<int>(labels.size()));
    lineStart = start;
    lineEnd = "</td></tr>";
    rowStart = "<tr class=qxsqlrow>";
    rowEnd = "</tr>" + newline;
    cellEnd = "</td>";
  } else {
    out += "<table>" + newline;
    rowStart = "<item>";
    rowEnd = "</item>" + newline;
  }
  const std::string credit = ReportCreditText();
  if (mode == 'x') {
    out += "<credit>" + XmlText(credit) + "</credit><query>" + XmlText(query) + "</query>";
  } else {
    out += lineStart + (markup ? EscapeHtml(credit) : credit) + lineEnd;
    out += lineStart + (markup ? EscapeHtml(query) : std::string(query)) + lineEnd;
  }
  std::vector<std::string> names;
  for (const std::string& label : labels) names.push_back(XmlElementName(label));
  auto cellStart = [&](std::size_t i) {
    if (mode == 'h') return std::string("<td class=qxsqlcell>");
    if (mode == 'x') return "<" + names[i] + ">";
    return std::string();
  };
  auto cellStop = [&](std::size_t i) { return mode == 'x' ? "</" + names[i] + ">" : cellEnd; };
  if (mode != 'x') {
    out += rowStart;
    for (std::size_t i = 0; i < labels.size(); ++i) out += cellStart(i) + Cell(mode, labels[i]) + cellStop(i);
    out += rowEnd;
  }
  for (const auto& row : result.Rows()) {
    if (!row) continue;
    out += rowStart;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      const std::string* value = row->Lookup(labels[i]);
      out += cellStart(i) + Cell(mode, value != nullptr ? *value : std::string()) + cellStop(i);
    }
    out += rowEnd;
  }
  if (markup) out += "</table>" + newline;
  return out;
}

}  // namespace

std::string ReportCreditText() {
  return "Table generated by Tollwick Software SQL.  " + std::string(kReportContactAddress) + ".";
}

std::string XmlElementName(std::string_view label) {
  if (label.empty()) return "_";
  std::string name;
  if (!IsNameStart(static_cast<unsigned char>(label.front()))) name += '_';
  for (char c : label) name += IsNameChar(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

std::string FormatQueryResult(const CResultTable& result, const std::vector<std::string>& labels,
                              std::string_view query, char mode) {
  return FormatReport(result, labels, query, mode, "\n");
}

bool WriteQueryResult(const CResultTable& result, const std::string& path, const std::vector<std::string>& labels,
                      std::string_view query, char mode) {
  const std::string text = FormatReport(result, labels, query, mode, "\r\n");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  return static_cast<bool>(out);
}
