// The built kelvo against stand-in databases: the command line, the action flow, the flag
// rewrite, the errors it logs and the order in which it gives up what it opened.
#include "nnotes/admin.h"
#include "notes_runtime.h"
#include "support/journal.h"
#include "support/kelvo_run.h"
#include "support/runtime_fixture.h"
#include "support/runtime_text.h"
#include "support/usage_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace admin = nnotes::admin;

namespace {

// Returns a copy, so the result does not depend on how long the list lives. With several items of
// one name the first wins, and nullopt means there is none.
std::optional<admin::Item> findItem(const std::vector<admin::Item>& items,
                                    const std::string& name) {
    for (const auto& item : items) {
        if (item.name == name) {
            return item;
        }
    }
    return std::nullopt;
}

// The items of a note but the named one, each as one comparable text.
std::vector<std::string> without(const std::vector<admin::Item>& items, const std::string& name) {
    // Name, type, data and flags are joined, for example "Name|type|data|flags", so comparing two
    // such lists notices a change in any of the four, and in the order of the items too.
    std::vector<std::string> out;
    for (const auto& item : items) {
        if (item.name != name) {
            out.push_back(item.name + '|' + std::to_string(item.type) + '|' + item.data + '|' +
                          std::to_string(item.flags));
        }
    }
    return out;
}

class Kelvo : public RuntimeTest {
protected:
    static constexpr const char* dbName = "agents.db";

    Kelvo() : RuntimeTest({.db = dbName}) {}

    // A run with a log and a trace of its own.
    KelvoRun kelvo(const std::vector<std::string>& args, const std::string& faults = "") {
        // Old files go first, so whatever is read back was written by this run, even in tests that
        // start kelvo many times.
        std::filesystem::remove(dir.file("kelvo.log"));
        std::filesystem::remove(dir.file("kelvo.trace"));
        KelvoOptions options{.dataDir = dir.path().string(), .traceFile = "kelvo.trace"};
        if (!faults.empty()) {
            options.env["NNOTES_FAULTS"] = faults;
        }
        // The check that follows covers every run made through this helper. It has to be an
        // EXPECT: an ASSERT returns without a value, which a function that returns a KelvoRun does
        // not allow.
        KelvoRun run = runKelvo(args, options);
        // Standard error carries the log lines and nothing else: above all no shutdown report.
        EXPECT_EQ(run.stderrLog, run.log) << run.result.err;
        return run;
    }

