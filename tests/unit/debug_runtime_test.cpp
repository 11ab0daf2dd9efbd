// The debug runtime in fresh processes, since it reads VELKDEBUG once per
// process: the real runtime in debug_helper (with and without a shared
// object of debug services preloaded), and the runtime's source with its
// tick count, heap and copies under the test's control in debug_probe.
#include "run.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

// Runs one of the debug programs with args, which must succeed.
lt::RunResult run_program(const char *program, const std::vector<std::string>& args, const Env& env)
{
    // The program's name comes first, as argv[0] does.
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    lt::RunOptions options;
    options.env = env;
    lt::RunResult r = lt::run(argv, options);
    // An EXPECT and not an ASSERT, since ASSERT returns without a value and so cannot be used in a
    // function that returns one. The caller still gets the output for its own checks.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r;
}

lt::RunResult helper(const std::vector<std::string>& args, const Env& env = {})
{
    return run_program(DEBUG_HELPER, args, env);
}

lt::RunResult probe(const std::vector<std::string>& args, const Env& env = {})
{
    return run_program(DEBUG_PROBE, args, env);
}

// An empty optional stands for an unset variable, which is a different case from an empty string.
// The value given here replaces a VELKDEBUG entry in the other settings.
Env velkdebug(const std::optional<std::string>& value, const Env& more = {})
{
    Env env = more;
    env["VELKDEBUG"] = value;
    return env;
}

// "tid=XXXX pid=XXXX" from the helper's ids command.
struct Ids {
    // The ids stay as the text that was printed, so their padding can be compared with the
    // header's character by character.
    std::string tid, pid;
};

// Without a match the test fails here and both ids come back empty, so the comparisons that follow
// fail too and do not crash.
Ids ids_of(const std::string& out)
{
    std::smatch m;
    std::regex re("tid=([0-9a-f]+) pid=([0-9a-f]+)");
    EXPECT_TRUE(std::regex_search(out, m, re)) << out;
    return {m[1], m[2]};
}

// Collects the ret= values in the order of the output, one for each log statement the helper ran;
// the sign is part of the match because a declined statement reports -1.
std::vector<int> results_of(const std::string& out)
{
    std::vector<int> results;
    std::regex re("ret=(-?[0-9]+)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator();
         ++it)
        results.push_back(std::stoi((*it)[1]));
    return results;
}

// ---- option strings -------------------------------------------------------

struct OptionCase {
    std::optional<std::string> velkdebug;
    // channel -> "answer/record" after the first query of a fresh record
    std::map<std::string, std::string> expected;
};

