/*
 * Runs tables of command tails through CommandTail, RequestOf and AnswerOf and compares each
 * result with its row. The tests share no state, and each failure message quotes the tail, so the
 * row at fault can be found. RequestOf is tried here without AnswerOf before it, whereas main asks
 * AnswerOf first and starts a run only on nullopt. That is why a tail such as "--Check
 * SWAPWELL.CFG" is in two tables: RequestOf takes it whole as a purge's configuration name, and
 * AnswerOf refuses it.
 */
#include "run/command_option.h"

#include <gtest/gtest.h>

namespace {

// Only the outer blanks go: "two  blanks" keeps both of its inner ones, because the tail may be
// one file name. A text of nothing but blanks gives "", the same as no text, which RunDailyPurge
// later stops on as a missing name.
TEST(CommandTailTest, BlanksAroundTheNameAreDroppedAndTheRestKept) {
  struct Case {
    std::string hostText;
    std::string tail;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"SWAPWELL.CFG", "SWAPWELL.CFG"},
      {"  padded.cfg  ", "padded.cfg"},
      {"A.CFG B", "A.CFG B"},
      {"two  blanks", "two  blanks"},
      {"Mixed.Cfg", "Mixed.Cfg"},
      {"\"C:\\MY DATA\\A.CFG\" ", "\"C:\\MY DATA\\A.CFG\""},  // quotes are part of the name
  };
  // The quotes in the message make leading and trailing blanks visible when a row fails.
  for (const auto& c : cases)
    EXPECT_EQ(CommandTail(c.hostText), c.tail) << "'" << c.hostText << "'";
}

// Each first word asks for its row of kRunModes, and --application-stopped
// for the purge without a lease where none is granted; the rest of the tail
// names the configuration. Any other tail names it whole.
TEST(RequestOfTest, TheFirstWordAsksForAModeOrThePurgesHold) {
  struct Case {
    std::string tail;
    std::string mode;  // as the last line names it
    Hold hold;
    // Blanks between the last option and the name are dropped, those inside the name are kept:
    // "--application-stopped --  A.CFG  B" gives "A.CFG  B".
    std::string configName;
    // Defaulted so that a row without the option can leave it out; such a row still checks that no
    // status file is named.
    std::string statusFile = "";
  } cases[] = {
      {"SWAPWELL.CFG", "purge", Hold::kLeased, "SWAPWELL.CFG"},
      {"", "purge", Hold::kLeased, ""},
      {"--check SWAPWELL.CFG", "check", Hold::kLeased, "SWAPWELL.CFG"},
      {"--check", "check", Hold::kLeased, ""},
      {"--recover   A.CFG B", "recovery", Hold::kLeased, "A.CFG B"},
      {"--application-stopped SWAPWELL.CFG", "purge", Hold::kLeasedWhereGranted, "SWAPWELL.CFG"},
      {"--application-stopped", "purge", Hold::kLeasedWhereGranted, ""},
      {"--Check SWAPWELL.CFG", "purge", Hold::kLeased, "--Check SWAPWELL.CFG"},
      {"--check--check", "purge", Hold::kLeased, "--check--check"},
      {"./--check", "purge", Hold::kLeased, "./--check"},
      {"-- -A.CFG", "purge", Hold::kLeased, "-A.CFG"},
      {"--check -- --check", "check", Hold::kLeased, "--check"},
      {"--application-stopped --  A.CFG  B", "purge", Hold::kLeasedWhereGranted, "A.CFG  B"},
      {"--", "purge", Hold::kLeased, ""},
      {"A.CFG  -x", "purge", Hold::kLeased, "A.CFG  -x"},
      {"-", "purge", Hold::kLeased, "-"},
      {"--status-file=/var/lib/s.prom SWAPWELL.CFG", "purge", Hold::kLeased, "SWAPWELL.CFG",
       "/var/lib/s.prom"},
      {"--status-file=s.prom --check  A.CFG B", "check", Hold::kLeased, "A.CFG B", "s.prom"},
      {"--recover --status-file=s.prom A.CFG", "recovery", Hold::kLeased, "A.CFG", "s.prom"},
      {"--application-stopped --status-file=s.prom -- --status-file=x", "purge",
       Hold::kLeasedWhereGranted, "--status-file=x", "s.prom"},
      {"--status-file=s.prom", "purge", Hold::kLeased, "", "s.prom"},
      {"A.CFG --status-file=s.prom", "purge", Hold::kLeased, "A.CFG --status-file=s.prom"},
  };
  for (const Case& c : cases) {
    RunRequest request = RequestOf(c.tail);
    // Compared through NameOf, so the table also pins the word for each mode: a changed word fails
    // here even if the right mode was chosen.
    EXPECT_EQ(NameOf(request.mode), c.mode) << "'" << c.tail << "'";
    EXPECT_EQ(request.hold, c.hold) << "'" << c.tail << "'";
    EXPECT_EQ(request.configName, c.configName) << "'" << c.tail << "'";
    // Checked for every row, because an option after the name belongs to the name: "A.CFG
    // --status-file=s.prom" must leave this empty.
    EXPECT_EQ(request.statusFile, c.statusFile) << "'" << c.tail << "'";
  }
}

