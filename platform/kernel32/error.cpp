/* kernel32 on the hosted platform: FormatMessageW over the platform's own
 * system message table. The last error and the errno mapping are below it,
 * in lasterror.cpp. */

#include <windows.h>
#include <hosted/error.h>
#include <velk/debug.h>

#include <stdlib.h>
#include <string.h>

// Turns a message id or a caller's format string into finished UTF-16 text. FormatMessageW calls
// format_message, which picks the text, scans it for inserts, collects their values, expands the
// text into a growing message_buffer and delivers the result. The scan must come before the
// expansion, because the values of a va_list can be taken only in order and with their right
// sizes. Failures travel up as error codes, from which FormatMessageW sets the last error.
// format_message owns the buffer until deliver_message hands it to a caller who asked for an
// allocated one.
VELK_DEFAULT_DEBUG_CHANNEL(error);

namespace {

/* The system message table. Every code that the platform sets has a text;
 * each ends in a line feed. A text holds no insert but %1, the file name that
 * callers such as the launcher pass as their only argument, so a one-entry
 * argument array always suffices. */
struct system_message {
    DWORD id;
    const WCHAR *text;
};

const struct system_message system_messages[] = {
    {ERROR_SUCCESS, u"The operation completed successfully.\n"},
    {ERROR_INVALID_FUNCTION, u"The function is not valid for this object.\n"},
    {ERROR_FILE_NOT_FOUND, u"The file %1 could not be found.\n"},
    {ERROR_PATH_NOT_FOUND, u"The path of %1 could not be found.\n"},
    {ERROR_TOO_MANY_OPEN_FILES, u"Too many files are open to open %1.\n"},
    {ERROR_ACCESS_DENIED, u"Access to %1 was denied.\n"},
    {ERROR_INVALID_HANDLE, u"The handle is not valid.\n"},
    {ERROR_NOT_ENOUGH_MEMORY, u"There is not enough memory to complete the operation.\n"},
    {ERROR_BAD_ENVIRONMENT, u"The environment is not valid.\n"},
    {ERROR_BAD_FORMAT, u"The program %1 has a format that is not valid.\n"},
    {ERROR_INVALID_DATA, u"The data is not valid.\n"},
    {ERROR_OUTOFMEMORY, u"The system ran out of memory for this operation.\n"},
    {ERROR_NOT_SAME_DEVICE, u"The file cannot be moved to another drive.\n"},
    {ERROR_NO_MORE_FILES, u"There are no more files.\n"},
    {ERROR_WRITE_PROTECT, u"The medium that holds %1 is write-protected.\n"},
    {ERROR_GEN_FAILURE, u"The system reported a failure that it could not name.\n"},
    {ERROR_SHARING_VIOLATION, u"The file %1 is in use by another process.\n"},
    {ERROR_NOT_SUPPORTED, u"This request is not supported.\n"},
    {ERROR_FILE_EXISTS, u"The file %1 exists.\n"},
    {ERROR_INVALID_PARAMETER, u"A parameter is not valid.\n"},
    {ERROR_BROKEN_PIPE, u"The other end of the pipe has been closed.\n"},
    {ERROR_DISK_FULL, u"There is not enough space on the disk.\n"},
    {ERROR_CALL_NOT_IMPLEMENTED, u"This function is not available on this system.\n"},
    {ERROR_INSUFFICIENT_BUFFER, u"The buffer given to the system call is too small.\n"},
    {ERROR_INVALID_NAME, u"The name %1 is not a valid file, directory or volume name.\n"},
    {ERROR_MOD_NOT_FOUND, u"The module %1 could not be found.\n"},
    {ERROR_PROC_NOT_FOUND, u"The procedure could not be found.\n"},
    {ERROR_WAIT_NO_CHILDREN, u"There is no child process to wait for.\n"},
    {ERROR_DIR_NOT_EMPTY, u"The directory %1 is not empty.\n"},
    {ERROR_BAD_PATHNAME, u"The path %1 is not valid.\n"},
    {ERROR_BUSY, u"The resource is busy.\n"},
    {ERROR_ALREADY_EXISTS, u"%1 cannot be created: it exists already.\n"},
    {ERROR_BAD_EXE_FORMAT, u"%1 is not a program that this system can run.\n"},
    {ERROR_ENVVAR_NOT_FOUND, u"The environment variable is not set.\n"},
    {ERROR_FILENAME_EXCED_RANGE, u"The name %1 is too long.\n"},
    {ERROR_MORE_DATA, u"More data is available.\n"},
    {WAIT_TIMEOUT, u"The wait ended before the object was signalled.\n"},
    {ERROR_DIRECTORY, u"The directory name is not valid.\n"},
    {ERROR_MR_MID_NOT_FOUND, u"The system has no text for this message number.\n"},
    {ERROR_OPERATION_ABORTED, u"The operation was interrupted.\n"},
    {ERROR_NOACCESS, u"A memory address given to the system cannot be accessed.\n"},
    {ERROR_INVALID_FLAGS, u"The flags are not valid.\n"},
    {ERROR_NO_UNICODE_TRANSLATION, u"A character has no mapping in the target code page.\n"},
    {ERROR_PROCESS_ABORTED, u"The process ended unexpectedly.\n"},
    {ERROR_NO_ASSOCIATION, u"No application is associated with %1 for this operation.\n"},
    {ERROR_DLL_NOT_FOUND, u"A library that %1 needs could not be found.\n"},
    {ERROR_NO_SYSTEM_RESOURCES,
     u"The system has not enough resources to complete the operation.\n"},
    {ERROR_RESOURCE_DATA_NOT_FOUND, u"The image file has no resource section.\n"},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, u"The image file has no resource of this type.\n"},
    {ERROR_RESOURCE_NAME_NOT_FOUND, u"The image file has no resource of this name.\n"},
    {ERROR_RESOURCE_LANG_NOT_FOUND, u"The image file has no resource in this language.\n"},
    {ERROR_NOT_ENOUGH_QUOTA, u"The quota is too small to complete the operation.\n"},
    {ERROR_CANT_RESOLVE_FILENAME, u"The name %1 could not be resolved.\n"},
};

