// The captions of operation kinds as pages show them.
#pragma once

#include <QString>
#include <map>

#include "raru/data.h"

namespace gui {

// income → "Приход", expense → "Расход", transfer → "Перевод", balance → "Остаток".
extern const std::map<raru::Kind, QString> kindCaptions;

}  // namespace gui
