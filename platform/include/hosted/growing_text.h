/* A text built by appending, bytes or UTF-16 units, in memory that grows as
 * it must: how the platform composes a line or a list of unknown length. */
#ifndef VELK_HOSTED_GROWING_TEXT_H
#define VELK_HOSTED_GROWING_TEXT_H

#include <stdlib.h>
#include <string.h>

/* Zero-initialised it is empty, with no memory yet; after any append the
 * text is NUL-terminated. Once memory runs out failed stays set and later
 * appends do nothing: the builder checks once, at the end, and frees text. */
template <typename C> struct host_growing_text {
    C *text;
    size_t len, cap;
    bool failed;
};

/* Appends n units of s (n may be 0, s then null). */
template <typename C> void host_grow_append(host_growing_text<C> *t, const C *s, size_t n)
{
    if (t->failed)
        return;
    if (t->len + n + 1 > t->cap) {
        size_t cap = t->cap ? t->cap : 64;
        while (cap < t->len + n + 1)
            cap *= 2;
        C *text = (C *)realloc(t->text, cap * sizeof(C));
        if (!text) {
            t->failed = true;
            return;
        }
        t->text = text;
        t->cap = cap;
    }
    if (n)
        memcpy(t->text + t->len, s, n * sizeof(C));
    t->len += n;
    t->text[t->len] = 0;
}

#endif