    // Puts the database and the agent in front of the flags, which keep the order they are given
    // in. The agent stays one argument even when it is empty or holds blanks.
    KelvoRun kelvo(const std::string& agent, const std::vector<std::string>& flags,
                   const std::string& faults = "") {
        std::vector<std::string> args{"-d", dbName, "-a", agent};
        args.insert(args.end(), flags.begin(), flags.end());
        return kelvo(args, faults);
    }
};

// --- command line ---------------------------------------------------------------------------

TEST_F(Kelvo, BareStartPrintsTheUsageTextAndFails) {
    const KelvoRun run = kelvo(std::vector<std::string>{});
    EXPECT_EQ(run.result.out, usageText);
    // The task's status 0xFFFF, traced as 65535, leaves the process as -1, which is seen as 255.
    EXPECT_EQ(run.result.exitCode, 255);
    EXPECT_TRUE(run.log.empty());
    EXPECT_TRUE(has(run.trace, "taskEpilogue 65535"));
    // An empty list here means that no database open was even tried.
    EXPECT_TRUE(callsTo(run.trace, {"dbOpen"}).empty());
}

TEST_F(Kelvo, HelpPrintsTheUsageTextAndDoesNothingElse) {
    addAgent("Nightly", "AB");
    const auto before = admin::noteInfo(db, "Nightly");
    // Help wins wherever it stands: alone, in front of an action, behind one or after a stray
    // word. Two rows name a real agent together with an action, so a flow that ran all the same
    // would show in the checks after the loop.
    const std::vector<std::vector<std::string>> commandLines{
        {"-h"},
        {"--help"},
        {"--help", "--enable", "-d", dbName, "-a", "Nightly"},
        {"-d", dbName, "-a", "Nightly", "--toggle", "-h"},
        {"stray", "--disable", "--help"},
    };
    for (const auto& args : commandLines) {
        SCOPED_TRACE(args.front());
        const KelvoRun run = kelvo(args);
        EXPECT_EQ(run.result.out, usageText);
        EXPECT_EQ(run.result.exitCode, 0);
        EXPECT_TRUE(run.log.empty());
        EXPECT_TRUE(callsTo(run.trace, {"dbOpen"}).empty());
    }
    // The version also catches a save that writes the same letters back, which the flags alone
    // would not show.
    EXPECT_EQ(admin::noteInfo(db, "Nightly").version, before.version);
    EXPECT_EQ(flagsOf("Nightly"), "AB");
}

// Nothing names a database, so the open gets the empty path and fails: one error line whose
// context is empty (two blanks before the tag).
TEST_F(Kelvo, ArgumentsWithoutAPathRunTheFlowWithAnEmptyOne) {
    addAgent("Nightly", "AB");
    // In the second row -d is the last word and has no value behind it, so the path stays empty
    // there as well.
    const std::vector<std::vector<std::string>> commandLines{
        {"stray"},
        {"-a", "Nightly", "--enable", "-d"},
        {"--enable"},
    };
    for (const auto& args : commandLines) {
        SCOPED_TRACE(args.back());
        const KelvoRun run = kelvo(args);
        EXPECT_EQ(run.result.out, "");
        EXPECT_EQ(run.result.exitCode, 255);
        ASSERT_EQ(run.log.size(), 1U);
        const auto opened = callsTo(run.trace, {"dbOpen"});
        ASSERT_EQ(opened.size(), 1U);
        // The single dbOpen asserted above guarantees a match, so the result of find_if can be
        // dereferenced.
        const std::string dbOpen =
            *std::find_if(run.trace.begin(), run.trace.end(),
                          [](const std::string& l) { return l.starts_with("dbOpen "); });
        // "dbOpen " is seven characters long, so the status number starts at index 7. The expected
        // status is taken from the trace rather than fixed, which ties the log line to what the
        // runtime really answered.
        const auto status = nnStatus(std::stoi(dbOpen.substr(7)));
        EXPECT_TRUE(isNotesErrorLine(run.log[0], status, "", "cpp_db.cpp")) << run.log[0];
    }
    // The second row did name this agent and an action, yet without a database nothing could reach
    // it.
    EXPECT_EQ(flagsOf("Nightly"), "AB");
}

TEST_F(Kelvo, ShortAndLongSpellingsNameTheSameValues) {
    addAgent("Nightly", "AB");
    const std::vector<std::pair<std::string, std::string>> spellings{{"-d", "-a"},
                                                                     {"--db", "--agent"},
                                                                     {"-d", "--agent"},
                                                                     {"--db", "-a"}};
    // Each spelling toggles once, which takes the letters from AB to ABE and back, twice over.
    for (const auto& [dbOption, agentOption] : spellings) {
        SCOPED_TRACE(dbOption + " " + agentOption);
        const KelvoRun run = kelvo({dbOption, dbName, agentOption, "Nightly", "--toggle"});
        EXPECT_EQ(run.result.exitCode, 0);
        // Needed beside the final check: four runs that did nothing would leave AB too.
        ASSERT_EQ(run.log.size(), 1U);
    }
    // Four toggles bring it back.
    EXPECT_EQ(flagsOf("Nightly"), "AB");
}

// --- action flow ----------------------------------------------------------------------------

TEST_F(Kelvo, ScheduledAgentWithoutAnActionFlagIsLeftAlone) {
    // The agent is enabled and scheduled, so the missing action is the only reason for leaving it
    // alone.
    addAgent("Nightly", "AEB");
    const auto before = admin::noteInfo(db, "Nightly");
    const KelvoRun run = kelvo("Nightly", {});
    EXPECT_EQ(run.result.exitCode, 0);
    EXPECT_EQ(run.result.out, "");
    EXPECT_TRUE(run.log.empty());
    // Looks at the calls as well as the version, so a change that was begun but not saved would be
    // noticed.
    EXPECT_TRUE(callsTo(run.trace, {"noteUpdate", "itemDelete", "itemAppend"}).empty());
    EXPECT_EQ(admin::noteInfo(db, "Nightly").version, before.version);
}

TEST_F(Kelvo, UnscheduledAgentGetsOneLineAndNoChange) {
    // No trigger item, an empty one, other numbers, and near misses of "1" that are longer or have
    // a blank on either side. None of them counts as scheduled, so the value has to match exactly.
    const std::vector<std::optional<std::string>> triggers{std::nullopt, "",   "0", "11",
                                                           "1 ",         " 1", "2"};
    int n = 0;
    for (const auto& trigger : triggers) {
        const std::string name = "Agent " + std::to_string(++n);
        SCOPED_TRACE(name);
        addAgent(name, "AEB", trigger);
        const auto before = admin::noteInfo(db, name);
        // The first agent runs without an action and the others with all three, which shows that
        // the schedule is judged before the actions: there is one line in either case, not one for
        // each flag.
        const std::vector<std::string> flags =
            n == 1 ? std::vector<std::string>{}
                   : std::vector<std::string>{"--enable", "--disable", "--toggle"};
        const KelvoRun run = kelvo(name, flags);
        EXPECT_EQ(run.result.exitCode, 0);
        EXPECT_EQ(run.log, std::vector<std::string>{notScheduledLine(name, dbName)});
        EXPECT_EQ(admin::noteInfo(db, name).version, before.version);
        EXPECT_EQ(flagsOf(name), "AEB");
    }
}

// Both results start from the letters in read; afterEnable is not what an enable would make of
// afterDisable.
struct FlagSample {
    std::optional<std::string> read;  // nullopt: no "$AssistFlags" item
    std::string afterDisable;
    std::string afterEnable;
};

TEST_F(Kelvo, EnableAndDisableRewriteTheFlagLetters) {
    // Disable drops each uppercase 'E' and keeps the order of the rest: "xEyEzE" becomes "xyz".
    // Enable appends one 'E' only if there is none, so "AB" becomes "ABE" and "EAE" stays. A
    // lowercase 'e' is just another letter: "e" becomes "eE".
    const std::vector<FlagSample> samples{
        {std::nullopt, "", "E"},     {"", "", "E"},          {"E", "", "E"},   {"AEB", "AB", "AEB"},
        {"AB", "AB", "ABE"},         {"EAE", "A", "EAE"},    {"e", "e", "eE"}, {"EE", "", "EE"},
        {"xEyEzE", "xyz", "xEyEzE"}, {"eEeE", "ee", "eEeE"},
    };
    int n = 0;
    for (const auto& sample : samples) {
        // Each action gets an agent of its own, so the second never starts from what the first one
        // stored.
        for (const bool enable : {false, true}) {
            const std::string name = "Agent " + std::to_string(++n);
            SCOPED_TRACE(name + (enable ? " enable " : " disable ") + sample.read.value_or("none"));
            addAgent(name, sample.read);
            const auto before = admin::items(db, name);
            const auto info = admin::noteInfo(db, name);

            const KelvoRun run = kelvo(name, {enable ? "--enable" : "--disable"});

            EXPECT_EQ(run.result.exitCode, 0);
            EXPECT_EQ(run.log, std::vector<std::string>{enable ? actionLine(name, dbName, true)
                                                               : actionLine(name, dbName, false)});
            // Rewritten even when the letters did not change.
            EXPECT_EQ(callsTo(run.trace, {"itemDelete", "itemAppend", "noteSign", "noteUpdate"}),
                      (std::vector<std::string>{"itemDelete", "itemAppend", "noteSign",
                                                "noteUpdate"}));
            // Read after the run, to be set against the items taken before it.
            const auto after = admin::items(db, name);
            // The flags are replaced by a delete and an append. Without the delete the note would
            // end up with two items of this name, and findItem would show only the first.
            EXPECT_EQ(std::count_if(after.begin(), after.end(),
                                    [](const admin::Item& i) { return i.name == "$AssistFlags"; }),
                      1);
            const auto stored = findItem(after, "$AssistFlags");
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->type, nnTypeText);
            EXPECT_EQ(stored->data, enable ? sample.afterEnable : sample.afterDisable);
            // The rewrite must leave every other item as it was, in type, data, flags and order.
            EXPECT_EQ(without(after, "$AssistFlags"), without(before, "$AssistFlags"));
            const auto infoAfter = admin::noteInfo(db, name);
            // One action is one save.
            EXPECT_EQ(infoAfter.version, info.version + 1);
            // The signature is set before the update, so it has to be present in the stored note.
            EXPECT_FALSE(infoAfter.signer.empty());
        }
    }
}

