// The debug runtime over arbitrary input: the VELKDEBUG option string, the
// rendering of wide and 8-bit strings, and the line header.
//
// debug.cpp is compiled into this file, so that its option table can be
// emptied between runs and read afterwards. Byte 0 chooses the part:
//  0: the rest is VELKDEBUG (up to a NUL; bit 2 of byte 0: not set at all).
//     The table must hold exactly the entries that the grammar gives,
//     sorted, each name at most 14 characters, and the channel-flags
//     service must answer every channel by them (or by the default).
//  1: the rest is a wide string (byte pairs), rendered with velk_dbgstr_wn
//     for all of it and for a count from the input, compared with the
//     rendering rules written out below.
//  2: the same for 8-bit text and velk_dbgstr_an.
//  3: a channel name, a function name and a class from the input; the
//     header must fit its 200-byte buffer and end in the fields asked for.

#include "fuzz_support.h"

#include <map>
#include <optional>

#include "../dlls/velkcrt0/debug.cpp"

namespace {

FILE *header_sink;
char header_text[4096];

// The option table on the C heap, so that each run can free it: lanvo's own
// process heap never gives a block back.
void *table_alloc(SIZE_T size)
{
    return malloc(size);
}

void *table_realloc(void *mem, SIZE_T size)
{
    return realloc(mem, size);
}

const debug_system fuzz_system = {table_alloc,       table_realloc,      system_get_env,
                                  system_tick_count, system_copy_string, system_free_string};

void reset_options()
{
    system_calls = &fuzz_system;
    free(debug_options);
    debug_options = nullptr;
    options_size = 0;
    nb_debug_options = -1;
    default_flags = CLASS_BIT(__VELK_DBCL_FIXME) | CLASS_BIT(__VELK_DBCL_ERR);
    options_state = OPTIONS_UNREAD;
}

struct Model {
    unsigned char default_flags = 3;
    std::map<std::string, unsigned char> entries;  // std::map orders as strcmp does for these
};

Model parse_by_the_grammar(const std::string& str)
{
    static const char *const classes[] = {"fixme", "err", "warn", "trace"};
    Model m;
    size_t start = 0;
    for (;;) {
        size_t comma = str.find(',', start);
        std::string item =
            str.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t sign = item.find_first_of("+-");
        unsigned char set = 0xff, clear = 0;
        std::string name = item;
        bool ignored = false;
        if (sign != std::string::npos) {
            name = item.substr(sign + 1);
            bool plus = item[sign] == '+';
            if (sign == 0) {
                set = plus ? 0xff : 0;
                clear = plus ? 0 : 0xff;
            } else {
                std::string prefix = item.substr(0, sign);
                int cls = -1;
                for (int i = 0; i < 4; ++i)
                    if (prefix == classes[i])
                        cls = i;
                if (cls < 0)
                    ignored = true;
                else {
                    set = plus ? (unsigned char)(1 << cls) : 0;
                    clear = plus ? 0 : (unsigned char)(1 << cls);
                }
            }
        }
        if (!ignored && !name.empty()) {
            if (name == "all")
                m.default_flags = (unsigned char)((m.default_flags & ~clear) | set);
            else if (name.size() <= 14) {
                auto it = m.entries.find(name);
                if (it != m.entries.end())
                    it->second = (unsigned char)((it->second & ~clear) | set);
                else
                    m.entries[name] = (unsigned char)((m.default_flags & ~clear) | set);
            }
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return m;
}

__velk_debug_channel channel_named(const std::string& name)
{
    __velk_debug_channel ch;
    memset(&ch, 0, sizeof(ch));
    ch.flags = 0xff;
    memcpy(ch.name, name.data(), std::min(name.size(), sizeof(ch.name) - 1));
    return ch;
}

void check_options(const uint8_t *data, size_t size, bool unset)
{
    std::string str((const char *)data, strnlen((const char *)data, size));
    reset_options();
    if (unset)
        fz::set_variable("VELKDEBUG", nullptr);
    else
        fz::set_variable("VELKDEBUG", str.c_str());
    Model m = unset ? Model() : parse_by_the_grammar(str);

    __velk_debug_channel probe = channel_named("\x7f-not-a-name");
    unsigned char got = fallback__velk_dbg_get_channel_flags(&probe);
    FZ_CHECK(nb_debug_options == (int)m.entries.size(), "%d entries, the grammar gives %zu",
             nb_debug_options, m.entries.size());
    FZ_CHECK(nb_debug_options <= options_size, "%d entries in a table of %d", nb_debug_options,
             options_size);
    FZ_CHECK(default_flags == m.default_flags, "default 0x%x, the grammar gives 0x%x",
             default_flags, m.default_flags);
    int i = 0;
    for (auto& [name, flags] : m.entries) {
        const __velk_debug_channel& e = debug_options[i];
        FZ_CHECK(memchr(e.name, 0, sizeof(e.name)), "entry %d not terminated", i);
        FZ_CHECK(name == e.name && flags == e.flags,
                 "entry %d: '%s' 0x%x, the grammar gives '%s' 0x%x", i, e.name, e.flags,
                 name.c_str(), flags);
        if (i > 0)
            FZ_CHECK(strcmp(debug_options[i - 1].name, e.name) < 0, "entries out of order");
        ++i;
    }
    bool probe_listed = m.entries.count(probe.name) != 0;
    if (!probe_listed)
        FZ_CHECK(got == m.default_flags && probe.flags == m.default_flags, "unlisted channel: 0x%x",
                 got);

    for (auto& [name, flags] : m.entries) {
        __velk_debug_channel ch = channel_named(name);
        FZ_CHECK(fallback__velk_dbg_get_channel_flags(&ch) == flags && ch.flags == 0xff,
                 "channel '%s'", name.c_str());
        // A name that only begins like an entry is another channel.
        if (name.size() < 14) {
            __velk_debug_channel longer = channel_named(name + "~");
            if (!m.entries.count(name + "~"))
                FZ_CHECK(fallback__velk_dbg_get_channel_flags(&longer) == m.default_flags,
                         "channel '%s~'", name.c_str());
        }
    }
}

// ---- rendering ----------------------------------------------------------------

std::string render_by_the_rules(const std::vector<unsigned>& units, bool wide)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = wide ? "L\"" : "\"";
    size_t taken = 0;
    while (taken < units.size() && (taken == 0 || out.size() <= 290)) {
        unsigned c = units[taken++];
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 32 || c >= 127) {
                out += wide ? "\\" : "\\x";
                for (int shift = wide ? 12 : 4; shift >= 0; shift -= 4)
                    out += hex[(c >> shift) & 15];
            } else {
                out += (char)c;
            }
        }
    }
    out += '"';
    if (units.size() - taken >= 2)
        out += "...";
    return out;
}

