// Headless property sheets: pages in order, a tree of page titles, page switching that a page may
// refuse, and the OK, Cancel, Apply and Help buttons.
//
// A page is created (OnInitDialog) the first time it becomes active; pages never shown are never
// created, asked to save or reset. Leaving a page asks its OnKillActive (the base saves its data and
// refuses when a value is refused). OK leaves the current page, then applies every created page in
// order; Apply does the same for the modified ones and keeps the sheet open; Cancel resets the
// created pages. The sheet does not own its pages.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "compat/ui/dialog.h"

namespace compat {

class PropertySheet;

class PropertyPage : public Dialog {
 public:
  explicit PropertyPage(DialogTemplate templ) : Dialog(std::move(templ)) {}

  // The page's title (the template's caption unless set; a set title outlasts the page's creation);
  // "::" separates levels of the sheet's tree.
  std::string Title() const { return title_ ? *title_ : Caption(); }
  void SetTitle(std::string title) {
    title_ = title;
    SetCaption(std::move(title));
  }
  bool Created() const { return created_; }
  // Marks the page changed; enables the sheet's Apply.
  void SetModified(bool modified = true) { modified_ = modified; }
  bool Modified() const { return modified_; }
  PropertySheet* Sheet() const { return sheet_; }

  // Becoming active; false asks the sheet to skip to the next page.
  virtual bool OnSetActive() { return true; }
  // Leaving the page (or OK, Apply); false keeps the page active.
  virtual bool OnKillActive() { return UpdateData(true); }
  // Saving the page's settings; false keeps the sheet open on this page.
  virtual bool OnApply() { return true; }
  // Cancel.
  virtual void OnReset() {}

 private:
  friend class PropertySheet;
  PropertySheet* sheet_ = nullptr;
  std::optional<std::string> title_;
  bool created_ = false;
  bool modified_ = false;
};

class PropertySheet {
 public:
  using Script = std::function<void(PropertySheet&)>;
  struct TreeNode {
    std::string title;
    int page = -1;  // the page index, -1 for a level that is only a heading
    std::vector<TreeNode> children;
  };

  explicit PropertySheet(std::string caption, Hwnd parent = kNoWindow, int startPage = 0);
  virtual ~PropertySheet() = default;
  PropertySheet(const PropertySheet&) = delete;
  PropertySheet& operator=(const PropertySheet&) = delete;

  void AddPage(PropertyPage* page);  // not owned; must outlive the sheet's run
  int PageCount() const { return static_cast<int>(pages_.size()); }
  PropertyPage* Page(int index) const;
  int ActiveIndex() const { return active_; }
  PropertyPage* ActivePage() const { return Page(active_); }
  std::string Caption() const { return caption_; }
  Hwnd Parent() const { return parent_; }

  // The pages as a tree: a title "A::B" puts page B under the heading A (made once, in page order).
  std::vector<TreeNode> Tree() const;

  // Without the Apply button PressApply does nothing (the pages still save when left and on OK).
  void SetApplyButton(bool shown) { apply_button_ = shown; }
  bool HasApplyButton() const { return apply_button_; }
  // The Help button, not shown unless set; pressing it calls OnHelp.
  void SetHelpButton(bool shown) { help_button_ = shown; }
  bool HasHelpButton() const { return help_button_; }
  // A tree of the page titles (Tree()) beside the pages, in place of a row of tabs.
  void SetTreeShown(bool shown) { tree_shown_ = shown; }
  bool TreeShown() const { return tree_shown_; }

  // Shows the start page, runs `script` (else the next script queued for this caption, else the
  // process's modal front, else the user closes the sheet: Cancel) and returns IDOK or IDCANCEL; -1 for
  // a sheet without pages or one already open.
  int DoModal(const Script& script = {});
  bool IsOpen() const { return open_; }
  int Result() const { return result_; }

  // Switches pages; false when the current page refuses to be left or the index is bad.
  bool SetActivePage(int index);
  // OK: false when a page refuses (the sheet stays open on it).
  bool PressOK();
  bool PressApply();
  void PressCancel();
  // Help: OnHelp while the sheet is open with its Help button; the sheet stays open.
  void PressHelp();
  bool ApplyEnabled() const;

 protected:
  virtual void OnHelp() {}

 private:
  bool Activate(int index);
  bool ApplyPages(bool onlyModified);

  std::string caption_;
  Hwnd parent_;
  int start_;
  std::vector<PropertyPage*> pages_;
  int active_ = -1;
  bool open_ = false;
  int result_ = 0;
  bool apply_button_ = true;
  bool help_button_ = false;
  bool tree_shown_ = false;
};

// Scripts for sheets that code opens by itself: DoModal without a script takes the first queued one
// whose caption matches (empty matches any). Thread-safe.
void PushSheetScript(std::string caption, PropertySheet::Script script);
void ClearSheetScripts();

}  // namespace compat