TEST(OptionString, ExamplesSetTheFlagsOfEachChannel)
{
    // Items apply from left to right, and a new entry starts from the default as it stands then:
    // "-all,trace+lanvo" gives 08, but "trace+lanvo,-all" leaves lanvo at 0b. The first sign
    // splits an item, so "trace+a+b" names the channel "a+b". A name of 14 characters is accepted,
    // one of 15 is ignored, as are unknown class names and items without a name.
    const OptionCase cases[] = {
        {std::nullopt, {{"lanvo", "03/03"}, {"other", "03/03"}}},
        {"+lanvo", {{"lanvo", "ff/ff"}, {"other", "03/03"}}},
        {"lanvo", {{"lanvo", "ff/ff"}, {"other", "03/03"}}},
        {"trace+lanvo", {{"lanvo", "0b/ff"}, {"other", "03/03"}}},
        {"warn+lanvo,trace+lanvo", {{"lanvo", "0f/ff"}}},
        {"err-lanvo", {{"lanvo", "01/ff"}, {"other", "03/03"}}},
        {"-all", {{"lanvo", "00/00"}, {"other", "00/00"}}},
        {"trace+lanvo,-all", {{"lanvo", "0b/ff"}, {"other", "00/00"}}},
        {"-all,trace+lanvo", {{"lanvo", "08/ff"}, {"other", "00/00"}}},
        {"warn+all", {{"lanvo", "07/07"}, {"other", "07/07"}}},
        {"trace+all", {{"lanvo", "0b/0b"}, {"timestamp", "0b/0b"}, {"pid", "0b/0b"}}},
        {"bad+lanvo", {{"lanvo", "03/03"}}},
        {"Trace+lanvo", {{"lanvo", "03/03"}}},
        {"+timestamp,+pid", {{"timestamp", "ff/ff"}, {"pid", "ff/ff"}, {"lanvo", "03/03"}}},
        // Further edges of the grammar.
        {"", {{"lanvo", "03/03"}}},
        {"+all", {{"lanvo", "ff/ff"}, {"other", "ff/ff"}}},
        {" +lanvo", {{"lanvo", "03/03"}}},
        {"+abcdefghijklmn", {{"abcdefghijklmn", "ff/ff"}}},
        {"+abcdefghijklmno", {{"abcdefghijklmn", "03/03"}}},
        {"+ALL,-All", {{"ALL", "ff/ff"}, {"All", "00/ff"}, {"lanvo", "03/03"}}},
        {"+Lanvo", {{"lanvo", "03/03"}, {"Lanvo", "ff/ff"}}},
        {"trace+a+b", {{"a+b", "0b/ff"}, {"a", "03/03"}, {"b", "03/03"}}},
        {"trace-a-b", {{"a-b", "03/ff"}}},
        {"+lanvo,err-lanvo,-x,warn+", {{"lanvo", "fd/ff"}, {"x", "00/ff"}}},
        {",,+,-,trace+,trace-,warn+lanvo", {{"lanvo", "07/ff"}}},
        {"fixme-all,err+x", {{"x", "02/ff"}, {"lanvo", "02/02"}}},
    };
    for (const auto& c : cases) {
        // Each channel is asked about once in the process, so its record is still fresh at that
        // query.
        std::vector<std::string> args;
        for (const auto& [name, expected] : c.expected) {
            args.push_back("flags");
            args.push_back(name);
        }
        // Each option string needs a process of its own, since the variable is read only at the
        // first query.
        lt::RunResult r = helper(args, velkdebug(c.velkdebug));
        std::string label = c.velkdebug ? "VELKDEBUG=" + *c.velkdebug : "VELKDEBUG unset";
        for (const auto& [name, expected] : c.expected) {
            // Splits "0b/ff" into the answer 0b and the record ff; position 2 is the slash.
            std::string answer = expected.substr(0, 2), record = expected.substr(3);
            EXPECT_NE(r.out.find(name + " answer=" + answer + " record=" + record + "\n"),
                      std::string::npos)
                << label << ", channel " << name << ":\n"
                << r.out;
        }
    }
}

TEST(OptionString, IsReadOnlyOnce)
{
    // A change of the variable after the first query has no effect.
    lt::RunResult r =
        helper({"flags", "lanvo", "setenv", "VELKDEBUG", "-all,+x", "flags", "lanvo", "flags", "x"},
               velkdebug("trace+lanvo"));
    // The new value would have given lanvo 00 and x ff. Both lines for lanvo still show the old
    // entry, and x gets the default 03.
    EXPECT_EQ(r.out,
              "lanvo answer=0b record=ff\nlanvo answer=0b record=ff\nx answer=03 record=03\n");

    // Nor does setting it when it was unset at the first query.
    r = helper({"flags", "x", "setenv", "VELKDEBUG", "+x", "flags", "x"});
    EXPECT_EQ(r.out, "x answer=03 record=03\nx answer=03 record=03\n");
}

// ---- headers ----------------------------------------------------------------

TEST(Header, FieldsComeInOrder)
{
    // The ids are printed by the same process that logs, so the header can be checked against
    // exact values.
    lt::RunResult r = helper({"ids", "log", "3", "lanvo", "search_path", "found\n"},
                             velkdebug("+timestamp,+pid,trace+lanvo"));
    Ids ids = ids_of(r.out);
    // The fields stand in the order timestamp, process id, thread id, class, channel and function,
    // though the option string names them in no such order.
    std::regex line("^ *[0-9]{1,7}\\.[0-9]{3}:" + ids.pid + ":" + ids.tid +
                    ":trace:lanvo:search_path found\n$");
    EXPECT_TRUE(std::regex_match(r.err, line)) << r.err;
}

