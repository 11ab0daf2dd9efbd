/* ucrtbase on the hosted platform: string duplication and the UTF-16
 * string routines (the host's wide ones work on its 32-bit wchar_t). */

#include <windows.h>

#include <stdlib.h>
#include <string.h>

extern "C" char *__cdecl _strdup(const char *str)
{
    size_t size;
    char *copy;

    if (!str)
        return nullptr;
    size = strlen(str) + 1;
    if ((copy = (char *)malloc(size)))
        memcpy(copy, str, size);
    return copy;
}

extern "C" char16_t *__cdecl _wcsdup(const char16_t *str)
{
    size_t size;
    char16_t *copy;

    if (!str)
        return nullptr;
    size = (wcslen(str) + 1) * sizeof(char16_t);
    if ((copy = (char16_t *)malloc(size)))
        memcpy(copy, str, size);
    return copy;
}

size_t wcslen(const char16_t *str)
{
    const char16_t *p = str;

    while (*p)
        p++;
    return (size_t)(p - str);
}

char16_t *wcschr(const char16_t *str, char16_t c)
{
    for (;; str++) {
        if (*str == c)
            return (char16_t *)str;
        if (!*str)
            return nullptr;
    }
}

char16_t *wcsrchr(const char16_t *str, char16_t c)
{
    const char16_t *found = nullptr;

    for (;; str++) {
        if (*str == c)
            found = str;
        if (!*str)
            return (char16_t *)found;
    }
}

int wcscmp(const char16_t *a, const char16_t *b)
{
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return *a < *b ? -1 : *a > *b;
}

int wcsncmp(const char16_t *a, const char16_t *b, size_t n)
{
    for (; n; n--, a++, b++) {
        if (*a != *b)
            return *a < *b ? -1 : 1;
        if (!*a)
            return 0;
    }
    return 0;
}

char16_t *wcscpy(char16_t *dst, const char16_t *src)
{
    char16_t *d = dst;

    while ((*d++ = *src++))
        ;
    return dst;
}

char16_t *wcscat(char16_t *dst, const char16_t *src)
{
    wcscpy(dst + wcslen(dst), src);
    return dst;
}

/* As strncpy: at most n units, the rest of them zero; not terminated when
 * src has n units or more. */
char16_t *wcsncpy(char16_t *dst, const char16_t *src, size_t n)
{
    size_t i = 0;

    for (; i < n && src[i]; i++)
        dst[i] = src[i];
    for (; i < n; i++)
        dst[i] = 0;
    return dst;
}