TEST_F(Kelvo, EnableAndDisableTogetherActInThatOrder) {
    addAgent("Nightly", "AB");
    // Typed in the opposite order on purpose: the enable still comes first, so the letters go from
    // AB to ABE and back to AB.
    const KelvoRun run = kelvo("Nightly", {"--disable", "--enable"});
    EXPECT_EQ(run.result.exitCode, 0);
    EXPECT_EQ(run.log, (std::vector<std::string>{actionLine("Nightly", dbName, true),
                                                 actionLine("Nightly", dbName, false)}));
    EXPECT_EQ(flagsOf("Nightly"), "AB");
    // Each action saves for itself; the two are not merged into one update.
    EXPECT_EQ(callsTo(run.trace, {"noteUpdate"}).size(), 2U);
}

TEST_F(Kelvo, ToggleSwitchesToTheOppositeOfWhatTheRuntimeReports) {
    struct Case {
        std::string flags, after;
        bool disables;
    };
    // The third row is the telling one: a lone lowercase 'e' does not make the agent enabled, so
    // the toggle enables it.
    const std::vector<Case> cases{{"AEB", "AB", true},
                                  {"AB", "ABE", false},
                                  {"e", "eE", false},
                                  {"EAE", "A", true}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "Agent " + std::to_string(++n);
        SCOPED_TRACE(c.flags);
        addAgent(name, c.flags);
        const KelvoRun run = kelvo(name, {"--toggle"});
        EXPECT_EQ(run.result.exitCode, 0);
        EXPECT_EQ(run.log, std::vector<std::string>{c.disables ? actionLine(name, dbName, false)
                                                               : actionLine(name, dbName, true)});
        EXPECT_EQ(flagsOf(name), c.after);
    }
    // The decision is the runtime's answer, not the stored letters.
    addAgent("Forced", "AB");
    // The letters AB say disabled while the forced answer says enabled. Going by the letters, the
    // toggle would have stored ABE; going by the answer it disables, and AB stays.
    const KelvoRun run = kelvo("Forced", {"--toggle"}, "agentIsEnabled=1");
    EXPECT_EQ(run.log, std::vector<std::string>{actionLine("Forced", dbName, false)});
    EXPECT_EQ(flagsOf("Forced"), "AB");
}