const WCHAR *system_message_text(DWORD id)
{
    for (size_t i = 0; i < sizeof(system_messages) / sizeof(system_messages[0]); i++)
        if (system_messages[i].id == id)
            return system_messages[i].text;
    return nullptr;
}

/* Language 0 and the neutral and default ids read the text in the user's
 * language (error_texts.cpp), English ids the English text here, any other
 * id its translation if it has one. */
DWORD system_text(DWORD id, DWORD lang, const WCHAR **text)
{
    const WCHAR *english = system_message_text(id);

    if (!english)
        return ERROR_MR_MID_NOT_FOUND;
    // PRIMARYLANGID keeps the low ten bits: 0x0400 counts as neutral, 0x0409 as English, and
    // 0x0407 goes on to the translation lookup with its sublanguage intact.
    if (lang == 0 || PRIMARYLANGID(lang) == LANG_NEUTRAL)
        *text = host_user_system_text(id, english);
    else if (PRIMARYLANGID(lang) == 0x09)
        *text = english;
    else if (!(*text = host_system_text_in((LANGID)lang, id, english)))
        return ERROR_RESOURCE_LANG_NOT_FOUND;
    return ERROR_SUCCESS;
}

/* The growing output of FormatMessageW. */
struct message_buffer {
    // Null until the first reserve. len leaves out the terminator, and cap counts characters, not
    // bytes.
    WCHAR *data;
    size_t len;
    size_t cap;
};

DWORD message_reserve(struct message_buffer *buf, size_t extra)
{
    // One character more than asked for is counted, so a terminator fits after whatever the caller
    // adds.
    size_t need = buf->len + extra + 1;
    WCHAR *grown;
    size_t cap;

    if (need <= buf->cap)
        return ERROR_SUCCESS;
    // Doubling keeps the many single-character appends cheap: with len 120, extra 20 and cap 128,
    // need is 141 and cap becomes 256.
    cap = buf->cap ? buf->cap : 128;
    while (cap < need)
        cap *= 2;
    // On failure the old block stays in buf->data, where format_message still finds it to free.
    if (!(grown = (WCHAR *)realloc(buf->data, cap * sizeof(WCHAR))))
        return ERROR_NOT_ENOUGH_MEMORY;
    buf->data = grown;
    buf->cap = cap;
    return ERROR_SUCCESS;
}

