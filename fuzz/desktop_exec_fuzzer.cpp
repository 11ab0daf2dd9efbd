// Desktop entries: the key-file syntax and the Exec line over arbitrary
// input.
//
// Byte 0 bit 7 set: the rest is a whole key file, parsed, looked up and
// unescaped; only what is read and written matters (every buffer is sized
// exactly, so the sanitizers see one byte too many).
//
// Otherwise the rest is, separated by NUL bytes, an Exec value as written in
// the file (escaped), a document, an icon, a name and the entry's path; bit
// 0 of byte 0 makes the document a URL, bit 1 drops it. The expansion of the
// same line with a placeholder in every field must have the same shape: the
// same outcome, the same number of arguments, and each argument the same
// once the placeholder is replaced by what it stands for. So no document,
// icon or name can add, remove or split an argument, or choose the program.
// Without any file code the document is the last argument, whole.

#include "fuzz_support.h"

#include <hosted/shell_desktop.h>
#include <hosted/shell_xdg.h>

using fz::wstr;

namespace {

// One byte that the run's own text does not hold, so it cannot be made up
// of text around it either.
const char placeholder[] = "\x01";

std::string replaced(std::string s, const std::string& with)
{
    size_t at = 0;
    while ((at = s.find(placeholder, at)) != std::string::npos) {
        s.replace(at, sizeof placeholder - 1, with);
        at += with.size();
    }
    return s;
}

struct Expansion {
    DWORD err;
    std::vector<std::string> argv;
};

Expansion expand(const char *exec, const shell_exec_document& doc)
{
    shell_str_list list = {};
    Expansion e;
    shell_exec_fault fault = {0, nullptr};
    e.err = shell_exec_expand(exec, &doc, &list, &fault);
    if (e.err == ERROR_INVALID_DATA)
        FZ_CHECK(fault.what && fault.at <= strlen(exec), "Exec '%s': a fault without its place",
                 exec);
    for (int i = 0; i < list.count; ++i)
        e.argv.push_back(list.items[i]);
    shell_str_list_free(&list);
    return e;
}

// Whether the line holds a file or URL code, read as the expander reads it:
// outside quotes a backslash makes the next character ordinary; inside double
// quotes it escapes only $ ` " \ and a line feed; inside either quotes a
// '%' can only begin %% on a line that expanded without an error.
bool has_file_code(const std::string& exec)
{
    char quote = 0;
    for (size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (quote) {
            if (c == quote)
                quote = 0;
            else if (quote == '"' && c == '\\' && i + 1 < exec.size() &&
                     strchr("$`\"\\\n", exec[i + 1]))
                ++i;
            else if (c == '%')
                ++i;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '\\') {
            ++i;
        } else if (c == '%' && i + 1 < exec.size()) {
            char code = exec[i + 1];
            if (code == 'f' || code == 'F' || code == 'u' || code == 'U')
                return true;
            ++i;
        }
    }
    return false;
}

void check_exec(uint8_t flags, const std::vector<std::string>& fields)
{
    const std::string& raw = fields[0];
    char *exec = shell_unescape_dup(raw.c_str());
    FZ_CHECK(exec, "out of memory");
    std::string line = exec;
    for (const std::string& text : {line, fields[1], fields[2], fields[3], fields[4]})
        if (text.find(placeholder) != std::string::npos) {
            free(exec);
            return;
        }
    bool url = flags & 1, no_doc = flags & 2;
    shell_exec_document real = {}, marked = {};
    if (!no_doc) {
        (url ? real.url : real.file) = fields[1].c_str();
        (url ? marked.url : marked.file) = placeholder;
    }
    real.icon = fields[2].c_str();
    real.name = fields[3].c_str();
    real.entry_path = fields[4].c_str();
    // The other fields are left as they are: only the document is traced.
    marked.icon = real.icon;
    marked.name = real.name;
    marked.entry_path = real.entry_path;

    Expansion a = expand(exec, real), b = expand(exec, marked);
    free(exec);
    FZ_CHECK(a.err == b.err, "Exec '%s': error %u with the document, %u with the placeholder",
             line.c_str(), a.err, b.err);
    if (a.err) {
        FZ_CHECK(a.argv.empty() || a.err != ERROR_SUCCESS, "arguments after an error");
        return;
    }
    FZ_CHECK(!a.argv.empty() && !a.argv[0].empty(), "Exec '%s': no program", line.c_str());
    FZ_CHECK(a.argv.size() == b.argv.size(),
             "Exec '%s': %zu arguments with the document, %zu with the placeholder", line.c_str(),
             a.argv.size(), b.argv.size());
    FZ_CHECK(b.argv[0].find(placeholder) == std::string::npos,
             "Exec '%s': the document chose the program", line.c_str());
    for (size_t i = 0; i < a.argv.size(); ++i)
        FZ_CHECK(a.argv[i] == replaced(b.argv[i], fields[1]),
                 "Exec '%s': argument %zu '%s', want '%s'", line.c_str(), i, a.argv[i].c_str(),
                 replaced(b.argv[i], fields[1]).c_str());
    if (!no_doc && !has_file_code(line))
        FZ_CHECK(a.argv.back() == fields[1], "Exec '%s': last argument '%s'", line.c_str(),
                 a.argv.back().c_str());
}

void check_key_file(const uint8_t *data, size_t size)
{
    char *text = (char *)malloc(size + 1);
    memcpy(text, data, size);
    text[size] = 0;
    shell_keyfile kf = {};
    DWORD err = shell_keyfile_parse(text, &kf);
    if (err) {
        shell_keyfile_free(&kf);
        return;
    }
    for (int i = 0; i < kf.count; ++i) {
        const shell_keyfile_entry& e = kf.entries[i];
        FZ_CHECK(e.group && e.key && e.value && *e.key, "entry %d", i);
        const char *first = shell_keyfile_get(&kf, e.group, e.key);
        FZ_CHECK(first, "entry %d not found again", i);
        size_t n = strlen(e.value);
        for (BOOL list : {FALSE, TRUE}) {
            char *out = (char *)malloc(n + 1);
            shell_unescape_value(e.value, out, list);
            FZ_CHECK(strlen(out) <= n, "unescaped value grew");
            free(out);
        }
        shell_str_list items = {};
        if (!shell_split_list(e.value, &items))
            for (int k = 0; k < items.count; ++k)
                FZ_CHECK(*items.items[k], "empty list item");
        shell_str_list_free(&items);
    }
    shell_keyfile_free(&kf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 8192)
        return -1;
    if (data[0] & 0x80) {
        check_key_file(data + 1, size - 1);
        return 0;
    }
    auto fields = fz::split_fields(data + 1, size - 1);
    fields.resize(5);
    check_exec(data[0], fields);
    return 0;
}
