/* Debug channels and log statements.
 *
 * A module names its channels with VELK_DEFAULT_DEBUG_CHANNEL or
 * VELK_DECLARE_DEBUG_CHANNEL and writes lines with ERR, WARN, FIXME and TRACE
 * (or ERR_(ch), ... for a channel other than the default). Which classes are
 * on for which channel is read from VELKDEBUG by the channel-flags service.
 *
 * A log statement first tests the class bit of the channel record's flags
 * byte. While the record still carries the not-fetched bit, the statement
 * asks the channel-flags service before anything else (which may settle the
 * record), so that no argument of a statement whose class is off is ever
 * evaluated. Only then are its arguments evaluated and the line handed to
 * the services, whose header service makes the final decision. A cached
 * record with the class off therefore costs one byte test. */
#ifndef VELK_DEBUG_H
#define VELK_DEBUG_H

#include <windows.h>
#include <stdio.h>
#include <stdarg.h>
#include <stddef.h>

enum __velk_debug_class : unsigned int {
    __VELK_DBCL_FIXME = 0,
    __VELK_DBCL_ERR = 1,
    __VELK_DBCL_WARN = 2,
    __VELK_DBCL_TRACE = 3,

    /* Not a class of messages: set in a record whose flags have not been
     * fetched from the channel-flags service yet. */
    __VELK_DBCL_INIT = 7
};

/* Bit n of flags: class n is on. Bit 7: not fetched yet. Every record starts
 * as 0xff so that the first log statement of any class reaches the service.
 * The same record type is an entry of the runtime's option table. */
struct __velk_debug_channel {
    unsigned char flags;
    char name[15];
};

/* The hosted platform's system libraries are what the runtime binds its
 * services to: their own statements reach ntdll's services, under names of
 * their own, and never the runtime, so that nothing traces on the way to a
 * trace. */
#ifdef VELK_SYSTEM_LIBRARY
#define __velk_dbg_get_channel_flags __velk_sys_dbg_get_channel_flags
#define __velk_dbg_header __velk_sys_dbg_header
#define __velk_dbg_output __velk_sys_dbg_output
#define __velk_dbg_strdup __velk_sys_dbg_strdup
#endif

extern "C" {

unsigned char __cdecl __velk_dbg_get_channel_flags(struct __velk_debug_channel *channel);
/* -1: class off, nothing written; 0: header left out because the calling
 * thread continues its own unfinished line; otherwise the bytes written. */
int __cdecl __velk_dbg_header(enum __velk_debug_class cls, struct __velk_debug_channel *channel,
                              const char *function);
int __cdecl __velk_dbg_output(const char *str);
/* A copy that stays valid for a while (at least the log call that takes it);
 * never freed by the caller. Null when no copy could be made. */
const char *__cdecl __velk_dbg_strdup(const char *str);
}

#define __VELK_DBG_BIT(cls) (1u << (unsigned)(cls))

/* Both steps of the enabled check. */
#define __VELK_IS_DEBUG_ON(cls, ch)                                                                \
    (((ch)->flags & __VELK_DBG_BIT(cls)) &&                                                        \
     (__velk_dbg_get_channel_flags(ch) & __VELK_DBG_BIT(cls)))

/* The gate of a log statement: the record's bit, and while the record has
 * not been fetched, the service's answer as well. */
#define __VELK_DBG_PASSES(cls, ch)                                                                 \
    (((ch)->flags & __VELK_DBG_BIT(cls)) &&                                                        \
     (!((ch)->flags & __VELK_DBG_BIT(__VELK_DBCL_INIT)) ||                                         \
      (__velk_dbg_get_channel_flags(ch) & __VELK_DBG_BIT(cls))))

/* Opens the statement; the parenthesised (format, args...) that follows the
 * macro at the call site is taken by __VELK_DBG_LOG, which closes it. */
#define __VELK_DPRINTF(cls, ch)                                                                    \
    do {                                                                                           \
        if (__VELK_DBG_PASSES(cls, ch)) {                                                          \
            struct __velk_debug_channel *const __velk_dbch = (ch);                                 \
            const enum __velk_debug_class __velk_dbcl = (cls);                                     \
        __VELK_DBG_LOG

#define __VELK_DBG_LOG(...)                                                                        \
    velk_dbg_log(__velk_dbcl, __velk_dbch, __func__, __VA_ARGS__);                                 \
    }                                                                                              \
    }                                                                                              \
    while (0)