TEST(Header, CasesOfTheIdFieldsAndTheLabel)
{
    // The first string of each log is the class number. Classes 0 to 3 have labels; 4 has a bit in
    // ff and is written, but without a label. Classes 8 and 31 lie beyond the eight bits of the
    // mask and are declined even with +lanvo. A message that starts with byte 01 also drops the
    // label, and that byte is not written.
    struct {
        std::string velkdebug;
        std::vector<std::string> log;  // cls channel func format
        std::string expected;          // TID and PID stand for the ids
    } cases[] = {
        {"trace+lanvo", {"3", "lanvo", "search_path", "x\n"}, "TID:trace:lanvo:search_path x\n"},
        {"+pid", {"1", "lanvo", "f", "x\n"}, "PID:TID:err:lanvo:f x\n"},
        {"", {"0", "lanvo", "f", "x\n"}, "TID:fixme:lanvo:f x\n"},
        {"warn+lanvo", {"2", "lanvo", "f", "x\n"}, "TID:warn:lanvo:f x\n"},
        {"", {"1", "lanvo", "-", "x\n"}, "TID:x\n"},
        {"+lanvo", {"4", "lanvo", "f", "x\n"}, "TID:x\n"},
        {"", {"1", "lanvo", "f", "\x01no label\n"}, "TID:no label\n"},
        {"", {"3", "lanvo", "f", "x\n"}, ""},
        {"", {"1", "other", "f", "x\n"}, "TID:err:other:f x\n"},
        {"-all", {"1", "lanvo", "f", "x\n"}, ""},
        {"+lanvo", {"8", "lanvo", "f", "x\n"}, ""},
        {"+lanvo", {"31", "lanvo", "f", "x\n"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"ids", "log"};
        args.insert(args.end(), c.log.begin(), c.log.end());
        lt::RunResult r = helper(args, velkdebug(c.velkdebug));
        Ids ids = ids_of(r.out);
        // Replacing one placeholder after the other is sound because the ids are lower-case
        // hexadecimal and so cannot contain the text PID.
        std::string expected = std::regex_replace(c.expected, std::regex("TID"), ids.tid);
        expected = std::regex_replace(expected, std::regex("PID"), ids.pid);
        EXPECT_EQ(r.err, expected) << c.velkdebug << " " << c.log[0] << " " << c.log[3];
        std::vector<int> results = results_of(r.out);
        ASSERT_EQ(results.size(), 1u);
        // The result counts header and message together: with a four-digit thread id, "TID:x\n"
        // gives 5 + 2 = 7. A declined statement gives -1, not 0.
        EXPECT_EQ(results[0], expected.empty() ? -1 : (int)expected.size());
    }
}

TEST(Header, AVeryLongLabelIsCutToTheBuffer)
{
    std::string label(400, 'f');
    lt::RunResult r = helper({"ids", "log", "1", "lanvo", label, "x\n"});
    Ids ids = ids_of(r.out);
    // The label fills what the thread id, class and channel leave of the 199 bytes. Even the blank
    // after the function name is cut, so the message follows the last f directly.
    std::string head = ids.tid + ":err:lanvo:";
    // 199 bytes of header, then the message.
    EXPECT_EQ(r.err, head + std::string(199 - head.size(), 'f') + "x\n");
}

// ---- partial lines ----------------------------------------------------------

TEST(PartialLine, AnOpenLineIsContinuedWithoutHeader)
{
    lt::RunResult r = helper({"ids", "log", "1", "lanvo", "f", "abc", "log", "1", "lanvo", "g",
                              "def\n", "log", "1", "lanvo", "h", "ghi\n"});
    std::string tid = ids_of(r.out).tid;
    EXPECT_EQ(r.err, tid + ":err:lanvo:f abcdef\n" + tid + ":err:lanvo:h ghi\n");
    std::vector<int> results = results_of(r.out);
    ASSERT_EQ(results.size(), 3u);
    // The text ":err:lanvo:f " between the thread id and the message has 13 characters, and "abc"
    // adds 3.
    EXPECT_EQ(results[0], (int)(tid.size() + 13 + 3));
    EXPECT_EQ(results[1], 4);  // the message alone
}

TEST(PartialLine, EmptyMessagesLeaveTheStateAlone)
{
    // Closed line, empty message: the next line still gets its header.
    lt::RunResult closed =
        helper({"ids", "log", "1", "lanvo", "f", "", "log", "1", "lanvo", "f", "b\n"});
    std::string tid = ids_of(closed.out).tid;
    // The header of the empty message is written, but the line does not count as open, so the
    // second header follows on the same physical line.
    EXPECT_EQ(closed.err, tid + ":err:lanvo:f " + tid + ":err:lanvo:f b\n");

    // Open line, empty message: the next text still continues the line.
    lt::RunResult open = helper({"ids", "log", "1", "lanvo", "f", "a", "log", "1", "lanvo", "f", "",
                                 "log", "1", "lanvo", "f", "b\n"});
    tid = ids_of(open.out).tid;
    EXPECT_EQ(open.err, tid + ":err:lanvo:f ab\n");
    std::vector<int> results = results_of(open.out);
    ASSERT_EQ(results.size(), 3u);
    // Neither a header nor text was written, which is 0 and not the -1 of a declined statement.
    EXPECT_EQ(results[1], 0);
}

TEST(PartialLine, AClassThatIsOffIsDeclinedEvenOnAnOpenLine)
{
    // Trace is off by default, so the middle statement writes nothing, and the line opened by the
    // first is still open for the third.
    lt::RunResult r = helper({"ids", "log", "1", "lanvo", "f", "open", "log", "3", "lanvo", "f",
                              "trace\n", "log", "1", "lanvo", "f", " end\n"});
    std::string tid = ids_of(r.out).tid;
    EXPECT_EQ(r.err, tid + ":err:lanvo:f open end\n");
    std::vector<int> results = results_of(r.out);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[1], -1);
}

