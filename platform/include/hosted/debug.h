/* ntdll's debug services, as the system libraries and GetProcAddress meet
 * them. */
#ifndef VELK_HOSTED_DEBUG_H
#define VELK_HOSTED_DEBUG_H

/* The definition of name in a shared object loaded into the process (for
 * instance with LD_PRELOAD), never the program's own symbol of that name,
 * which is what a caller falls back to: null when no such object defines
 * it. Calls nothing that traces. */
void *host_preloaded_symbol(const char *name);

#endif