// The flags act in the order enable, disable, toggle, each on what the one before stored; a
// disable leaves no uppercase 'E' behind, and every line says what was stored.
TEST_F(Kelvo, EveryCombinationOfFlagsEndsInTheStateItsLinesReport) {
    // Every start holds at least one uppercase 'E', in various places, so a disable that removed
    // only one of them would show.
    const std::vector<std::string> starts{"EAE", "EE", "xEyEzE"};
    const std::vector<std::string> flagNames{"--enable", "--disable", "--toggle"};
    int n = 0;
    for (const auto& start : starts) {
        // Three bits, 1 for enable, 2 for disable and 4 for toggle, so 1 to 7 covers each choice
        // of at least one flag. For "EAE" and 7 the enable leaves "EAE", the disable makes it "A"
        // and the toggle ends in "AE".
        for (int combination = 1; combination < 8; ++combination) {
            const std::string name = "Agent " + std::to_string(++n);
            std::vector<std::string> flags;
            std::vector<std::string> lines;
            std::string stored = start;
            // These two lambdas are a small model of the actions: each changes the expected
            // letters and adds the line that the run must log.
            auto enable = [&] {
                if (stored.find('E') == std::string::npos) {
                    stored += 'E';
                }
                lines.push_back(actionLine(name, dbName, true));
            };
            auto disable = [&] {
                std::erase(stored, 'E');
                lines.push_back(actionLine(name, dbName, false));
            };
            // Typed in reverse: the order on the command line plays no part.
            for (int bit = 2; bit >= 0; --bit) {
                // Counting the bits down gives toggle, disable, enable, the reverse of the order
                // in which they act.
                if (combination & (1 << bit)) {
                    flags.push_back(flagNames[bit]);
                }
            }
            if (combination & 1) {
                enable();
            }
            if (combination & 2) {
                disable();
            }
            if (combination & 4) {
                // The model may decide by the letters, since no fault is set here and the
                // runtime's answer agrees with what is stored.
                if (stored.find('E') != std::string::npos) {
                    disable();
                } else {
                    enable();
                }
            }
            SCOPED_TRACE(start + " " + std::to_string(combination));
            addAgent(name, start);
            const KelvoRun run = kelvo(name, flags);
            EXPECT_EQ(run.result.exitCode, 0);
            EXPECT_EQ(run.log, lines);
            EXPECT_EQ(flagsOf(name), stored);
            // Checks the stored state of the agent against the last line logged. The list is never
            // empty, because every combination has at least one action.
            EXPECT_EQ(rowOf(name).enabled, lines.back() == actionLine(name, dbName, true));
        }
    }
}

