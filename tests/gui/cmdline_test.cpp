/*
 * Runs parseCommandLine over tables of argument lists and checks its three outcomes, told apart by
 * exitCode: -1 with readOnly and path filled in, 0 with the usage as message, and 2 with an error
 * line followed by the usage. The program name is passed separately and is not part of the
 * argument list.
 */
#include "gui/cmdline.h"

#include <gtest/gtest.h>

namespace gui {
namespace {

TEST(commandLine, FlagsComeBeforeTheFirstPositionalArgument) {
  struct {
    std::vector<std::string> args;
    bool readOnly;
    std::string path;
  } const cases[] = {
      {{}, false, ""},
      {{"book.qmt"}, false, "book.qmt"},
      {{"-readonly"}, true, ""},
      {{"--readonly", "b.qmt"}, true, "b.qmt"},
      {{"-readonly", "b.qmt", "extra", "-x"}, true, "b.qmt"},
      {{"b.qmt", "-readonly"}, false, "b.qmt"},  // after the path it is no flag
      {{"-readonly=false", "b.qmt"}, false, "b.qmt"},
      {{"-readonly=1"}, true, ""},
      {{"--", "-readonly"}, false, "-readonly"},
      {{"-", "x"}, false, "-"},
      {{"-readonly", "-readonly=0"}, false, ""},
      {{"C:\\Мои книги\\дом.qmt"}, false, "C:\\Мои книги\\дом.qmt"},
  };
  // Parsing stops at the first positional argument, so the unknown -x after b.qmt raises no error.
  // A "--" is consumed and makes the next argument the path, while a lone "-" is itself a path.
  // When a flag is repeated the last value wins.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    cmdLine got = parseCommandLine(c.args, "quillmerton-gui");
    EXPECT_EQ(got.exitCode, -1);
    EXPECT_EQ(got.readOnly, c.readOnly);
    EXPECT_EQ(got.path, c.path);
  }
}

TEST(commandLine, HelpGivesTheUsageAndCodeZero) {
  for (const char* h : {"-h", "-help", "--help", "--h"}) {
    SCOPED_TRACE(h);
    cmdLine got = parseCommandLine({h, "b.qmt"}, "prog");
    EXPECT_EQ(got.exitCode, 0);
    EXPECT_EQ(got.message, usageText("prog"));
  }
  EXPECT_EQ(usageText("prog"), "Usage of prog:\n  -readonly\n    \tоткрыть только для чтения\n");
}

TEST(commandLine, AnUnknownFlagOrBadValueGivesTheErrorTheUsageAndCodeTwo) {
  struct {
    std::vector<std::string> args;
    // First line of the message, without its newline. An unknown flag is reported with one dash
    // however it was typed (--write becomes -write), but a syntax error quotes the argument
    // unchanged.
    std::string error;
  } const cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-readonly", "--write", "b.qmt"}, "flag provided but not defined: -write"},
      {{"-readonly=yes"}, "invalid boolean value \"yes\" for -readonly: parse error"},
      {{"---readonly"}, "bad flag syntax: ---readonly"},
      {{"-=1"}, "bad flag syntax: -=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    cmdLine got = parseCommandLine(c.args, "prog");
    EXPECT_EQ(got.exitCode, 2);
    EXPECT_EQ(got.message, c.error + "\n" + usageText("prog"));
  }
}

}  // namespace
}  // namespace gui