void check_wide_rendering(const uint8_t *data, size_t size)
{
    if (size < 2)
        return;
    int count = (int)(data[0] | data[1] << 8) - 1;  // -1 is "all"
    fz::wstr text = fz::units_from_pairs(data + 2, size - 2);
    std::vector<unsigned> all(text.begin(), text.end());

    const char *got = velk_dbgstr_wn(text.c_str(), -1);
    std::string want = render_by_the_rules(all, true);
    FZ_CHECK(got && want == got, "all of it: '%s', the rules '%s'", got ? got : "(null)",
             want.c_str());
    FZ_CHECK(strlen(got) < 300, "%zu bytes", strlen(got));

    std::vector<unsigned> part(
        all.begin(), all.begin() + std::min<size_t>(all.size(), count < 0 ? all.size() : count));
    got = velk_dbgstr_wn(text.c_str(), count);
    want = render_by_the_rules(part, true);
    FZ_CHECK(got && want == got, "count %d: '%s', the rules '%s'", count, got ? got : "(null)",
             want.c_str());

    // Small values stand for integers, never read.
    uintptr_t small = data[0] | data[1] << 8;
    if (small) {
        char number[8];
        snprintf(number, sizeof number, "#%04x", (unsigned)small);
        got = velk_dbgstr_wn((const WCHAR *)small, -1);
        FZ_CHECK(got && !strcmp(got, number), "%s for %s", got ? got : "(null)", number);
    }
}