DWORD message_put(struct message_buffer *buf, const WCHAR *text, size_t n)
{
    DWORD err = message_reserve(buf, n);

    if (err)
        return err;
    memcpy(buf->data + buf->len, text, n * sizeof(WCHAR));
    buf->len += n;
    return ERROR_SUCCESS;
}

DWORD message_putc(struct message_buffer *buf, WCHAR c)
{
    return message_put(buf, &c, 1);
}

#define MAX_INSERT 99
// Counts the '%' and the terminator too, so fmt can have at most 30 characters.
#define MAX_INSERT_FORMAT 32

enum insert_kind { INSERT_32, INSERT_64 };

/* One insert sequence: %n or %n!fmt!. */
struct insert {
    int number;                          /* 1..99 */
    int stars;                           /* '*' in fmt: each takes the next insert number */
    enum insert_kind kind;               /* how the value is read */
    size_t length;                       /* characters of the sequence after '%' */
    WCHAR conversion[MAX_INSERT_FORMAT]; /* "%" fmt, terminated */
};

BOOL is_insert_digit(WCHAR c)
{
    return c >= '0' && c <= '9';
}

/* Parses the insert at text (just after the '%', at its first digit). */
DWORD parse_insert(const WCHAR *text, struct insert *ins)
{
    const WCHAR *p = text, *fmt, *end;
    size_t n = 0;
    WCHAR conv;

    // The callers have checked that the first digit is 1 to 9, so number is never 0. At most two
    // digits are taken: %123 is insert 12 followed by a plain 3.
    ins->number = *p++ - '0';
    if (is_insert_digit(*p))
        ins->number = ins->number * 10 + (*p++ - '0');
    ins->stars = 0;
    // A plain %1 becomes "%s", whose value is a pointer, so 64 bits is the kind to start from.
    ins->kind = INSERT_64;
    ins->conversion[n++] = '%';
    if (*p != '!') {
        ins->conversion[n++] = 's';
        ins->conversion[n] = 0;
        ins->length = p - text;
        return ERROR_SUCCESS;
    }
    fmt = ++p;
    while (*p && *p != '!')
        p++;
    end = p;
    // A missing closing '!', an empty fmt or one that overflows conversion[] is an error, not
    // plain text.
    if (!*end || end == fmt || (size_t)(end - fmt) + 2 > MAX_INSERT_FORMAT)
        return ERROR_INVALID_PARAMETER;
    // Checks all but the last character of fmt. A '%' is refused here, since a second conversion
    // would make the formatter read a value that format_insert never passes.
    for (p = fmt; p < end - 1; p++) {
        if (*p > 0x7f || !strchr("-+ #0123456789.*lhIwzjt", (char)*p))
            return ERROR_INVALID_PARAMETER;
        if (*p == '*')
            ins->stars++;
    }
    conv = end[-1];
    // The range test must come before the cast to char: U+0164 would otherwise narrow to 0x64 and
    // pass as 'd'.
    if (conv > 0x7f || !strchr("diouxXcCsSp", (char)conv))
        return ERROR_INVALID_PARAMETER;
    // format_insert can pass a width and a precision ahead of the value, and no more.
    if (ins->stars > 2)
        return ERROR_INVALID_PARAMETER;
    if (strchr("diouxXcC", (char)conv)) {
        /* Integers are 32 bits unless a 64-bit size is named. */
        ins->kind = INSERT_32;
        for (p = fmt; p < end - 1; p++)
            if (*p == 'z' || *p == 'j' || *p == 't' || (p[0] == 'l' && p[1] == 'l') ||
                (p[0] == 'I' && p[1] != '3'))
                ins->kind = INSERT_64;
    }
    // For %1!08x! the conversion becomes "%08x" and length is 6, the characters of 1!08x!.
    memcpy(ins->conversion + n, fmt, (end - fmt) * sizeof(WCHAR));
    n += end - fmt;
    ins->conversion[n] = 0;
    ins->length = end + 1 - text;
    return ERROR_SUCCESS;
}