#define VELK_DECLARE_DEBUG_CHANNEL(ch)                                                             \
    static struct __velk_debug_channel __velk_dbch_##ch = {0xff, #ch}

#define VELK_DEFAULT_DEBUG_CHANNEL(ch)                                                             \
    static struct __velk_debug_channel __velk_dbch_##ch = {0xff, #ch};                             \
    static struct __velk_debug_channel *const __velk_dbch___default = &__velk_dbch_##ch

#define FIXME_(ch) __VELK_DPRINTF(__VELK_DBCL_FIXME, &__velk_dbch_##ch)
#define ERR_(ch) __VELK_DPRINTF(__VELK_DBCL_ERR, &__velk_dbch_##ch)
#define WARN_(ch) __VELK_DPRINTF(__VELK_DBCL_WARN, &__velk_dbch_##ch)
#define TRACE_(ch) __VELK_DPRINTF(__VELK_DBCL_TRACE, &__velk_dbch_##ch)

#define FIXME __VELK_DPRINTF(__VELK_DBCL_FIXME, __velk_dbch___default)
#define ERR __VELK_DPRINTF(__VELK_DBCL_ERR, __velk_dbch___default)
#define WARN __VELK_DPRINTF(__VELK_DBCL_WARN, __velk_dbch___default)
#define TRACE __VELK_DPRINTF(__VELK_DBCL_TRACE, __velk_dbch___default)

#define FIXME_ON(ch) __VELK_IS_DEBUG_ON(__VELK_DBCL_FIXME, &__velk_dbch_##ch)
#define ERR_ON(ch) __VELK_IS_DEBUG_ON(__VELK_DBCL_ERR, &__velk_dbch_##ch)
#define WARN_ON(ch) __VELK_IS_DEBUG_ON(__VELK_DBCL_WARN, &__velk_dbch_##ch)
#define TRACE_ON(ch) __VELK_IS_DEBUG_ON(__VELK_DBCL_TRACE, &__velk_dbch_##ch)

/* Options of the process runtime's formatter: standard snprintf behaviour
 * (2: always terminated) and legacy wide specifiers (4: %s is 8-bit text). */
#define __VELK_DBG_FORMAT_OPTIONS 6ull

static inline int velk_dbg_format(char *buffer, size_t size, const char *format, va_list args)
{
    int len = __stdio_common_vsprintf(__VELK_DBG_FORMAT_OPTIONS, buffer, size, format, NULL, args);
    if (len < 0)
        buffer[0] = 0;
    buffer[size - 1] = 0;
    return len;
}

static inline int velk_dbg_vprintf(const char *format, va_list args)
{
    char buffer[1024];

    velk_dbg_format(buffer, sizeof(buffer), format, args);
    return __velk_dbg_output(buffer);
}

static inline int velk_dbg_vlog(enum __velk_debug_class cls, struct __velk_debug_channel *channel,
                                const char *function, const char *format, va_list args)
{
    int ret;

    /* A leading byte 1 asks for a header of id fields only. */
    if (*format == '\1') {
        format++;
        function = NULL;
    }
    if ((ret = __velk_dbg_header(cls, channel, function)) == -1)
        return -1;
    return ret + velk_dbg_vprintf(format, args);
}

static inline int __attribute__((format(printf, 4, 5)))
velk_dbg_log(enum __velk_debug_class cls, struct __velk_debug_channel *channel,
             const char *function, const char *format, ...)
{
    va_list args;
    int ret;

    va_start(args, format);
    ret = velk_dbg_vlog(cls, channel, function, format, args);
    va_end(args);
    return ret;
}

static inline const char *velk_dbg_vsprintf(const char *format, va_list args)
{
    char buffer[200];

    velk_dbg_format(buffer, sizeof(buffer), format, args);
    return __velk_dbg_strdup(buffer);
}

static inline const char *__attribute__((format(printf, 1, 2)))
velk_dbg_sprintf(const char *format, ...)
{
    const char *ret;
    va_list args;

    va_start(args, format);
    ret = velk_dbg_vsprintf(format, args);
    va_end(args);
    return ret;
}

/* Appends the printable form of one character to dst, at most 5 bytes:
 * a C escape for the usual control characters, a backslash and 'digits' hex
 * digits for any other one outside 32..126. */