TEST(PartialLine, AMessageCutAt1023CharactersLeavesTheLineOpen)
{
    // The newline stands at position 1101, so the cut to 1023 characters drops it together with
    // the last 77 letters. Without it the line stays open and "next" gets no header.
    std::string message(1100, 'm');
    message += "\n";
    lt::RunResult r =
        helper({"ids", "log", "1", "lanvo", "f", message, "log", "1", "lanvo", "f", "next\n"});
    std::string tid = ids_of(r.out).tid;
    EXPECT_EQ(r.err, tid + ":err:lanvo:f " + std::string(1023, 'm') + "next\n");
}

TEST(PartialLine, WorksPerThread)
{
    lt::RunResult r = helper({"threads"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("a=([0-9a-f]+) b=([0-9a-f]+)"))) << r.out;
    std::string a = m[1], b = m[2];
    // A thread continues its line only while no other thread has written in between. After b1
    // thread a gets a new header for a2, although its own text had not ended with a newline; the
    // same happens for a4 after b2.
    EXPECT_EQ(r.err, a + ":err:lanvo:fa a1 a1-more" + b + ":err:lanvo:fb b1\n" + a +
                         ":err:lanvo:fa a2\n" + a + ":err:lanvo:fa a3" + b + ":err:lanvo:fb b2" +
                         a + ":err:lanvo:fa a4\n");
}

// ---- log statements ---------------------------------------------------------

TEST(LogStatement, ArgumentsAreEvaluatedOnlyForAStatementWhoseClassIsOn)
{
    lt::RunResult r = helper({"ids", "macros"});
    std::string tid = ids_of(r.out).tid;
    // The first trace and warn ask the service before their arguments, which
    // declines them and caches the default in the record; the second ones
    // stop at the bit. Neither evaluates anything.
    EXPECT_NE(r.out.find("evaluated=2 macro=03 second=03 trace_on=0 err_on=1\n"), std::string::npos)
        << r.out;
    // The numbers in the text come from the evaluated arguments: e 1 and f 2 follow each other
    // directly, so the trace and warn statements did not move the counter.
    EXPECT_EQ(r.err, tid + ":err:macro:run_macros e 1\n" + tid + ":err:macro:run_macros plain\n" +
                         tid + ":fixme:second:run_macros f 2\n");
}

