/*
 * Fills the constant map from kind to Russian caption; being const, it is read with find or at,
 * not with square brackets.
 */
#include "gui/kind_captions.h"

namespace gui {

const std::map<raru::Kind, QString> kindCaptions = {
    {raru::Kind::Income, QStringLiteral("Приход")},
    {raru::Kind::Expense, QStringLiteral("Расход")},
    {raru::Kind::Transfer, QStringLiteral("Перевод")},
    {raru::Kind::Balance, QStringLiteral("Остаток")},
};

}  // namespace gui