void check_narrow_rendering(const uint8_t *data, size_t size)
{
    if (size < 1)
        return;
    int count = (int)data[0] - 1;
    std::string text((const char *)data + 1, strnlen((const char *)data + 1, size - 1));
    std::vector<unsigned> all((const unsigned char *)text.data(),
                              (const unsigned char *)text.data() + text.size());

    const char *got = velk_dbgstr_an(text.c_str(), -1);
    std::string want = render_by_the_rules(all, false);
    FZ_CHECK(got && want == got, "all of it: '%s', the rules '%s'", got ? got : "(null)",
             want.c_str());
    std::vector<unsigned> part(
        all.begin(), all.begin() + std::min<size_t>(all.size(), count < 0 ? all.size() : count));
    got = velk_dbgstr_an(text.c_str(), count);
    want = render_by_the_rules(part, false);
    FZ_CHECK(got && want == got, "count %d: '%s', the rules '%s'", count, got ? got : "(null)",
             want.c_str());
}

// ---- the header -----------------------------------------------------------------

void check_header(const uint8_t *data, size_t size)
{
    static const char *const classes[] = {"fixme", "err", "warn", "trace"};
    if (size < 2)
        return;
    unsigned cls = data[0] & 0x0f;
    bool no_function = data[0] & 0x10;
    auto fields = fz::split_fields(data + 1, size - 1);
    fields.resize(3);
    std::string name = fields[0].substr(0, 14);
    std::string function = fields[1];

    // Some runs with the timestamp and pid fields on.
    reset_options();
    std::string options = fields[2];
    fz::set_variable("VELKDEBUG", options.c_str());
    Model m = parse_by_the_grammar(options);
    __velk_dbch_pid.flags = __velk_dbch_timestamp.flags = 0xff;
    partial_line_tid = 0;

    __velk_debug_channel ch = channel_named(name);
    unsigned char flags = m.entries.count(name) ? m.entries[name] : m.default_flags;
    rewind(header_sink);
    int ret = fallback__velk_dbg_header((enum __velk_debug_class)cls, &ch,
                                        no_function ? nullptr : function.c_str());
    fflush(header_sink);
    long written = ftell(header_sink);
    if (cls >= 8 || !(flags & (1u << cls))) {
        FZ_CHECK(ret == -1 && written == 0, "class %u off: %d, %ld bytes", cls, ret, written);
        return;
    }
    FZ_CHECK(ret == written && written > 0 && written <= 199, "header of %ld bytes, result %d",
             written, ret);
    std::string text(header_text, (size_t)written);
    auto on = [&](const char *channel) {
        unsigned char f = m.entries.count(channel) ? m.entries[channel] : m.default_flags;
        return (f & (1u << __VELK_DBCL_TRACE)) != 0;
    };
    // The tick count: seconds, a point, three digits of milliseconds.
    size_t at = 0;
    if (on("timestamp")) {
        at = text.find(':');
        FZ_CHECK(at != std::string::npos && at >= 5 && text[at - 4] == '.', "timestamp in '%s'",
                 text.c_str());
        ++at;
    }
    char ids[32];
    if (on("pid"))
        snprintf(ids, sizeof ids, "%04x:%04x:", (unsigned)GetCurrentProcessId(),
                 (unsigned)GetCurrentThreadId());
    else
        snprintf(ids, sizeof ids, "%04x:", (unsigned)GetCurrentThreadId());
    std::string want = ids;
    if (!no_function && cls < 4)
        want += std::string(classes[cls]) + ":" + ch.name + ":" + function + " ";
    want = want.substr(0, 199 - at);
    FZ_CHECK(text.substr(at) == want, "header '%s', want '%s' after %zu bytes", text.c_str(),
             want.c_str(), at);
}

}  // namespace

// The header fallback writes to standard error: here, into a buffer.
extern "C" FILE *__cdecl __acrt_iob_func(unsigned index)
{
    switch (index) {
    case 0: return stdin;
    case 1: return stdout;
    case 2: return header_sink;
    default: return nullptr;
    }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    header_sink = fmemopen(header_text, sizeof header_text, "w");
    return header_sink ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 8192)
        return -1;
    switch (data[0] & 3) {
    case 0: check_options(data + 1, size - 1, data[0] & 4); break;
    case 1: check_wide_rendering(data + 1, size - 1); break;
    case 2: check_narrow_rendering(data + 1, size - 1); break;
    case 3: check_header(data + 1, size - 1); break;
    }
    return 0;
}