TEST_F(Kelvo, EnableThenToggleReadsWhatTheEnableStored) {
    addAgent("Nightly", "AB");
    // The enable stores ABE, so the toggle finds the agent enabled and disables it. A toggle that
    // used the state from before the enable would log a second "enabled" line and leave ABE.
    const KelvoRun run = kelvo("Nightly", {"--enable", "--toggle"});
    EXPECT_EQ(run.log, (std::vector<std::string>{actionLine("Nightly", dbName, true),
                                                 actionLine("Nightly", dbName, false)}));
    EXPECT_EQ(flagsOf("Nightly"), "AB");
}

// A failing save in the second action keeps the first one's line and its stored state.
TEST_F(Kelvo, FailureInALaterActionKeepsTheEarlierOne) {
    addAgent("Nightly", "AB");
    // "@2" aims the fault at the second noteUpdate, so the enable's save goes through and the
    // disable's save fails.
    const KelvoRun run = kelvo("Nightly", {"--enable", "--disable"}, "noteUpdate@2=0x0777");
    EXPECT_EQ(run.result.exitCode, 255);
    EXPECT_EQ(run.result.out, "");
    ASSERT_EQ(run.log.size(), 2U);
    EXPECT_EQ(run.log[0], actionLine("Nightly", dbName, true));
    EXPECT_TRUE(isNotesErrorLine(run.log[1], 0x0777, "", "cpp_note.cpp")) << run.log[1];
    // The letters are those of the enable: the failed save stored nothing, and the earlier action
    // is not taken back.
    EXPECT_EQ(flagsOf("Nightly"), "ABE");
}

TEST_F(Kelvo, TheDatabasePartIsTheRuntimesFileName) {
    std::filesystem::create_directory(dir.path() / "sub");
    admin::createDatabase(dir.file("sub/other.db"));
    admin::addAgent(dir.file("sub/other.db"), {.name = "Nightly", .flags = "AB"});
    // The path takes a detour through "sub/..", so the typed text and the name the runtime reports
    // for the open database differ. The log line must show the latter.
    const std::string typed = (dir.path() / "sub" / ".." / "sub" / "other.db").string();
    const KelvoRun run = kelvo({"-d", typed, "-a", "Nightly", "--enable"});
    EXPECT_EQ(run.log, std::vector<std::string>{actionLine("Nightly", "sub/other.db", true)});
}

// --- lookup and its errors ------------------------------------------------------------------

TEST_F(Kelvo, MissingAgentIsReportedWithTheLastLookupsStatus) {
    addAgent("Nightly", "AB");
    const KelvoRun run = kelvo("Weekly", {"--enable"});
    EXPECT_EQ(run.result.exitCode, 255);
    ASSERT_EQ(run.log.size(), 1U);
    // Two lookups are tried, and the line carries the status of the second, the plain one, with
    // the agent's name as its context.
    EXPECT_TRUE(isNotesErrorLine(run.log[0], nnStatusTryPlainLookup, lookupContext("Weekly"),
                                 "cNotesAgent.cpp"))
        << run.log[0];
    EXPECT_TRUE(has(run.trace, "designLookupExt 1028"));
    EXPECT_TRUE(has(run.trace, "designLookup 1028"));
    // With no design note found there is nothing to open.
    EXPECT_TRUE(callsTo(run.trace, {"agentOpen", "noteOpen"}).empty());
}

TEST_F(Kelvo, AnAliasOrAnotherCaseIsFoundByThePlainLookup) {
    // The part after the bar is an alias, so this one note answers to both names.
    addAgent("Nightly Report|nightly", "AB");
    // The alias first, then the title in another case. The extended lookup misses both with 1028,
    // and the plain one finds them.
    for (const std::string name : {"nightly", "NIGHTLY REPORT"}) {
        SCOPED_TRACE(name);
        const KelvoRun run = kelvo(name, {"--toggle"});
        EXPECT_EQ(run.result.exitCode, 0);
        EXPECT_EQ(callsTo(run.trace, {"designLookupExt", "designLookup"}),
                  (std::vector<std::string>{"designLookupExt", "designLookup"}));
        EXPECT_TRUE(has(run.trace, "designLookupExt 1028"));
        EXPECT_TRUE(has(run.trace, "designLookup 0"));
        ASSERT_EQ(run.log.size(), 1U);
        // The line carries the name as it was given.
        EXPECT_NE(run.log[0].find("agent '" + name + "'"), std::string::npos);
    }
    // The exact title is found by the first lookup, so the second is not made.
    const KelvoRun exact = kelvo("Nightly Report", {"--toggle"});
    EXPECT_EQ(callsTo(exact.trace, {"designLookupExt", "designLookup"}),
              std::vector<std::string>{"designLookupExt"});
    // Three toggles in all, an odd number, so AB ends as ABE.
    EXPECT_EQ(flagsOf("Nightly Report"), "ABE");
}

