// A book opened for one change by a process that exits after it (the
// command line): the Store's Data holds every part but the operations, as
// load(db, false) gives, and a change brings the running balances up to
// date from the operation rows themselves rather than from loaded records.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "raru/changeset.h"
#include "raru/data.h"
#include "raru/db.h"
#include "raru/error.h"

namespace raru {

class Store;

// Opens the book for changing as Open does (the same checks and errors),
// with a Data of every part but the operations. Only changes that validate
// from those parts belong here (adding an operation, rates, accounts,
// categories, settings); one that looks up an operation finds none.
Result<std::unique_ptr<Store>> OpenForOneEdit(const std::string& path);

// The rows of `rows` outside the tables of the operations (the operations,
// their groups and their category links), which such a Data does not hold.
std::vector<ChangedRow> WithoutOperationRows(const std::vector<ChangedRow>& rows);

// Inside a change's transaction: the running balances of the whole book
// recomputed from the live operation rows and the starting balances of
// `d`'s accounts, and every record ComputeBalances would give written, so
// the file ends as the whole pass of a loaded book leaves it. Fails with
// "значение слишком велико" when a balance would leave the range, and with
// the loader's error on a row the loader refuses; the caller then rolls back.
Status RebalanceFromRows(Db& tx, Data& d);

}  // namespace raru