// The tails answered before any run: the usage and the version alone, and
// the refusals of what is no command, worded as coreutils word them.
TEST(AnswerOfTest, OptionsStandAloneAndAnUnknownOptionIsRefused) {
  // The end of every refusal; its leading newline closes the line that names the fault. It is a
  // std::string because the rows append it to literals with +, which two char arrays do not allow.
  const std::string kTry = "\nTry 'swapwell-purge --help' for more information.\n";
  // Where several options come first, the refusal names the one that rules the new one out, not
  // simply the one before it or the first: in "--status-file=a --check --recover A.CFG" that is
  // --check, since a status file may stand before a mode.
  struct Case {
    std::string tail;
    std::string answer;  // "" for a run; the usage's first line for the usage
    bool refused = false;
  } cases[] = {
      {"--help", "Usage: swapwell-purge [--status-file=FILE] [--] CONFIG\n"},
      {"-h", "Usage: swapwell-purge [--status-file=FILE] [--] CONFIG\n"},
      {"--version", "swapwell-purge " SWAPWELL_VERSION "\n"},
      {"--help x", "swapwell-purge: extra operand 'x'" + kTry, true},
      {"--version  a b", "swapwell-purge: extra operand 'a'" + kTry, true},
      {"--help --", "swapwell-purge: extra operand '--'" + kTry, true},
      {"--dry-run SWAPWELL.CFG", "swapwell-purge: unrecognized option '--dry-run'" + kTry, true},
      {"--Check SWAPWELL.CFG", "swapwell-purge: unrecognized option '--Check'" + kTry, true},
      {"--check--check", "swapwell-purge: unrecognized option '--check--check'" + kTry, true},
      {"-xv A.CFG", "swapwell-purge: invalid option -- 'x'" + kTry, true},
      {"--check --dry-run A.CFG", "swapwell-purge: unrecognized option '--dry-run'" + kTry, true},
      {"--check --recover A.CFG", "swapwell-purge: '--recover' cannot follow '--check'" + kTry,
       true},
      {"--application-stopped -h",
       "swapwell-purge: '-h' cannot follow '--application-stopped'" + kTry, true},
      {"--status-file", "swapwell-purge: option '--status-file' requires an argument" + kTry, true},
      {"--status-file= A.CFG", "swapwell-purge: option '--status-file' requires an argument" + kTry,
       true},
      {"--status-file=a --status-file=b A.CFG",
       "swapwell-purge: '--status-file=b' cannot follow '--status-file=a'" + kTry, true},
      {"--status-file=a --check --recover A.CFG",
       "swapwell-purge: '--recover' cannot follow '--check'" + kTry, true},
      {"--status-file=a --version",
       "swapwell-purge: '--version' cannot follow '--status-file=a'" + kTry, true},
      {"--status-filed=a A.CFG", "swapwell-purge: unrecognized option '--status-filed=a'" + kTry,
       true},
      {"SWAPWELL.CFG", ""},
      {"--status-file=a --check A.CFG", ""},
      {"--check --status-file=a -- -A.CFG", ""},
      {"A.CFG -x", ""},
      {"A.CFG --help", ""},
      {"-- -A.CFG", ""},
      {"--check -- --check", ""},
      {"--recover ./--check", ""},
      {"-", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::optional<OptionAnswer> answer = AnswerOf(c.tail);
    // An empty expected text stands for nullopt, so a row cannot ask for an answer whose text is
    // empty.
    if (c.answer.empty()) {
      // The message reads answer->text only when the expectation fails, and it fails only when
      // there is an answer to read.
      EXPECT_FALSE(answer.has_value()) << "'" << c.tail << "': " << answer->text;
      continue;
    }
    // An ASSERT, since the lines below dereference the answer; a failure here ends the test and
    // leaves the later rows untried.
    ASSERT_TRUE(answer.has_value()) << "'" << c.tail << "'";
    EXPECT_EQ(answer->refused, c.refused) << "'" << c.tail << "'";
    // Only as much as the row gives is compared, so the usage can gain or change lines after its
    // first without touching this table.
    EXPECT_EQ(answer->text.substr(0, c.answer.size()), c.answer) << "'" << c.tail << "'";
    if (c.refused) {
      // A refusal must match to its last character: nothing may follow the line that points to
      // --help.
      EXPECT_EQ(answer->text, c.answer) << "'" << c.tail << "'";
    }
  }
}

}  // namespace
