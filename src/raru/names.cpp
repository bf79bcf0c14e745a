/*
 * Looks ids up in the book's data and returns copies of the text, which stay valid after the book
 * changes.
 */
#include "raru/names.h"

namespace raru {

std::string AccountName(const Data& d, const OptId& id) {
  // An unset id must not be dereferenced, so it skips the lookup.
  const Account* a = id ? d.AccountByID(*id) : nullptr;
  return a ? a->Name : std::string();
}

std::string CurrencyCode(const Data& d, Id id) {
  const Currency* c = d.CurrencyByID(id);
  return c ? c->Code : std::string();
}

std::string CategoryName(const Data& d, const OptId& id) {
  const Category* c = id ? d.CategoryByID(*id) : nullptr;
  return c ? c->Name : std::string();
}

}  // namespace raru