TEST(LogStatement, AChannelWithAnEntryAsksTheServiceEveryTime)
{
    lt::RunResult r = helper({"macros"}, velkdebug("trace+macro"));
    EXPECT_NE(r.out.find("evaluated=4 macro=ff second=03 trace_on=1 err_on=1\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find(":trace:macro:run_macros t 1\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(":trace:macro:run_macros t 3\n"), std::string::npos) << r.err;
}

// An entry that turns every class of the channel off keeps the record
// unfetched, so each statement asks the service, and none evaluates its
// arguments.
TEST(LogStatement, AChannelTurnedOffByItsEntryEvaluatesNothing)
{
    lt::RunResult r = helper({"macros"}, velkdebug("-macro"));
    EXPECT_NE(r.out.find("evaluated=1 macro=ff second=03 trace_on=0 err_on=1\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.err.find(":macro:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(":fixme:second:run_macros f 1\n"), std::string::npos) << r.err;
}

// ---- binding ------------------------------------------------------------------

// A sanitizer runtime insists on coming first among the loaded objects; a
// preloaded test object comes before it, which is harmless here.
const char *const preload_asan_options = "verify_asan_link_order=0";

const char *const services[] = {"__velk_dbg_get_channel_flags", "__velk_dbg_header",
                                "__velk_dbg_output", "__velk_dbg_strdup"};

TEST(Binding, WithoutPlatformServicesTheFallbacksServeAndLastErrorIsKept)
{
    // The same expectations are run twice, without a preloaded object and with one in which none
    // of the four lookups succeeds.
    for (std::optional<std::string> preload :
         {std::optional<std::string>(), std::optional<std::string>(DEBUG_PRELOAD_NONE)}) {
        Env env;
        if (preload) {
            env["LD_PRELOAD"] = *preload;
            env["ASAN_OPTIONS"] = preload_asan_options;
        }
        std::vector<std::string> args = {"lasterr"};
        for (const char *name : services) {
            args.push_back("proc");
            args.push_back(name);
        }
        args.insert(args.end(), {"ids", "logw", "1", "lanvo", "f", "h\xc3\xa9"});
        lt::RunResult r = helper(args, env);
        // The last error must read 1234 after each of the four calls, although a failed lookup
        // sets an error of its own. The callers of log statements rely on this, as they may log
        // before they read the error.
        EXPECT_NE(r.out.find("flags 1234\nheader 1234\noutput 1234\nstrdup 1234\n"),
                  std::string::npos)
            << r.out;
        // 127 is ERROR_PROC_NOT_FOUND: the module was found, the export was not.
        for (const char *name : services)
            EXPECT_NE(r.out.find(std::string(name) + "=none 127\n"), std::string::npos) << r.out;
        // The two bytes c3 a9 are one character in UTF-8, U+00E9, so the wide rendering shows a
        // single escape.
        EXPECT_EQ(r.err, ids_of(r.out).tid + ":err:lanvo:f L\"h\\00e9\"\n");
    }
}

TEST(Binding, ServicesOfAPreloadedObjectAreUsedTheOthersFallBack)
{
    Env env = {{"LD_PRELOAD", DEBUG_PRELOAD_SOME}, {"ASAN_OPTIONS", preload_asan_options}};
    // The lookups of all four services are printed first, so that the later results can be set
    // against which of them the object supplies: the flags and the copies, but not the header and
    // the output.
    lt::RunResult r = helper({"lasterr",
                              "proc",
                              "__velk_dbg_get_channel_flags",
                              "proc",
                              "__velk_dbg_header",
                              "proc",
                              "__velk_dbg_output",
                              "proc",
                              "__velk_dbg_strdup",
                              "flags",
                              "lanvo",
                              "ids",
                              "logw",
                              "3",
                              "lanvo",
                              "f",
                              "h\xc3\xa9",
                              "log",
                              "1",
                              "other",
                              "f",
                              "x\n"},
                             env);
    EXPECT_NE(r.out.find("flags 1234\nheader 1234\noutput 1234\nstrdup 1234\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("__velk_dbg_get_channel_flags=shared\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("__velk_dbg_header=none 127\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("__velk_dbg_output=none 127\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("__velk_dbg_strdup=shared\n"), std::string::npos) << r.out;
    // The platform's flags service answers for the fallback header too, and
    // the fallback never writes a record it did not answer for.
    EXPECT_NE(r.out.find("lanvo answer=0f record=ff\n"), std::string::npos) << r.out;
    // Trace is off by default, so this line exists only because the preloaded flags service
    // answered 0f. The marker around the text shows that the copy came from the preloaded strdup.
    EXPECT_EQ(r.err, ids_of(r.out).tid + ":trace:lanvo:f <preload L\"h\\00e9\">\n");
    std::vector<int> results = results_of(r.out);
    ASSERT_EQ(results.size(), 2u);
    // The preloaded service turns err off for this channel, where the fallback's default of 03
    // would have written the line.
    EXPECT_EQ(results[1], -1);
}

// The platform traces the lookups that bind the services: those traces are
// written while the binding runs, by the platform's own services (which read
// VELKDEBUG and write as the fallbacks do), and the binding ends.
TEST(Binding, TracesMadeWhileBindingAreWrittenWithoutBindingAgain)
{
    // The second command renders a wide string, which is what needs the strdup service, so all
    // four lookups take place in this run.
    lt::RunResult r =
        helper({"ids", "log", "1", "lanvo", "f", "x\n", "logw", "1", "lanvo", "f", "y"},
               velkdebug("trace+module"));
    std::string tid = ids_of(r.out).tid;
    for (const char *name : services)
        EXPECT_NE(r.err.find(tid + ":trace:module:GetProcAddress ntdll \"" + name + "\" -> "),
                  std::string::npos)
            << name << "\n"
            << r.err;
    // The output service is bound after the header is written: its lookup's
    // trace stands inside the open line.
    EXPECT_NE(r.err.find(tid + ":err:lanvo:f " + tid +
                         ":trace:module:GetProcAddress ntdll "
                         "\"__velk_dbg_output\" -> "),
              std::string::npos)
        << r.err;
    // By the second statement the header and output services are bound, so no trace splits its
    // line.
    EXPECT_NE(r.err.find(tid + ":err:lanvo:f L\"y\"\n"), std::string::npos) << r.err;
    // Both statements returned, so a lookup that logs does not start the binding over without end.
    EXPECT_EQ(results_of(r.out).size(), 2u) << r.out;
}

// ---- the runtime's inner state, in the probe -----------------------------------

TEST(Timestamp, RendersSecondsAndMilliseconds)
{
    // The seconds are the ticks divided by 1000, padded to three places, and the remainder always
    // has three digits: 5123 gives "  5.123" and 999 gives "  0.999". The largest 32-bit count
    // needs seven digits, which the padding does not cut.
    lt::RunResult r =
        probe({"ticks", "4294967295", "5123", "999", "0", "1000"}, velkdebug("+timestamp"));
    std::string id = "[0-9a-f]{4,}";
    std::regex expected("4294967\\.295:" + id +
                        ":err:lanvo:f \n"
                        "  5\\.123:" +
                        id +
                        ":err:lanvo:f \n"
                        "  0\\.999:" +
                        id +
                        ":err:lanvo:f \n"
                        "  0\\.000:" +
                        id +
                        ":err:lanvo:f \n"
                        "  1\\.000:" +
                        id + ":err:lanvo:f \n");
    EXPECT_TRUE(std::regex_match(r.err, expected)) << r.err;
}

TEST(Timestamp, ComesBeforeThePid)
{
    // The process id is named first here, so the order of the options does not decide the order of
    // the fields.
    lt::RunResult r = probe({"ticks", "5123"}, velkdebug("+pid,+timestamp"));
    EXPECT_TRUE(
        std::regex_match(r.err, std::regex("  5\\.123:[0-9a-f]{4,}:[0-9a-f]{4,}:err:lanvo:f \n")))
        << r.err;
}

// For a count of 3 the list is "trace+c03,warn-c02,trace+c01": odd numbers turn trace on, even
// ones turn warn off.
std::string names(int count)
{
    // Given in descending order so that every insertion moves the table.
    std::string list;
    for (int i = count; i >= 1; i--) {
        char name[16];
        snprintf(name, sizeof(name), "c%02d", i);
        list += std::string(list.empty() ? "" : ",") + (i % 2 ? "trace+" : "warn-") + name;
    }
    return list;
}

// The listing expected after names() with the same count, so the two must change together. Odd
// entries are 03 | 08 = 0b; even ones stay 03, since warn was not in the default, yet they still
// take up an entry. The ascending order here is what proves the table is sorted.
std::string table_of(int count, int size, const std::string& dflt)
{
    std::ostringstream out;
    out << "size=" << size << " count=" << count << " default=" << dflt << "\n";
    for (int i = 1; i <= count; i++) {
        char line[16];
        snprintf(line, sizeof(line), "c%02d=%s\n", i, i % 2 ? "0b" : "03");
        out << line;
    }
    return out.str();
}

TEST(OptionTable, GrowsFrom16To32AndStaysSorted)
{
    // Sixteen names fill the first table exactly; the 17th doubles it to 32 and the 33rd to 64.
    EXPECT_EQ(probe({"table"}, velkdebug(names(16))).out, table_of(16, 16, "03"));
    EXPECT_EQ(probe({"table"}, velkdebug(names(17))).out, table_of(17, 32, "03"));
    EXPECT_EQ(probe({"table"}, velkdebug(names(33))).out, table_of(33, 64, "03"));
}

TEST(OptionTable, ATableThatCannotGrowKeepsWhatItHas)
{
    // The 17th name cannot be stored; the entries before it stay, and later
    // items still change them and the default.
    std::string list = names(16) + ",+c17,err-c01,-all";
    lt::RunResult r = probe({"heapfail", "realloc", "table"}, velkdebug(list));
    // The default is 00 because -all is still applied after the failed growth, but it does not
    // touch the stored entries.
    std::string expected = table_of(16, 16, "00");
    // err-c01 takes 02 out of 0b, which leaves 09.
    expected.replace(expected.find("c01=0b"), 6, "c01=09");
    EXPECT_EQ(r.out, expected);

    // With no first table neither a nor b can be stored, yet the default lives outside the table
    // and still becomes 03 | 04 = 07.
    r = probe({"heapfail", "alloc", "table"}, velkdebug("+a,warn+all,+b"));
    EXPECT_EQ(r.out, "size=0 count=0 default=07\n");
}

// The ring has 32 slots, so the 33rd copy returns to the slot of the first and frees what it held;
// until then the first copy is intact.
TEST(StrdupRing, TheFirstCopyLandsInSlot1AndThe33rdCallFreesIt)
{
    lt::RunResult r = probe({"ring"});
    EXPECT_EQ(r.out, "first_slot=1\nfirst_intact_after_32=1\nfirst_freed_by_33=1\n33rd_slot=1\n");
}

// The slot has to be emptied when the new copy is refused: were the old pointer left in it after
// the free, the next pass around the ring would free the same block again.
TEST(StrdupRing, ARefusedCopyEmptiesItsSlotAndStillFreesTheOldOne)
{
    EXPECT_EQ(probe({"ringfail"}).out, "null=1 slot_empty=1 old_freed=1\n");
}

TEST(StrdupRing, ConcurrentCopiesAreNeitherFreedTwiceNorLost)
{
    // Eight threads make 5000 copies each. Of these 40000 blocks 32 are still held at the end, one
    // in each slot, and the others must have been freed exactly once.
    EXPECT_EQ(probe({"ringthreads", "8", "5000"}).out, "double=0 lost=0 held=32\n");
}

TEST(OptionParse, ThreadsMakingTheFirstQueryAtOnceAllSeeTheWholeTable)
{
    // The list is long enough to make the table grow twice while the other threads are asking. A
    // thread that looked into an unfinished table would get the default 03 in place of 0b, and a
    // second parse would show as another getenv call.
    lt::RunResult r = probe({"firstquery", "8"}, velkdebug(names(40) + ",trace+zz"));
    EXPECT_EQ(r.out, "getenv_calls=1 answers=0b0b0b0b0b0b0b0b\n");
}

}  // namespace