TEST_F(Kelvo, DesignNoteWithoutAssistInfoIsNoAgent) {
    // The last argument leaves the "$AssistInfo" item out. The lookup still finds the note, so the
    // refusal comes from reading that item, before the agent is opened.
    addAgent("Nightly", "AB", "1", false);
    const KelvoRun run = kelvo("Nightly", {"--enable"});
    EXPECT_EQ(run.result.exitCode, 255);
    ASSERT_EQ(run.log.size(), 1U);
    EXPECT_TRUE(isNotesErrorLine(run.log[0], nnStatusItemAbsent, "$AssistInfo", "cpp_note.cpp"))
        << run.log[0];
    EXPECT_TRUE(callsTo(run.trace, {"agentOpen"}).empty());
}

TEST_F(Kelvo, DatabaseFailuresCarryThePathAsTyped) {
    // The file exists and can be found, but its mode is not one the open accepts, which gives an
    // error different from that of a missing file.
    admin::createDatabase(dir.file("mode2.db"));
    admin::setMode(dir.file("mode2.db"), 2);
    const KelvoRun wrongMode = kelvo({"-d", "mode2.db", "-a", "Nightly", "--enable"});
    ASSERT_EQ(wrongMode.log.size(), 1U);
    EXPECT_TRUE(isNotesErrorLine(wrongMode.log[0], nnStatusWrongMode, "mode2.db", "cpp_db.cpp"))
        << wrongMode.log[0];

    const KelvoRun missing = kelvo({"-d", "missing.db", "-a", "Nightly", "--enable"});
    ASSERT_EQ(missing.log.size(), 1U);
    // No status is checked here, only that the path stands between a blank and the source tag
    // exactly as it was typed.
    EXPECT_NE(missing.log[0].find(" missing.db [cpp_db.cpp:"), std::string::npos) << missing.log[0];
    EXPECT_EQ(missing.result.exitCode, 255);
}

// --- release order --------------------------------------------------------------------------

const std::vector<std::string> releases{"logMessage", "noteClose", "agentDestroyRunContext",
                                        "agentClose", "dbClose",   "taskEpilogue"};

// Gives fewer than n entries when the list is shorter, so a short trace shows up as a plain
// mismatch and not as an iterator out of range.
std::vector<std::string> lastOf(const std::vector<std::string>& all, std::size_t n) {
    return {all.end() - static_cast<std::ptrdiff_t>(std::min(n, all.size())), all.end()};
}

TEST_F(Kelvo, ReleasesTheAgentBeforeTheDatabaseOnEveryPath) {
    addAgent("Nightly", "AB");
    // Has no "$AssistInfo", for the path on which no agent object comes into being.
    addAgent("No Info", "AB", "1", false);

    const KelvoRun done = kelvo("Nightly", {"--enable"});
    // On success the line is logged once the note is closed, while the agent and the database are
    // still open.
    EXPECT_EQ(lastOf(callsTo(done.trace, releases), 6),
              (std::vector<std::string>{"noteClose", "logMessage", "agentDestroyRunContext",
                                        "agentClose", "dbClose", "taskEpilogue"}));

    // On failure the error line comes last: note, run context, agent and database are all given up
    // before it is logged.
    const KelvoRun failed = kelvo("Nightly", {"--enable"}, "noteUpdate=0x0777");
    EXPECT_EQ(lastOf(callsTo(failed.trace, releases), 6),
              (std::vector<std::string>{"noteClose", "agentDestroyRunContext", "agentClose",
                                        "dbClose", "logMessage", "taskEpilogue"}));

    // No agent object was built: nothing of it to release.
    const KelvoRun unbuilt = kelvo("No Info", {"--enable"});
    // Four calls are enough here. The note was opened for the check and still has to be closed
    // before the database.
    EXPECT_EQ(lastOf(callsTo(unbuilt.trace, releases), 4),
              (std::vector<std::string>{"noteClose", "dbClose", "logMessage", "taskEpilogue"}));
    EXPECT_TRUE(callsTo(unbuilt.trace, {"agentClose", "agentDestroyRunContext"}).empty());
}

// --- the trace beside the log ---------------------------------------------------------------

