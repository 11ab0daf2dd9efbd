// The parameter string against the Windows rules for splitting a command
// line, in two ways:
//
//  - byte 0 even: the rest are arguments (NUL-separated; each byte one code
//    unit, or, with bit 1 of byte 0, byte pairs as units). build_command_line
//    must quote them so that the splitting gives them back unchanged, by the
//    rules as written out below and by the platform's own splitter, and it
//    must stay within the room it measured.
//  - byte 0 odd: the rest is a command line; the platform's splitter must
//    agree with the rules below, argument for argument.
//
// The rules (the C runtime's, in its modern form): outside quotation marks,
// space and tab separate arguments; 2n backslashes and a quotation mark give
// n backslashes and open or close a quoted stretch; 2n+1 backslashes and a
// quotation mark give n backslashes and a literal mark; backslashes before
// anything else are literal; inside a quoted stretch "" is one literal mark
// and the stretch goes on. The program name (first word of a whole command
// line) ends at the first blank outside quotation marks, and its quotation
// marks only toggle.

#include "fuzz_support.h"

#include <hosted/cmdline.h>

#include "lanvo.h"

using fz::wstr;

namespace {

std::vector<wstr> split_by_the_rules(const wstr& line, bool program_name)
{
    std::vector<wstr> out;
    size_t i = 0, n = line.size();
    auto blank = [](char16_t c) { return c == ' ' || c == '\t'; };
    if (program_name) {
        wstr word;
        bool quoted = false;
        for (; i < n && (quoted || !blank(line[i])); ++i) {
            if (line[i] == '"')
                quoted = !quoted;
            else
                word += line[i];
        }
        out.push_back(word);
    }
    for (;;) {
        while (i < n && blank(line[i]))
            ++i;
        if (i >= n)
            break;
        wstr word;
        bool quoted = false;
        while (i < n) {
            char16_t c = line[i];
            if (c == '\\') {
                size_t run = 0;
                while (i < n && line[i] == '\\')
                    ++run, ++i;
                if (i < n && line[i] == '"') {
                    word.append(run / 2, u'\\');
                    if (run % 2) {
                        word += u'"';
                        ++i;
                    }
                    // An even run leaves the mark to the next round.
                } else {
                    word.append(run, u'\\');
                }
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    word += u'"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            if (!quoted && blank(c))
                break;
            word += c;
            ++i;
        }
        out.push_back(word);
    }
    return out;
}

std::vector<wstr> split_by_the_platform(const wstr& line, bool program_name)
{
    int n = 0;
    WCHAR **words = program_name ? host_split_command_line(line.c_str(), &n)
                                 : host_split_arguments(line.c_str(), &n);
    FZ_CHECK(words, "out of memory");
    std::vector<wstr> out;
    for (int i = 0; i < n; ++i)
        out.push_back(words[i]);
    FZ_CHECK(words[n] == nullptr, "vector not terminated");
    free(words);
    return out;
}

std::string show_list(const std::vector<wstr>& v)
{
    std::string s = "[";
    for (auto& w : v)
        s += " <" + fz::show(w) + ">";
    return s + " ]";
}

void check_parameter_string(const std::vector<wstr>& args)
{
    std::vector<WCHAR *> argv;
    for (auto& a : args)
        argv.push_back(const_cast<WCHAR *>(a.c_str()));
    argv.push_back(nullptr);
    WCHAR *params = build_command_line(argv.data());
    FZ_CHECK(params, "no parameter string for %zu arguments", args.size());
    wstr line = params;
    free(params);

    size_t room = 1;
    for (auto& a : args)
        room += 2 * a.size() + 3;
    FZ_CHECK(line.size() < room, "%zu units in a block of %zu", line.size(), room);

    auto by_rules = split_by_the_rules(line, false);
    FZ_CHECK(by_rules == args, "<%s> splits into %s, not %s", fz::show(line).c_str(),
             show_list(by_rules).c_str(), show_list(args).c_str());
    auto by_platform = split_by_the_platform(line, false);
    FZ_CHECK(by_platform == args, "platform splits <%s> into %s", fz::show(line).c_str(),
             show_list(by_platform).c_str());

    // As the launcher hands it on: behind the quoted program name.
    wstr whole = u"\"Z:\\bin\\prog\" " + line;
    auto words = split_by_the_platform(whole, true);
    FZ_CHECK(!words.empty() && words[0] == u"Z:\\bin\\prog", "program word");
    words.erase(words.begin());
    FZ_CHECK(words == args, "the whole command line gives %s", show_list(words).c_str());
}

void check_splitter(const wstr& line)
{
    for (bool program_name : {false, true}) {
        auto want = split_by_the_rules(line, program_name);
        auto got = split_by_the_platform(line, program_name);
        FZ_CHECK(got == want, "<%s>%s: platform %s, rules %s", fz::show(line).c_str(),
                 program_name ? " with program name" : "", show_list(got).c_str(),
                 show_list(want).c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 8192)
        return -1;
    uint8_t mode = data[0];
    data++;
    size--;
    if (mode & 1) {
        check_splitter(mode & 2 ? fz::units_from_pairs(data, size)
                                : fz::units_from_bytes(data, size));
        return 0;
    }
    std::vector<wstr> args;
    if (mode & 2) {
        // Pairs: a zero unit separates.
        args.emplace_back();
        for (size_t i = 0; i + 1 < size; i += 2) {
            char16_t c = (char16_t)(data[i] | data[i + 1] << 8);
            if (c)
                args.back() += c;
            else
                args.emplace_back();
        }
    } else {
        for (auto& f : fz::split_fields(data, size)) {
            wstr w;
            for (unsigned char c : f)
                w += (char16_t)c;
            args.push_back(w);
        }
    }
    if (size == 0)
        args.clear();
    check_parameter_string(args);
    return 0;
}
