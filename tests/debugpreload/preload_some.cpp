// A platform's own debug services, as a test gives them to the process with
// LD_PRELOAD: channel flags and string copies only, so that the header and
// output must come from the program's fallbacks.
#include <stdio.h>
#include <string.h>

struct __velk_debug_channel {
    unsigned char flags;
    char name[15];
};

// trace, warn, err and fixme for "lanvo"; nothing for anything else, so the
// timestamp and pid fields stay off.
extern "C" unsigned char __velk_dbg_get_channel_flags(struct __velk_debug_channel *channel)
{
    return strcmp(channel->name, "lanvo") ? 0 : 0x0f;
}

// Marks its copies, so that a test sees which service made them.
extern "C" const char *__velk_dbg_strdup(const char *str)
{
    static char ring[8][400];
    static unsigned next;
    char *copy = ring[__atomic_fetch_add(&next, 1, __ATOMIC_SEQ_CST) % 8];
    snprintf(copy, sizeof(ring[0]), "<preload %s>", str);
    return copy;
}
