/* ntdll on the hosted platform: the formatter of bounded output, 8-bit and
 * UTF-16, with the runtime library's conversions and its option bits. It
 * lives here, below everything that formats: ntdll's _vsnprintf, the debug
 * services and ucrtbase's __stdio_common_vsprintf family all reach it.
 *
 * Both widths share one formatter. Windows meanings hold where they differ
 * from the host's C library: 'l' is 32 bits (a Windows long), %p is 16
 * upper-case hex digits, 'I', 'I32', 'I64' and 'w' are understood, and %n is
 * refused. Text of the other width is converted with the host byte rule, so
 * no byte of a host name is lost. Floating point goes through the host's
 * snprintf, one conversion at a time. */

#include <windows.h>
#include <hosted/format.h>
#include <hosted/unicode.h>

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

namespace {

// common_format wraps the caller's buffer in a sink, and format_all walks the format: ordinary
// units go straight to put, while after a '%' parse_conversion fills a conversion and
// put_conversion picks the writer for it. The sink's len keeps growing once cap is reached, so one
// pass both writes what fits and measures the full output. Arguments come from one va_list passed
// by pointer, in the order width, precision, value. A failure anywhere stops the walk, and
// common_format turns the final length into the termination and the result.
template <typename C> struct sink {
    C *buf;
    size_t cap;
    size_t len;
};

template <typename C> void put(sink<C> *s, unsigned c)
{
    // A null buffer comes with cap 0, so buf is not touched then.
    if (s->len < s->cap)
        s->buf[s->len] = (C)c;
    s->len++;
}

// Once the sink is full the remainder is added to len in one step, so a huge width costs no loop.
// With cap 10, len 8 and n 5, two units are stored and len ends at 13.
template <typename C> void put_repeat(sink<C> *s, unsigned c, size_t n)
{
    while (n && s->len < s->cap) {
        put(s, c);
        n--;
    }
    s->len += n;
}

// The integer conversions read 64 bits for LEN_LL and LEN_64, and 32 bits or fewer for the others.
// LEN_H, LEN_L and LEN_W also choose the width of text, and LEN_LONG_DOUBLE matters to floating
// point only.
enum length_modifier {
    LEN_NONE,
    LEN_HH,
    LEN_H,
    LEN_L,
    LEN_LL,
    LEN_LONG_DOUBLE,
    LEN_64,
    LEN_32,
    LEN_W
};

struct conversion {
    bool minus, plus, space, hash, zero;
    int width;     /* 0: none */
    int precision; /* -1: none */
    enum length_modifier length;
    unsigned conv;
};

/* A decimal field of the format; false when it overflows an int. */
template <typename C> bool parse_number(const C **p, int *value)
{
    // The check after each digit keeps n far from overflowing: 2147483648 is refused at its last
    // digit. No digits at all give 0, which is how a missing width becomes "none".
    long long n = 0;

    while (**p >= '0' && **p <= '9') {
        n = n * 10 + (**p - '0');
        if (n > INT_MAX)
            return false;
        (*p)++;
    }
    *value = (int)n;
    return true;
}

// Flags may come in any order and repeat. A leading '0' is consumed here, so %05d is the zero flag
// and width 5. The result is always true and only lets parse_conversion chain the calls.
template <typename C> bool parse_flags(const C **p, struct conversion *cv)
{
    for (;; (*p)++) {
        switch (**p) {
        case '-': cv->minus = true; break;
        case '+': cv->plus = true; break;
        case ' ': cv->space = true; break;
        case '#': cv->hash = true; break;
        case '0': cv->zero = true; break;
        default: return true;
        }
    }
}

template <typename C> bool parse_width(const C **p, struct conversion *cv, va_list *ap)
{
    if (**p == '*') {
        int w = va_arg(*ap, int);
        (*p)++;
        // A negative width argument means left-justified: -5 acts as '-' with width 5. INT_MIN is
        // refused because its negation does not fit an int.
        if (w < 0) {
            if (w == INT_MIN)
                return false;
            cv->minus = true;
            w = -w;
        }
        cv->width = w;
        return true;
    }
    return parse_number(p, &cv->width);
}

template <typename C> bool parse_precision(const C **p, struct conversion *cv, va_list *ap)
{
    // Without a dot the precision stays -1, which differs from 0: "%.d" has a dot and no digits,
    // and gets 0.
    if (**p != '.')
        return true;
    (*p)++;
    if (**p == '*') {
        int prec = va_arg(*ap, int);
        (*p)++;
        // A negative precision argument counts as none given.
        cv->precision = prec < 0 ? -1 : prec;
        return true;
    }
    return parse_number(p, &cv->precision);
}

template <typename C> void parse_length(const C **p, struct conversion *cv)
{
    const C *s = *p;

    switch (*s) {
    case 'h':
        cv->length = s[1] == 'h' ? LEN_HH : LEN_H;
        s += s[1] == 'h' ? 2 : 1;
        break;
    case 'l':
        cv->length = s[1] == 'l' ? LEN_LL : LEN_L;
        s += s[1] == 'l' ? 2 : 1;
        break;
    case 'L':
        cv->length = LEN_LONG_DOUBLE;
        s++;
        break;
    case 'j':
    case 'z':
    case 't':
        cv->length = LEN_64;
        s++;
        break;
    case 'w':
        cv->length = LEN_W;
        s++;
        break;
    // The digits are looked at one after the other, so the test stops at the terminator of a short
    // format. Without 64 or 32 after it, 'I' is the size of a pointer, 64 bits here.
    case 'I':
        if (s[1] == '6' && s[2] == '4') {
            cv->length = LEN_64;
            s += 3;
        } else if (s[1] == '3' && s[2] == '2') {
            cv->length = LEN_32;
            s += 3;
        } else {
            cv->length = LEN_64;
            s++;
        }
        break;
    default: break;
    }
    *p = s;
}

/* The conversion after a '%'; false when it is not one. */
template <typename C> bool parse_conversion(const C **p, struct conversion *cv, va_list *ap)
{
    *cv = conversion{false, false, false, false, false, 0, -1, LEN_NONE, 0};
    // The order is that of the format and also that of the arguments: a '*' width is taken from ap
    // before a '*' precision, and both before the value.
    if (!parse_flags(p, cv) || !parse_width(p, cv, ap) || !parse_precision(p, cv, ap))
        return false;
    parse_length(p, cv);
    // A format that ends inside a conversion, such as "%5", is an error; stopping here also keeps
    // *p from moving past the terminator.
    if (!**p)
        return false;
    cv->conv = (unsigned)*(*p)++;
    return true;
}

// Arguments narrower than int arrive promoted, so they are read as 32 bits and then cut: %hhu of
// 300 gives 44.
unsigned long long read_unsigned(const struct conversion *cv, va_list *ap)
{
    switch (cv->length) {
    case LEN_HH: return (unsigned char)va_arg(*ap, unsigned);
    case LEN_H: return (unsigned short)va_arg(*ap, unsigned);
    case LEN_LL:
    case LEN_64: return va_arg(*ap, unsigned long long);
    default: return va_arg(*ap, unsigned);
    }
}

// The cut to the narrow type also renews the sign: %hhd of 200 gives -56.
long long read_signed(const struct conversion *cv, va_list *ap)
{
    switch (cv->length) {
    case LEN_HH: return (signed char)va_arg(*ap, int);
    case LEN_H: return (short)va_arg(*ap, int);
    case LEN_LL:
    case LEN_64: return va_arg(*ap, long long);
    default: return va_arg(*ap, int);
    }
}

// body is the number of units without padding. It is compared before the subtraction, which is
// unsigned and would wrap for a body wider than the field.
template <typename C> void put_padded_start(sink<C> *s, const struct conversion *cv, size_t body)
{
    if (!cv->minus && (size_t)cv->width > body)
        put_repeat(s, ' ', (size_t)cv->width - body);
}

template <typename C> void put_padded_end(sink<C> *s, const struct conversion *cv, size_t body)
{
    if (cv->minus && (size_t)cv->width > body)
        put_repeat(s, ' ', (size_t)cv->width - body);
}

// The parts go out as spaces, prefix, zeros, digits, spaces. For %+08d of 42 the prefix is '+',
// body is 3 and five zeros follow the sign: +0000042.
template <typename C>
void put_integer(sink<C> *s, const struct conversion *cv, unsigned long long value, bool negative,
                 unsigned base, bool upper, bool is_signed)
{
    const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // A 64-bit value has at most 22 digits, in octal. Two prefix places suffice because only
    // decimal conversions are signed and only base 16 adds 0x.
    char digits[24], prefix[2];
    size_t ndigits = 0, nprefix = 0, zeros = 0;
    // Both '-' and a precision switch the zero flag off: %05.3d of 7 gives two spaces and 007.
    bool zero_pad = cv->zero && !cv->minus && cv->precision < 0;

    // Zero with precision 0 has no digits at all; otherwise the do loop yields one digit even for
    // zero.
    if (value || cv->precision != 0) {
        unsigned long long v = value;
        do {
            digits[ndigits++] = set[v % base];
            v /= base;
        } while (v);
    }
    if (cv->precision > 0 && (size_t)cv->precision > ndigits)
        zeros = (size_t)cv->precision - ndigits;
    // '#' in octal promises a leading 0 and adds one only where there is none: 8 becomes 010, a
    // plain 0 stays 0, and %#.0o of 0, which has no digits, gives 0.
    if (cv->hash && base == 8 && !zeros && (!ndigits || digits[ndigits - 1] != '0'))
        zeros = 1;
    if (is_signed && negative)
        prefix[nprefix++] = '-';
    else if (is_signed && cv->plus)
        prefix[nprefix++] = '+';
    else if (is_signed && cv->space)
        prefix[nprefix++] = ' ';
    if (cv->hash && base == 16 && value) {
        prefix[nprefix++] = '0';
        prefix[nprefix++] = upper ? 'X' : 'x';
    }

    size_t body = nprefix + zeros + ndigits;

    if (!zero_pad)
        put_padded_start(s, cv, body);
    for (size_t i = 0; i < nprefix; i++)
        put(s, (unsigned char)prefix[i]);
    if (zero_pad && (size_t)cv->width > body)
        put_repeat(s, '0', (size_t)cv->width - body);
    put_repeat(s, '0', zeros);
    // The digits were stored lowest first.
    while (ndigits)
        put(s, (unsigned char)digits[--ndigits]);
    put_padded_end(s, cv, body);
}

/* Copies or measures (s null) a string of either width into a sink of
 * width C: at most limit units of output (negative: no limit), whole
 * characters only. Returns the units. */
template <typename C> size_t copy_text(sink<C> *s, const char *str, long long limit)
{
    size_t n = 0;

    // The limit is tested before *str is read, so text of the sink's own width needs no terminator
    // when the precision ends it.
    while ((limit < 0 || n < (unsigned long long)limit) && *str) {
        // Text of the sink's own width is copied without conversion, so bytes that are no valid
        // UTF-8 pass unchanged.
        if (sizeof(C) == 1) {
            if (s)
                put(s, (unsigned char)*str);
            str++;
            n++;
            continue;
        }
        WCHAR units[2];
        int count;
        int taken = host_wide_step(str, units, &count);
        // A surrogate pair is not split: with limit 3 and n at 2, a character of two units is left
        // out and the result is 2.
        if (limit >= 0 && n + (size_t)count > (unsigned long long)limit)
            break;
        for (int i = 0; s && i < count; i++)
            put(s, units[i]);
        n += (size_t)count;
        str += taken;
    }
    return n;
}

template <typename C> size_t copy_text(sink<C> *s, const WCHAR *str, long long limit)
{
    size_t n = 0;

    while ((limit < 0 || n < (unsigned long long)limit) && *str) {
        if (sizeof(C) == 2) {
            if (s)
                put(s, *str);
            str++;
            n++;
            continue;
        }
        char bytes[4];
        int count;
        int taken = host_bytes_step(str, bytes, &count);
        // The limit counts bytes of output here: of two euro signs, three bytes each, a limit of 4
        // lets only the first through.
        if (limit >= 0 && n + (size_t)count > (unsigned long long)limit)
            break;
        for (int i = 0; s && i < count; i++)
            put(s, (unsigned char)bytes[i]);
        n += (size_t)count;
        str += taken;
    }
    return n;
}

// The text is gone through twice, first to measure it, because padding on the left has to be
// written before it. Both passes need the same limit, or the padding would not match the text.
template <typename C, typename S>
void put_text(sink<C> *s, const struct conversion *cv, const S *str)
{
    // A null pointer prints as this text, which the precision cuts as well: %.3s gives (nu.
    static const S null_text[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
    size_t body;

    if (!str)
        str = null_text;
    body = copy_text(static_cast<sink<C> *>(nullptr), str, cv->precision);
    put_padded_start(s, cv, body);
    copy_text(s, str, cv->precision);
    put_padded_end(s, cv, body);
}

/* Whether %s or %c of this conversion takes wide text. */
bool takes_wide(const struct conversion *cv, bool wide_function, bool legacy_wide)
{
    // The width that a plain %s or %c stands for: wide only in a wide function with the legacy
    // option. %S and %C mean the opposite one, and an explicit h, l or w overrides both.
    bool natural = wide_function && legacy_wide;

    if (cv->length == LEN_H)
        return false;
    if (cv->length == LEN_L || cv->length == LEN_W)
        return true;
    return (cv->conv == 'S' || cv->conv == 'C') ? !natural : natural;
}

template <typename C>
void put_character(sink<C> *s, const struct conversion *cv, bool wide, unsigned value)
{
    unsigned out[4];
    size_t n = 0;

    // A byte from 0x80 up is no character of its own in UTF-8, so it becomes a unit in
    // U+DC80..U+DCFF that keeps its value: 0xe9 gives 0xdce9.
    if (sizeof(C) == 2 && !wide)
        out[n++] = (value & 0xff) < 0x80 ? value & 0xff : 0xdc00 | (value & 0xff);
    else if (sizeof(C) == 1 && wide) {
        WCHAR unit[2] = {(WCHAR)value, 0};
        char bytes[4];
        int count;

        // A zero character is still one unit of output and counts in the length, so it does not go
        // through the string conversion.
        if (!unit[0])
            out[n++] = 0;
        else {
            host_bytes_step(unit, bytes, &count);
            for (int i = 0; i < count; i++)
                out[n++] = (unsigned char)bytes[i];
        }
    } else
        out[n++] = sizeof(C) == 1 ? value & 0xff : value & 0xffff;
    put_padded_start(s, cv, n);
    for (size_t i = 0; i < n; i++)
        put(s, out[i]);
    put_padded_end(s, cv, n);
}

/* One floating-point conversion through the host's snprintf, which pads it. */
template <typename C> bool put_float(sink<C> *s, const struct conversion *cv, va_list *ap)
{
    // The longest rebuilt format has a '%', five flags, "*.*", 'L', the conversion and the NUL: 12
    // bytes.
    char host_format[32], local[512], *text = local;
    size_t n = 0;
    int len;

    host_format[n++] = '%';
    if (cv->minus)
        host_format[n++] = '-';
    if (cv->plus)
        host_format[n++] = '+';
    if (cv->space)
        host_format[n++] = ' ';
    if (cv->hash)
        host_format[n++] = '#';
    if (cv->zero)
        host_format[n++] = '0';
    // Width and precision are passed as arguments, so the unset values need no case of their own:
    // width 0 pads nothing, and precision -1 counts as omitted.
    host_format[n++] = '*';
    host_format[n++] = '.';
    host_format[n++] = '*';
    if (cv->length == LEN_LONG_DOUBLE)
        host_format[n++] = 'L';
    host_format[n++] = (char)cv->conv;
    host_format[n] = 0;

    if (cv->length == LEN_LONG_DOUBLE) {
        long double v = va_arg(*ap, long double);
        len = snprintf(local, sizeof(local), host_format, cv->width, cv->precision, v);
        // Output over 511 characters, such as %.600f, is formatted again in a heap buffer of the
        // exact size. The value is already in v, as a second va_arg would take the next argument.
        // If malloc fails, text is null and the conversion fails.
        if (len >= (int)sizeof(local) && (text = (char *)malloc((size_t)len + 1)))
            snprintf(text, (size_t)len + 1, host_format, cv->width, cv->precision, v);
    } else {
        double v = va_arg(*ap, double);
        len = snprintf(local, sizeof(local), host_format, cv->width, cv->precision, v);
        if (len >= (int)sizeof(local) && (text = (char *)malloc((size_t)len + 1)))
            snprintf(text, (size_t)len + 1, host_format, cv->width, cv->precision, v);
    }
    if (len < 0 || !text)
        return false;
    for (int i = 0; i < len; i++)
        put(s, (unsigned char)text[i]);
    if (text != local)
        free(text);
    return true;
}

template <typename C>
bool put_conversion(sink<C> *s, const struct conversion *cv, va_list *ap, bool wide_function,
                    bool legacy_wide)
{
    switch (cv->conv) {
    case '%': put(s, '%'); return true;
    case 'd':
    case 'i': {
        long long v = read_signed(cv, ap);
        // The magnitude is computed unsigned because negating the lowest long long would overflow;
        // this way it gives 2 to the 63rd.
        unsigned long long mag = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
        put_integer(s, cv, mag, v < 0, 10, false, true);
        return true;
    }
    case 'u': put_integer(s, cv, read_unsigned(cv, ap), false, 10, false, false); return true;
    case 'o': put_integer(s, cv, read_unsigned(cv, ap), false, 8, false, false); return true;
    case 'x': put_integer(s, cv, read_unsigned(cv, ap), false, 16, false, false); return true;
    case 'X': put_integer(s, cv, read_unsigned(cv, ap), false, 16, true, false); return true;
    case 'p': {
        // The copy overrides precision and '#': all leading zeros are shown and no 0X, so 0x1234
        // prints as 0000000000001234. The width still applies.
        struct conversion pointer = *cv;
        pointer.precision = 2 * sizeof(void *);
        pointer.hash = false;
        put_integer(s, &pointer, (unsigned long long)(ULONG_PTR)va_arg(*ap, void *), false, 16,
                    true, false);
        return true;
    }
    case 'c':
    case 'C':
        put_character(s, cv, takes_wide(cv, wide_function, legacy_wide), va_arg(*ap, unsigned));
        return true;
    case 's':
    case 'S':
        if (takes_wide(cv, wide_function, legacy_wide))
            put_text(s, cv, va_arg(*ap, const WCHAR *));
        else
            put_text(s, cv, va_arg(*ap, const char *));
        return true;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A': return put_float(s, cv, ap);
    default:
        /* %n among them: a format must not write to memory. */
        return false;
    }
}

template <typename C>
bool format_all(sink<C> *s, const C *format, va_list *ap, bool wide_function, bool legacy_wide)
{
    const C *p = format;
    struct conversion cv;

    while (*p) {
        if (*p != '%') {
            // A negative char becomes a large unsigned value here, and the cast to C in put
            // restores the same byte.
            put(s, (unsigned)*p++);
            continue;
        }
        p++;
        if (!parse_conversion(&p, &cv, ap) ||
            !put_conversion(s, &cv, ap, wide_function, legacy_wide))
            return false;
    }
    return true;
}

/* Termination and result by the options:
 * - standard snprintf behaviour: always terminated when count > 0, result
 *   the full length;
 * - legacy termination (_vsnprintf): terminated when it fits; a result that
 *   fills count exactly is left unterminated and its length returned; a
 *   longer one is cut at count units, unterminated, with -1;
 * - neither: terminated when it fits; otherwise cut to count - 1 units and
 *   terminated, with -1.
 * A null buffer with count 0 asks for the length. Nothing is ever written
 * at or past count. */
template <typename C>
int common_format(unsigned long long options, C *buffer, size_t count, const C *format,
                  va_list args, bool wide_function)
{
    sink<C> s = {buffer, buffer ? count : 0, 0};
    va_list ap;
    bool ok;

    if (!format || (!buffer && count)) {
        errno = EINVAL;
        return -1;
    }
    // The copy is a true va_list whose address can be handed down; a parameter of an array type
    // would have decayed to a pointer.
    va_copy(ap, args);
    ok = format_all(&s, format, &ap, wide_function,
                    (options & _CRT_INTERNAL_PRINTF_LEGACY_WIDE_SPECIFIERS) != 0);
    va_end(ap);
    if (!ok) {
        // What was written before the failure stays in the buffer, terminated within count.
        if (buffer && count)
            buffer[s.len < count ? s.len : count - 1] = 0;
        errno = EINVAL;
        return -1;
    }
    if (!buffer)
        return s.len > INT_MAX ? -1 : (int)s.len;
    // "hello" with count 3 leaves "he" and returns 5, so the caller can tell the size it needs.
    if (options & _CRT_INTERNAL_PRINTF_STANDARD_SNPRINTF_BEHAVIOR) {
        if (count)
            buffer[s.len < count ? s.len : count - 1] = 0;
        return s.len > INT_MAX ? -1 : (int)s.len;
    }
    // From here on both remaining modes agree as long as the terminator fits too.
    if (s.len < count) {
        buffer[s.len] = 0;
        return s.len > INT_MAX ? -1 : (int)s.len;
    }
    // "hello" with count 5 returns 5 without a terminator; with count 3 the buffer holds "hel" and
    // the result is -1.
    if (options & _CRT_INTERNAL_PRINTF_LEGACY_VSPRINTF_NULL_TERMINATION)
        return s.len == count && s.len <= INT_MAX ? (int)s.len : -1;
    // Here "hello" with count 5 becomes "hell", as the terminator replaces the last unit stored.
    if (count)
        buffer[count - 1] = 0;
    return -1;
}

}  // namespace

// With wide_function false the legacy wide option changes nothing: %s takes char text and %S wide
// text.
int host_format(unsigned long long options, char *buffer, size_t count, const char *format,
                va_list args)
{
    return common_format(options, buffer, count, format, args, false);
}

// count is in UTF-16 units, not bytes, and so is the result.
int host_format_wide(unsigned long long options, char16_t *buffer, size_t count,
                     const char16_t *format, va_list args)
{
    return common_format(options, buffer, count, format, args, true);
}
