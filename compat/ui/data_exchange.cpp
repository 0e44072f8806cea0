// Data exchange between a dialog's members and its controls, with the validation boxes.
#include "compat/ui/dialog.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace compat {

namespace {

// Thrown by DataExchange::Fail, caught by UpdateData.
struct ExchangeFailed {};

// Writes `value` only on success, so a refused text leaves the caller's number alone. Blanks
// around the number are dropped: " -12 " gives -12.
bool ParseInt(const std::string& text, int& value) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return false;
  std::size_t end = text.find_last_not_of(" \t") + 1;
  std::string digits = text.substr(begin, end - begin);
  std::size_t i = (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
  // A sign with no digit after it is refused.
  if (i == digits.size()) return false;
  for (std::size_t k = i; k < digits.size(); ++k) {
    // strtoll would stop at the letter in "12a" and return 12, so every character is checked
    // first. The cast is needed because isdigit is undefined for negative char values.
    if (!std::isdigit(static_cast<unsigned char>(digits[k]))) return false;
  }
  // strtoll sets errno on overflow but never clears it, so an old error would look like a new one.
  // 3000000000 fits long long and is caught by the range test instead.
  errno = 0;
  const long long v = std::strtoll(digits.c_str(), nullptr, 10);
  if (errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

}  // namespace

Control& DataExchange::At(int id) { return dialog_.At(id); }

void DataExchange::Fail(int id, const std::string& text) {
  CurrentUiServices()->MessageBox(text, ApplicationTitle(), kMbOk | kMbIconWarning, dialog_.Parent());
  dialog_.SetFocus(id);
  // Unwinds out of DoDataExchange to UpdateData, so the exchanges after this one do not run.
  // Members saved before it keep their new values.
  throw ExchangeFailed{};
}

void DataExchange::Text(int id, std::string& value) {
  Control& c = At(id);
  if (saving_) {
    value = c.text;
  } else {
    c.text = value;
  }
}

void DataExchange::Int(int id, int& value) {
  Control& c = At(id);
  if (!saving_) {
    c.text = std::to_string(value);
    return;
  }
  if (!ParseInt(c.text, value)) Fail(id, "Please enter an integer.");
}

void DataExchange::MinMaxInt(int id, int value, int min, int max) {
  // Both bounds are allowed values.
  if (!saving_ || (value >= min && value <= max)) return;
  Fail(id, "Please enter an integer between " + std::to_string(min) + " and " + std::to_string(max) + ".");
}

void DataExchange::MaxChars(int id, const std::string& value, int maxChars) {
  Control& c = At(id);
  // A negative limit counts as 0; cast directly, it would become a huge one.
  const std::size_t limit = static_cast<std::size_t>(std::max(0, maxChars));
  if (!saving_) {
    // Cuts the control's text, not the member, so when loading this has to follow the call that
    // fills the control.
    if (c.text.size() > limit) c.text.resize(limit);
    return;
  }
  if (value.size() > limit) Fail(id, "Enter no more than " + std::to_string(limit) + " characters.");
}

void DataExchange::Check(int id, int& value) {
  Control& c = At(id);
  if (saving_) {
    value = c.check;
  } else {
    c.check = value;
  }
}

void DataExchange::Radio(const std::vector<int>& ids, int& value) {
  if (saving_) {
    // Stays -1 when no button is checked; with several checked, the first in `ids` wins.
    value = -1;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (At(ids[i]).check != 0) {
        value = static_cast<int>(i);
        break;
      }
    }
    return;
  }
  // Every button is written, so the old choice is cleared, and a value such as -1 clears the whole
  // group.
  for (std::size_t i = 0; i < ids.size(); ++i) At(ids[i]).check = static_cast<int>(i) == value ? 1 : 0;
}

void DataExchange::ListIndex(int id, int& index) {
  if (saving_) {
    index = dialog_.GetCurSel(id);
  } else {
    dialog_.SetCurSel(id, index);
  }
}

void DataExchange::ComboText(int id, std::string& value) {
  Control& c = At(id);
  if (saving_) {
    value = c.text;
    return;
  }
  // An entry that matches is selected, even if its case differs; other text goes into the control
  // as it is.
  const int found = dialog_.FindStringExact(id, -1, value);
  if (found >= 0) {
    dialog_.SetCurSel(id, found);
  } else {
    c.text = value;
  }
}

void DataExchange::SliderPos(int id, int& position) {
  if (saving_) {
    position = dialog_.GetPos(id);
  } else {
    dialog_.SetPos(id, position);
  }
}

bool Dialog::UpdateData(bool saving) {
  DataExchange exchange(*this, saving);
  try {
    DoDataExchange(exchange);
  } catch (const ExchangeFailed&) {
    return false;
  }
  return true;
}

}  // namespace compat
