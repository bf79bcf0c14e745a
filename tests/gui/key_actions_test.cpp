#include "gui/widgets/key_actions.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

namespace gui {
namespace {

// A bound key runs its action and is eaten; a modified or unbound key reaches
// the widget (a line edit shows what it got).
TEST(onKeys, PlainBoundKeysRunAndModifiedOrUnboundOnesPassOn) {
  struct keyCase {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    const char* ran;  // the actions run, in order
    const char* typed;
  };
  const keyCase cases[] = {
      {Qt::Key_Return, Qt::NoModifier, "r", ""}, {Qt::Key_Enter, Qt::KeypadModifier, "r", ""},
      {Qt::Key_Delete, Qt::NoModifier, "d", ""}, {Qt::Key_Delete, Qt::ShiftModifier, "", ""},
      {Qt::Key_A, Qt::NoModifier, "", "a"},      {Qt::Key_Return, Qt::ShiftModifier, "", ""},
      {Qt::Key_X, Qt::ControlModifier, "", ""},
  };
  for (const keyCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.key));
    QLineEdit edit;
    std::string ran;
    onKeys(&edit, {{Qt::Key_Return, [&] { ran += 'r'; }}, {Qt::Key_Delete, [&] { ran += 'd'; }}});
    QTest::keyClick(&edit, c.key, c.mods);
    EXPECT_EQ(ran, c.ran);
    EXPECT_EQ(edit.text().toStdString(), c.typed);
  }
}

}  // namespace
}  // namespace gui
