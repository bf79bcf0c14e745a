// The pieces of load(), one per part of Data, for the Store's patching of a
// Data after a change. Each reads its tables through `db` and, only when the
// whole read succeeded, puts the result in place of that part of `d`; on
// failure `d` is untouched. None of them rebuilds the lookups (Data::index).
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "raru/data.h"
#include "raru/db.h"

namespace raru::loading {

Status props(Db& db, Data& d);
Status currencies(Db& db, Data& d);
Status rates(Db& db, Data& d);
Status accounts(Db& db, Data& d);
Status folders(Db& db, Data& d);
Status layouts(Db& db, Data& d);
Status categories(Db& db, Data& d);
Status classifiers(Db& db, Data& d);
// DataSeries with both of its filter tables.
Status series(Db& db, Data& d);
Status budgetItems(Db& db, Data& d);
Status limits(Db& db, Data& d);
// Every live operation with its categories, in operation order.
Status txs(Db& db, Data& d);

// The query of one operation row joined with its group, without ordering; a
// caller may append " AND ..." to narrow it.
extern const char* const kTxSelect;
// One row of kTxSelect into `t` (categories, kind and recurrence excepted).
Status readTx(Stmt& st, Tx& t);
// Puts loaded records into operation order: the small keys are sorted and
// each record is then moved once, in place.
void SortTxs(TxList& txs);
// Kind and Recurrent from the row's fields; `cache` remembers rule texts.
void derive(Tx& t, std::unordered_map<std::string, bool>& cache);

}  // namespace raru::loading

namespace raru {
// The operation order of Data::Txs: date and time, group position,
// position, identifier.
bool TxBefore(const Tx& a, const Tx& b);
}  // namespace raru