/* The insert values. With FORMAT_MESSAGE_ARGUMENT_ARRAY they are the
 * caller's array, whose length is not known here: only the entries that the
 * text's inserts name are read. From a va_list, the values up to the highest
 * number that the text names are taken in order. */
struct insert_values {
    const DWORD_PTR *array;
    // Insert 99 with two stars has its value at number 101, the highest possible, hence two slots
    // beyond MAX_INSERT.
    DWORD_PTR taken[MAX_INSERT + 2];
};

DWORD_PTR insert_value(const struct insert_values *values, int number)
{
    return values->array[number - 1];
}

int format_value(WCHAR *out, size_t count, const WCHAR *conversion, ...)
{
    va_list args;
    int len;

    va_start(args, conversion);
    // The standard snprintf behaviour returns the full length even when out is null, which
    // expand_insert relies on to measure. The legacy wide specifiers make %s read a wide string.
    len = __stdio_common_vswprintf(_CRT_INTERNAL_PRINTF_STANDARD_SNPRINTF_BEHAVIOR |
                                       _CRT_INTERNAL_PRINTF_LEGACY_WIDE_SPECIFIERS,
                                   out, count, conversion, nullptr, args);
    va_end(args);
    return len;
}

int format_insert(WCHAR *out, size_t count, const struct insert *ins,
                  const struct insert_values *values)
{
    // For %1!*.*s! the width is value 1, the precision value 2 and the string value 3.
    DWORD_PTR value = insert_value(values, ins->number + ins->stars);
    int star1 = ins->stars > 0 ? (int)insert_value(values, ins->number) : 0;
    int star2 = ins->stars > 1 ? (int)insert_value(values, ins->number + 1) : 0;

    /* The value follows its width and precision, so it is the last number. */
    if (ins->kind == INSERT_32) {
        // Narrowed so that the argument passed has the size the conversion reads; the upper half
        // of an array entry is dropped.
        unsigned v = (unsigned)value;
        if (ins->stars == 2)
            return format_value(out, count, ins->conversion, star1, star2, v);
        if (ins->stars == 1)
            return format_value(out, count, ins->conversion, star1, v);
        return format_value(out, count, ins->conversion, v);
    }
    if (ins->stars == 2)
        return format_value(out, count, ins->conversion, star1, star2, value);
    if (ins->stars == 1)
        return format_value(out, count, ins->conversion, star1, value);
    return format_value(out, count, ins->conversion, value);
}

DWORD expand_insert(struct message_buffer *buf, const struct insert *ins,
                    const struct insert_values *values)
{
    // The first pass only measures and the second writes. Its count of len + 1 fits because
    // message_reserve keeps room for the terminator, which len leaves out.
    int len = format_insert(nullptr, 0, ins, values);
    DWORD err;

    if (len < 0)
        return ERROR_INVALID_PARAMETER;
    if ((err = message_reserve(buf, (size_t)len)))
        return err;
    format_insert(buf->data + buf->len, (size_t)len + 1, ins, values);
    buf->len += len;
    return ERROR_SUCCESS;
}

/* The highest insert number that text uses, its stars included; each
 * number's kind goes to kinds[]. */
DWORD scan_inserts(const WCHAR *text, int *highest, enum insert_kind *kinds)
{
    struct insert ins;
    DWORD err;

    *highest = 0;
    for (const WCHAR *p = text; *p; p++) {
        if (*p != '%' || !p[1])
            continue;
        p++;
        // p is now on the character after '%'. In %%1 the second '%' is used up here and the 1 is
        // plain text, just as expand_message treats it.
        if (*p < '1' || *p > '9')
            continue;
        if ((err = parse_insert(p, &ins)))
            return err;
        // Widths and precisions are read as int. For %1!*I64d! number 1 is 32 bits and number 2 is
        // 64; when inserts share a number, the later one sets its kind.
        for (int i = 0; i < ins.stars; i++)
            kinds[ins.number + i] = INSERT_32;
        kinds[ins.number + ins.stars] = ins.kind;
        if (ins.number + ins.stars > *highest)
            *highest = ins.number + ins.stars;
        // length runs from the first digit, and the loop's own p++ takes the last character.
        p += ins.length - 1;
    }
    return ERROR_SUCCESS;
}

