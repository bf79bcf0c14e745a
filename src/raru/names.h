// What an export, a report or a list shows for a record it refers to by id:
// the account's or category's name, the currency's code; empty when there
// is no id or the book holds no such record (a damaged file may refer to
// one it lacks).
#pragma once

#include <string>

#include "raru/data.h"

namespace raru {

std::string AccountName(const Data& d, const OptId& id);
std::string CurrencyCode(const Data& d, Id id);
std::string CategoryName(const Data& d, const OptId& id);

}  // namespace raru
