// An operation as the operation form gives it, for the tests that fill a
// book through a Store.
#pragma once

#include <string>

#include "raru/tx_input.h"

namespace raru::testing {

// An executed operation of `kind` at `when`; an account of 0 is none, and
// each account given takes `amount` (a balance fix's own balance is the
// caller's to set).
inline TxInput ExecutedInput(const std::string& kind, const std::string& when, Id inc, Id exp,
                             const std::string& amount) {
  TxInput in;
  in.Kind = kind;
  in.DateTime = when;
  in.Executed = true;
  in.IncAcc = inc;
  in.ExpAcc = exp;
  if (inc) in.IncAmt = amount;
  if (exp) in.ExpAmt = amount;
  return in;
}

}  // namespace raru::testing