void take_values(struct insert_values *values, va_list *args, int highest,
                 const enum insert_kind *kinds)
{
    // A va_list cannot skip, so numbers that the text leaves out are read as well: with %1 and %3,
    // value 2 is taken as 64 bits, the kind format_message put in every slot beforehand.
    for (int i = 1; i <= highest; i++)
        values->taken[i - 1] = kinds[i] == INSERT_32 ? (DWORD_PTR)va_arg(*args, unsigned)
                                                     : (DWORD_PTR)va_arg(*args, DWORD_PTR);
    // array now points into the struct itself, so a copy of the struct would still read the
    // original's values.
    values->array = values->taken;
}

BOOL is_line_break(WCHAR c)
{
    return c == '\r' || c == '\n';
}

/* The sequences after '%' that are not inserts. */
DWORD expand_escape(struct message_buffer *buf, WCHAR c, BOOL *stop)
{
    switch (c) {
    // %0 ends the message at once, so a line break after it in the text is dropped.
    case '0': *stop = TRUE; return ERROR_SUCCESS;
    case 'n': return message_putc(buf, '\n');
    case 'r': return message_putc(buf, '\r');
    case 't': return message_putc(buf, '\t');
    // Any other character stands for itself: %% gives one '%'.
    default: return message_putc(buf, c);
    }
}

/* Expands text into buf. With ignore_inserts, every %n and %n!fmt! is copied
 * as it stands; the other sequences are still expanded. A max_width of 0xff
 * turns the text's own line breaks into spaces; %n still breaks the line. */
DWORD expand_message(struct message_buffer *buf, const WCHAR *text, BOOL ignore_inserts,
                     DWORD max_width, const struct insert_values *values)
{
    struct insert ins;
    BOOL stop = FALSE;
    DWORD err = ERROR_SUCCESS;
    const WCHAR *p = text;

    while (*p && !stop && !err) {
        if (*p != '%') {
            if (max_width == FORMAT_MESSAGE_MAX_WIDTH_MASK && is_line_break(*p)) {
                // A CR LF pair is one break and gives one space, not two.
                if (p[0] == '\r' && p[1] == '\n')
                    p++;
                err = message_putc(buf, ' ');
            } else
                err = message_putc(buf, *p);
            p++;
            continue;
        }
        p++;
        if (!*p)
            err = message_putc(buf, '%');
        else if (*p >= '1' && *p <= '9') {
            // Parsed even when inserts are ignored, because the copy needs the length; a malformed
            // insert therefore fails in both modes. length leaves out the '%', hence the p - 1 and
            // + 1 below.
            if ((err = parse_insert(p, &ins)))
                break;
            if (ignore_inserts)
                err = message_put(buf, p - 1, ins.length + 1);
            else
                err = expand_insert(buf, &ins, values);
            p += ins.length;
        } else
            err = expand_escape(buf, *p++, &stop);
    }
    // An empty text has allocated nothing so far, so this makes sure there is a block for the
    // terminator.
    if (!err)
        err = message_reserve(buf, 0);
    if (!err)
        buf->data[buf->len] = 0;
    return err;
}

DWORD message_source(DWORD flags, LPCVOID source, DWORD id, DWORD lang, const WCHAR **text)
{
    DWORD from = flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE |
                          FORMAT_MESSAGE_FROM_SYSTEM);

    // The string must be the only source named, and id and lang are then unused. Module and system
    // together go on to the system table; the string flag with either of them is refused.
    if (from == FORMAT_MESSAGE_FROM_STRING) {
        if (!source)
            return ERROR_INVALID_PARAMETER;
        *text = (const WCHAR *)source;
        return ERROR_SUCCESS;
    }
    if (!(from & FORMAT_MESSAGE_FROM_SYSTEM) || (from & FORMAT_MESSAGE_FROM_STRING)) {
        /* No module of the platform carries a message table. */
        return from == FORMAT_MESSAGE_FROM_HMODULE ? ERROR_RESOURCE_TYPE_NOT_FOUND
                                                   : ERROR_INVALID_PARAMETER;
    }
    return system_text(id, lang, text);
}

