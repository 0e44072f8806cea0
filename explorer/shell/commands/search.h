// Search: the tracks of the device whose columns of the table "audio" meet a condition, found by the
// Manager's query engine (SELECT id FROM audio WHERE <condition>;) and kept in theSearchResults, which
// the search results folder lists. The simple search builds the condition from one text; the advanced
// search takes any condition of the query dialect.
//
// Runs on the thread of the command; device calls go to the namespace's device (NamespaceDevice).
#pragma once

#include <string>

#include "compat/ui/dialog.h"

inline constexpr int kAdvancedSearchTemplate = 547;
inline constexpr int kAdvancedSearchEdit = 1036;
inline constexpr int kAdvancedSearchFieldsLabel = 1244;  // the columns of edition kind 4 only
inline constexpr int kSimpleSearchTemplate = 590;
inline constexpr int kSimpleSearchEdit = 1100;

// "Advanced Search": the condition (edit 1036).
class CSearchDlg : public compat::Dialog {
 public:
  explicit CSearchDlg(compat::Hwnd parent);
  std::string Condition;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(compat::DataExchange& dx) override;
};

// "Simple Search": the search text (edit 1100).
class CSearchSimpleDlg : public compat::Dialog {
 public:
  explicit CSearchSimpleDlg(compat::Hwnd parent);
  std::string Text;

 protected:
  void DoDataExchange(compat::DataExchange& dx) override;
};

// The advanced search: the dialog preset with the last condition ("SQL_LastSearchQuery", the text after
// a "WHERE" when it holds one, without ";"), shown again while Search is pressed with an empty condition;
// then RunSearch. True when tracks were found.
bool DoAdvancedSearch();
// The simple search: the dialog, shown again while Search is pressed with an empty text or with a text
// holding a single quote (which the dialect cannot carry inside a string); then RunSearch of a
// case-blind containment test in artist, album, genre and title. True when tracks were found.
bool DoSimpleSearch();
// The condition of the simple search for a text.
std::string SimpleSearchCondition(const std::string& text);
// Runs the statement of the condition and fills theSearchResults with the ids in row order. When tracks
// were found, stores the condition as "SQL_LastSearchQuery" and refreshes every view; otherwise shows
// "Search produced no matches.". A statement too long for the request record is refused with the
// client's message before anything changes. A failed request reaches the caller as an exception.
bool RunSearch(const std::string& condition);
