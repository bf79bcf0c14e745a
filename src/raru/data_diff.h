// Comparing two Data field by field, and the checking mode built on it.
//
// In the checking mode (QMT_CHECK_DATA=1 in the environment) every change,
// undo and redo of a Store loads the book afresh from its connection once it
// is done and compares that with the Data the Store then holds; any
// difference aborts the process with the differences on stderr, so that no
// test or fuzz run can pass over a Data brought up to date wrongly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "raru/data.h"

namespace raru {

class Db;

// The first `limit` differences between `want` and `got`, one readable line
// each ("Txs[3] Id 17: IncBal: 1500 ≠ 1700", "Accounts: Id 9 only in got").
// Every list is compared in its order, every field of every record, the
// properties, and what the lookups (by Id, children, rates of a pair, the
// operation index) answer. Empty when the two are the same in all of these.
std::vector<std::string> DataDiff(const Data& want, const Data& got, size_t limit = 20);

// Whether the checking mode is on: QMT_CHECK_DATA is "1". Read at each call.
bool CheckDataEnabled();

// Loads the book afresh through `db` and aborts with the differences from
// `published` on stderr when there are any. Nothing is checked when another
// connection committed since `seenVersion` (PRAGMA data_version of `db` when
// the Store last looked; the Data may rightly be older than the file then),
// when that version is unknown (negative) or when the load itself fails.
// Without `operations` the fresh load leaves them out, as `published` does.
void CheckAgainstFile(Db& db, const Data& published, int64_t seenVersion, const char* what,
                      bool operations = true);

// The checking mode's hook in a Store operation: declared right after the
// operation takes its lock, it checks, when the scope is left by whatever
// path, the Store's connection and Data as they are at that moment. Does
// nothing outside the checking mode or when the connection is closed.
// `operations`: whether the Store's Data holds them.
class DataCheck {
 public:
  DataCheck(const std::unique_ptr<Db>& db, const DataPtr& data, const int64_t& seenVersion,
            const char* what, bool operations = true)
      : db_(db),
        data_(data),
        seen_(seenVersion),
        operations_(operations),
        what_(what),
        on_(CheckDataEnabled()) {}
  DataCheck(const DataCheck&) = delete;
  DataCheck& operator=(const DataCheck&) = delete;
  ~DataCheck();

 private:
  const std::unique_ptr<Db>& db_;
  const DataPtr& data_;
  const int64_t& seen_;
  bool operations_;
  const char* what_;
  bool on_;
};

}  // namespace raru