static inline char *velk_dbg_render_char(char *dst, unsigned int c, int digits)
{
    static const char hex[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                 '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

    switch (c) {
    case '\n':
        *dst++ = '\\';
        *dst++ = 'n';
        break;
    case '\r':
        *dst++ = '\\';
        *dst++ = 'r';
        break;
    case '\t':
        *dst++ = '\\';
        *dst++ = 't';
        break;
    case '"':
        *dst++ = '\\';
        *dst++ = '"';
        break;
    case '\\':
        *dst++ = '\\';
        *dst++ = '\\';
        break;
    default:
        if (c < 32 || c >= 127) {
            *dst++ = '\\';
            if (digits == 2)
                *dst++ = 'x';
            for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
                *dst++ = hex[(c >> shift) & 0xf];
        } else
            *dst++ = (char)c;
        break;
    }
    return dst;
}

/* The rendering of the first n characters of an 8-bit (width 1) or 16-bit
 * (width 2) string: quoted, escaped, cut with "..." when the 300-byte buffer
 * runs out of room. The room rule stops before a character once more than
 * 290 bytes are in use, which leaves space for one escape of 5 bytes, the
 * closing quotation mark, the dots and the zero. */
static inline const char *velk_dbg_render(const void *str, int n, int width)
{
    char buffer[300], *dst = buffer;
    int taken = 0;

    if (width == 2)
        *dst++ = 'L';
    *dst++ = '"';
    while (taken < n && (taken == 0 || dst - buffer <= 290)) {
        unsigned int c = width == 2 ? (unsigned int)((const WCHAR *)str)[taken]
                                    : (unsigned int)((const unsigned char *)str)[taken];
        dst = velk_dbg_render_char(dst, c, width == 2 ? 4 : 2);
        taken++;
    }
    *dst++ = '"';
    /* One untaken character would have fitted in the room the dots take. */
    if (n - taken >= 2) {
        *dst++ = '.';
        *dst++ = '.';
        *dst++ = '.';
    }
    *dst = 0;
    return __velk_dbg_strdup(buffer);
}

/* Characters before the terminator, at most limit (negative: no limit). */
static inline int velk_dbg_strnlen_w(const WCHAR *str, int limit)
{
    int len = 0;
    while ((limit < 0 || len < limit) && str[len])
        len++;
    return len;
}

static inline int velk_dbg_strnlen_a(const char *str, int limit)
{
    int len = 0;
    while ((limit < 0 || len < limit) && str[len])
        len++;
    return len;
}

/* n is the count of characters to render, -1 for all up to the terminator.
 * Any other count also stops at an embedded zero: the probe below only
 * vouches for the memory up to the terminator. */
static inline const char *velk_dbgstr_wn(const WCHAR *str, int n)
{
    if (!str)
        return "(null)";
    /* An integer such as a resource id passed where a string is expected. */
    if ((ULONG_PTR)str >> 16 == 0)
        return velk_dbg_sprintf("#%04x", (unsigned int)(WORD)(ULONG_PTR)str);
    if (IsBadStringPtrW(str, n < 0 ? (UINT_PTR)-1 : (UINT_PTR)n))
        return "(invalid)";
    return velk_dbg_render(str, velk_dbg_strnlen_w(str, n), 2);
}

static inline const char *velk_dbgstr_w(const WCHAR *str)
{
    return velk_dbgstr_wn(str, -1);
}

static inline const char *debugstr_w(const WCHAR *str)
{
    return velk_dbgstr_w(str);
}

/* 8-bit (host) text, rendered like a wide string but without the L, byte by
 * byte; a byte outside 32..126 without a C escape becomes \x and two hex
 * digits (\xc3\xa9 for a UTF-8 e-acute). */
static inline const char *velk_dbgstr_an(const char *str, int n)
{
    if (!str)
        return "(null)";
    if ((ULONG_PTR)str >> 16 == 0)
        return velk_dbg_sprintf("#%04x", (unsigned int)(WORD)(ULONG_PTR)str);
    if (IsBadStringPtrA(str, n < 0 ? (UINT_PTR)-1 : (UINT_PTR)n))
        return "(invalid)";
    return velk_dbg_render(str, velk_dbg_strnlen_a(str, n), 1);
}

static inline const char *debugstr_a(const char *str)
{
    return velk_dbgstr_an(str, -1);
}

#endif