/* The result goes to the caller's buffer of size characters or, with
 * FORMAT_MESSAGE_ALLOCATE_BUFFER, to a block of at least size characters
 * that the caller releases with LocalFree. */
DWORD deliver_message(DWORD flags, struct message_buffer *buf, LPWSTR buffer, DWORD size)
{
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        if (buf->cap < size) {
            WCHAR *grown = (WCHAR *)realloc(buf->data, (size_t)size * sizeof(WCHAR));
            if (!grown)
                return ERROR_NOT_ENOUGH_MEMORY;
            // realloc may have moved the block, so buf must take the new address before it is
            // handed over.
            buf->data = grown;
            buf->cap = size;
        }
        *(LPWSTR *)buffer = buf->data;
        // The block is the caller's now; the null keeps format_message from freeing it.
        buf->data = nullptr;
        return ERROR_SUCCESS;
    }
    // A text of 5 characters needs a size of 6; a smaller buffer is left untouched.
    if (buf->len + 1 > size)
        return ERROR_INSUFFICIENT_BUFFER;
    memcpy(buffer, buf->data, (buf->len + 1) * sizeof(WCHAR));
    return ERROR_SUCCESS;
}

DWORD format_message(DWORD flags, LPCVOID source, DWORD id, DWORD lang, LPWSTR buffer, DWORD size,
                     va_list *args, DWORD *len)
{
    struct message_buffer buf = {nullptr, 0, 0};
    struct insert_values values = {nullptr, {}};
    const WCHAR *text;
    BOOL ignore = (flags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0;
    DWORD err;

    if (!buffer)
        return ERROR_INVALID_PARAMETER;
    if ((err = message_source(flags, source, id, lang, &text)))
        return err;
    // When inserts are ignored, values.array stays null and expand_message never reads it, so args
    // may be null.
    if (!ignore) {
        // Indexed by insert number from 1 to 101, which takes 102 slots.
        enum insert_kind kinds[MAX_INSERT + 3];
        int highest;

        for (int i = 0; i < MAX_INSERT + 3; i++)
            kinds[i] = INSERT_64;

        if ((err = scan_inserts(text, &highest, kinds)))
            return err;
        // A text without inserts needs no args: take_values then has nothing to read from the null
        // pointer.
        if (highest && !args)
            return ERROR_INVALID_PARAMETER;
        if (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY)
            values.array = (const DWORD_PTR *)args;
        else
            take_values(&values, args, highest, kinds);
    }
    // Only the full mask changes the text; a width from 1 to 254 is reported and then acts like
    // width 0.
    if ((flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) &&
        (flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) != FORMAT_MESSAGE_MAX_WIDTH_MASK)
        FIXME("no line wrapping at width %u\n", flags & FORMAT_MESSAGE_MAX_WIDTH_MASK);
    err = expand_message(&buf, text, ignore, flags & FORMAT_MESSAGE_MAX_WIDTH_MASK, &values);
    if (!err)
        err = deliver_message(flags, &buf, buffer, size);
    *len = (DWORD)buf.len;
    free(buf.data);
    return err;
}

}  // namespace

extern "C" DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID source, DWORD id, DWORD lang,
                                       LPWSTR buffer, DWORD size, va_list *args)
{
    DWORD len = 0;
    DWORD err;

    TRACE("flags %#x, source %p, id %u, lang %#x, buffer %p, size %u\n", flags, source, id, lang,
          buffer, size);
    // Cleared first, so that a failed call leaves the caller a null and not an old pointer to
    // free.
    if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) && buffer)
        *(LPWSTR *)buffer = nullptr;
    if ((err = format_message(flags, source, id, lang, buffer, size, args, &len))) {
        SetLastError(err);
        return 0;
    }
    // The count leaves out the terminator. An empty message also gives 0, and the last error is
    // not touched then.
    return len;
}

/* The blocks that FormatMessageW allocates come from malloc. */
extern "C" HLOCAL WINAPI LocalFree(HLOCAL mem)
{
    free(mem);
    return nullptr;
}
