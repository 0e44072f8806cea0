/*
 * Joins Message() and the stored detail into the text what() returns.
 */
#include "core/query/sql_exception.h"

std::string CQuorvixSQLException::GetDescription() const {
  return std::string(Message()) + "\n\n" + detail_text_ + "\n" + std::to_string(detail_number_);
}