// With the trace on standard error, one stream shows which call wrote which line: a log call's
// trace line comes just before the line it logged.
TEST_F(Kelvo, ATraceOnStandardErrorShowsTheLogCallJustBeforeItsLine) {
    addAgent("Nightly", "AB");
    const KelvoRun run = runKelvo({"-d", dbName, "-a", "Nightly", "--toggle"},
                                  {.dataDir = dir.path().string(),
                                   .env = {{"NNOTES_TRACE", "/dev/stderr"}},
                                   .logFile = ""});
    EXPECT_EQ(run.result.exitCode, 0);
    const std::vector<std::string> lines = splitLines(run.result.err);
    std::vector<std::string> logged;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (withoutTimestamp(lines[i]) != lines[i]) {
            logged.push_back(withoutTimestamp(lines[i]));
            EXPECT_TRUE(i > 0 && lines[i - 1] == "logMessage") << run.result.err;
        }
    }
    EXPECT_EQ(logged, std::vector<std::string>{actionLine("Nightly", dbName, true)});
}

// --- outside text as data -------------------------------------------------------------------

TEST_F(Kelvo, HostileAgentNamesAreDataEverywhere) {
    // Format directives, quotes, SQL text, bytes that are no valid UTF-8, blanks at the ends and
    // in a row, backslashes, and a name of 1000 bytes. Each must reach the lookup, the store and
    // the log unchanged.
    const std::vector<std::string> names{
        "50% off %s%n%x%%",     "O'Brien said \"hi\"", "x'); DROP TABLE notes; --",
        "caf\xC3\xA9 \xFF\xFE", "  blanks  around  ",  "\\back\\slash",
        std::string(1000, 'n'),
    };
    for (const auto& name : names) {
        // Cut to 40 characters so that the longest name does not fill the failure message.
        SCOPED_TRACE(name.substr(0, 40));
        addAgent(name, "AB");
        const KelvoRun run = kelvo(name, {"--enable"});
        EXPECT_EQ(run.result.exitCode, 0);
        EXPECT_EQ(run.log, std::vector<std::string>{actionLine(name, dbName, true)});
        EXPECT_EQ(flagsOf(name), "ABE");

        // The same text goes through the error path as well, where it becomes part of the lookup's
        // context.
        const std::string missing = name + " missing";
        const KelvoRun lost = kelvo(missing, {"--enable"});
        ASSERT_EQ(lost.log.size(), 1U);
        EXPECT_TRUE(isNotesErrorLine(lost.log[0], nnStatusTryPlainLookup, lookupContext(missing),
                                     "cNotesAgent.cpp"))
            << lost.log[0];
    }
}

TEST_F(Kelvo, EmptyAgentNameReachesTheLookupUnchanged) {
    addAgent("Nightly", "AB");
    const KelvoRun run = kelvo("", {"--enable"});
    EXPECT_EQ(run.result.exitCode, 255);
    ASSERT_EQ(run.log.size(), 1U);
    // Searched from the back. The prefix fits both designLookupExt and designLookup, so this finds
    // whichever lookup came last, and that is the one whose status the error line carries.
    const auto lookup = std::find_if(run.trace.rbegin(), run.trace.rend(),
                                     [](const auto& l) { return l.starts_with("designLookup"); });
    ASSERT_NE(lookup, run.trace.rend());
    // The status is whatever follows the first blank, since the two call names differ in length.
    const nnStatus status = nnStatus(std::stoi(lookup->substr(lookup->find(' ') + 1)));
    EXPECT_TRUE(isNotesErrorLine(run.log[0], status, lookupContext(""), "cNotesAgent.cpp"))
        << run.log[0];
}

TEST_F(Kelvo, HostileDatabasePathsAreDataEverywhere) {
    // These serve as file names, so they hold no slash; apart from that they mix format
    // directives, quotes, SQL text and a stray byte.
    const std::vector<std::string> files{"odd %s%n 'q\" ; DROP TABLE notes.db",
                                         "caf\xC3\xA9 \xFF.db"};
    for (const auto& file : files) {
        SCOPED_TRACE(file);
        admin::createDatabase(dir.file(file));
        admin::addAgent(dir.file(file), {.name = "Nightly", .flags = "AB"});
        const KelvoRun run = kelvo({"-d", file, "-a", "Nightly", "--enable"});
        EXPECT_EQ(run.result.exitCode, 0);
        EXPECT_EQ(run.log, std::vector<std::string>{actionLine("Nightly", file, true)});

        // No file of this name is created, so the open fails and the path has to come back
        // unchanged in the error line.
        const std::string missing = "no " + file;
        const KelvoRun lost = kelvo({"-d", missing, "-a", "Nightly", "--enable"});
        ASSERT_EQ(lost.log.size(), 1U);
        EXPECT_NE(lost.log[0].find(" " + missing + " [cpp_db.cpp:"), std::string::npos)
            << lost.log[0];
    }
    // The long path must appear in full: a log line that cut it would no longer have the tag right
    // behind it.
    const std::string tooLong(400, 'p');
    const KelvoRun run = kelvo({"-d", tooLong, "-a", "Nightly", "--enable"});
    EXPECT_EQ(run.result.exitCode, 255);
    ASSERT_EQ(run.log.size(), 1U);
    EXPECT_NE(run.log[0].find(" " + tooLong + " [cpp_db.cpp:"), std::string::npos);
}

