/*
 * Runs a sheet of pages without drawing it. DoModal activates the start page, then hands control
 * to a script or the modal front, which drives the sheet through SetActivePage and the Press
 * methods. Those share the open flag, the active index and each page's created and modified flags.
 * Queued scripts are shared by all sheets under one mutex; the sheet's own state has no lock.
 */
#include "compat/ui/property_sheet.h"

#include <deque>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace compat {

namespace {

std::mutex theSheetMutex;
std::deque<std::pair<std::string, PropertySheet::Script>> theSheetScripts;

}  // namespace

void PushSheetScript(std::string caption, PropertySheet::Script script) {
  std::lock_guard<std::mutex> guard(theSheetMutex);
  theSheetScripts.emplace_back(std::move(caption), std::move(script));
}

void ClearSheetScripts() {
  std::lock_guard<std::mutex> guard(theSheetMutex);
  theSheetScripts.clear();
}

PropertySheet::PropertySheet(std::string caption, Hwnd parent, int startPage)
    : caption_(std::move(caption)), parent_(parent), start_(startPage) {}

void PropertySheet::AddPage(PropertyPage* page) {
  if (page == nullptr) throw std::invalid_argument("null property page");
  // The page points back to a single sheet, so adding it to a second one redirects Sheet() to that
  // one.
  page->sheet_ = this;
  pages_.push_back(page);
}

PropertyPage* PropertySheet::Page(int index) const {
  return index >= 0 && index < PageCount() ? pages_[index] : nullptr;
}

// Splits each title at "::" and walks down from the roots, adding levels not yet there. "General",
// "Net::Proxy", "Net::Cache" give General (page 0) and a heading Net (-1) holding Proxy (1) and
// Cache (2).
std::vector<PropertySheet::TreeNode> PropertySheet::Tree() const {
  std::vector<TreeNode> roots;
  for (int i = 0; i < PageCount(); ++i) {
    const std::string title = pages_[i]->Title();
    std::vector<std::string> levels;
    std::size_t from = 0;
    for (std::size_t at; (at = title.find("::", from)) != std::string::npos; from = at + 2) {
      levels.push_back(title.substr(from, at - from));
    }
    levels.push_back(title.substr(from));
    std::vector<TreeNode>* level = &roots;
    for (std::size_t k = 0; k < levels.size(); ++k) {
      const bool last = k + 1 == levels.size();
      TreeNode* node = nullptr;
      for (TreeNode& n : *level) {
        // A last level only reuses a heading that has no page yet, so two pages with the same
        // title get a node each. "A::B" followed by "A" gives the heading A its page.
        if (n.title == levels[k] && (!last || n.page == -1)) node = &n;
      }
      if (node == nullptr) {
        level->push_back(TreeNode{levels[k], last ? i : -1, {}});
        // Taken after the push, which may move the nodes of this level.
        node = &level->back();
      } else if (last) {
        node->page = i;
      }
      level = &node->children;
    }
  }
  return roots;
}

bool PropertySheet::Activate(int index) {
  // A page that refuses activation passes it on to the next one.
  for (int k = 0; k < PageCount(); ++k) {
    // Wraps around: with three pages and index 2 the order is 2, 0, 1. If all refuse, the last one
    // tried stays active and the result is false.
    const int i = (index + k) % PageCount();
    PropertyPage* page = pages_[i];
    if (!page->created_) {
      page->Create();
      if (page->title_) page->SetCaption(*page->title_);
      page->created_ = true;
    }
    // Set before the call, so the page already finds itself active in OnSetActive.
    active_ = i;
    if (page->OnSetActive()) return true;
  }
  return false;
}

int PropertySheet::DoModal(const Script& script) {
  if (open_ || pages_.empty()) return -1;
  open_ = true;
  result_ = 0;
  active_ = -1;
  for (PropertyPage* page : pages_) {
    // Forgets the last run, so each page is created anew when first shown.
    page->created_ = false;
    page->modified_ = false;
  }
  Activate(start_ >= 0 && start_ < PageCount() ? start_ : 0);
  Script run = script;
  if (!run) {
    std::lock_guard<std::mutex> guard(theSheetMutex);
    for (auto it = theSheetScripts.begin(); it != theSheetScripts.end(); ++it) {
      if (it->first.empty() || it->first == caption_) {
        // The script is moved out under the lock but run after its release, so it may queue
        // further scripts or open another sheet.
        run = std::move(it->second);
        theSheetScripts.erase(it);
        break;
      }
    }
  }
  // The sheet may already be closed here if a page pressed OK or Cancel while it was being
  // activated.
  if (run && open_) {
    run(*this);
  } else if (!run && open_) {
    if (std::shared_ptr<ModalFront> front = CurrentModalFront()) front->RunSheet(*this);
  }
  if (open_) PressCancel();
  return result_;
}

bool PropertySheet::SetActivePage(int index) {
  if (!open_ || index < 0 || index >= PageCount()) return false;
  if (index == active_) return true;
  if (PropertyPage* current = ActivePage(); current != nullptr && !current->OnKillActive()) return false;
  // True may mean a later page than the one asked for, if that one passed activation on.
  return Activate(index);
}

bool PropertySheet::ApplyPages(bool onlyModified) {
  if (PropertyPage* current = ActivePage(); current != nullptr && !current->OnKillActive()) return false;
  for (int i = 0; i < PageCount(); ++i) {
    PropertyPage* page = pages_[i];
    if (!page->created_ || (onlyModified && !page->modified_)) continue;
    if (!page->OnApply()) {
      // Shows the page that refused. Pages before it have already saved and are no longer marked
      // modified; pages after it are not asked.
      if (i != active_) Activate(i);
      return false;
    }
    page->modified_ = false;
  }
  return true;
}

bool PropertySheet::PressOK() {
  // Passes false so that unmodified pages are applied too; no page is ended until all have
  // accepted.
  if (!open_ || !ApplyPages(false)) return false;
  for (PropertyPage* page : pages_) {
    if (page->created_) page->EndDialog(kIdOk);
  }
  open_ = false;
  result_ = kIdOk;
  return true;
}

bool PropertySheet::PressApply() { return open_ && ApplyEnabled() && ApplyPages(true); }

void PropertySheet::PressCancel() {
  if (!open_) return;
  for (PropertyPage* page : pages_) {
    if (!page->created_) continue;
    page->OnReset();
    page->EndDialog(kIdCancel);
  }
  open_ = false;
  result_ = kIdCancel;
}

void PropertySheet::PressHelp() {
  if (open_ && help_button_) OnHelp();
}

bool PropertySheet::ApplyEnabled() const {
  if (!apply_button_) return false;
  for (const PropertyPage* page : pages_) {
    // A modified mark on a page not yet created does not count, matching ApplyPages, which skips
    // such pages.
    if (page->created_ && page->modified_) return true;
  }
  return false;
}

}  // namespace compat