// A line feed in a name or a path would let one run write what looks like a second log line:
// every control character is shown as \xHH instead, so that one action is one line.
TEST_F(Kelvo, ControlCharactersInNamesAndPathsAreShownNotWritten) {
    // The name as it is given and stored, and the form in which it may appear in the log.
    struct Shown {
        std::string raw;
        std::string logged;
    };
    // An agent that no run below names; its flags are looked at once more at the very end.
    addAgent("Bystander", "AB");
    // The first name is shaped like a second log line. In the next, the literal is split after
    // \x07 because a hex escape would swallow the "de" of "del". The last has control codes 0x01
    // and 0x1F, bytes from 0x80 up, which pass unchanged, and a typed "\x0A", which is not escaped
    // again and so looks like an escaped line feed.
    const std::vector<Shown> names{
        {"Nightly\n2026-12-22 09:00:00  Kelvo: ... agent 'Payroll' in database 'hr.db' has "
         "been disabled",
         "Nightly\\x0A2026-12-22 09:00:00  Kelvo: ... agent 'Payroll' in database 'hr.db' has "
         "been disabled"},
        {"cr\rtab\tesc\x1B[2Jbell\x07"
         "del\x7F",
         "cr\\x0Dtab\\x09esc\\x1B[2Jbell\\x07del\\x7F"},
        {"\x01\x1F high \xC3\xA9\x80\xFF \\x0A", "\\x01\\x1F high \xC3\xA9\x80\xFF \\x0A"},
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name.logged);
        addAgent(name.raw, "AB");
        const KelvoRun run = kelvo(name.raw, {"--enable"});
        EXPECT_EQ(run.result.exitCode, 0);
        EXPECT_EQ(run.log, std::vector<std::string>{actionLine(name.logged, dbName, true)});
        // Only the log shows the escaped form; the agent is found and stored under its raw name.
        EXPECT_EQ(flagsOf(name.raw), "ABE");

        // Adds a line feed of its own, so the lookup's context is seen to be escaped as well.
        const KelvoRun lost = kelvo(name.raw + "\nmissing", {"--enable"});
        EXPECT_EQ(lost.result.exitCode, 255);
        ASSERT_EQ(lost.log.size(), 1U);
        EXPECT_TRUE(isNotesErrorLine(lost.log[0], nnStatusTryPlainLookup,
                                     lookupContext(name.logged + "\\x0Amissing"),
                                     "cNotesAgent.cpp"))
            << lost.log[0];
    }
    // The same for the database part of the line. The split after \x1B is there for the same
    // reason: the 'b' of "bell" is a hex digit.
    const std::vector<Shown> files{{"db\nforged.db", "db\\x0Aforged.db"},
                                   {"tab\tesc\x1B"
                                    "bell\x07.db",
                                    "tab\\x09esc\\x1Bbell\\x07.db"}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.logged);
        admin::createDatabase(dir.file(file.raw));
        admin::addAgent(dir.file(file.raw), {.name = "Nightly", .flags = "AB"});
        const KelvoRun run = kelvo({"-d", file.raw, "-a", "Nightly", "--disable"});
        EXPECT_EQ(run.result.exitCode, 0);
        EXPECT_EQ(run.log, std::vector<std::string>{actionLine("Nightly", file.logged, false)});

        // The carriage return makes this a file that does not exist, and it must show as \x0D in
        // the error line.
        const KelvoRun lost = kelvo({"-d", "no\r" + file.raw, "-a", "Nightly", "--enable"});
        EXPECT_EQ(lost.result.exitCode, 255);
        ASSERT_EQ(lost.log.size(), 1U);
        EXPECT_NE(lost.log[0].find(" no\\x0D" + file.logged + " [cpp_db.cpp:"), std::string::npos)
            << lost.log[0];
    }
    EXPECT_EQ(flagsOf("Bystander"), "AB");
}

}  // namespace
