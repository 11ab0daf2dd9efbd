/* Wide literals. WCHAR is wchar_t on Windows and char16_t on the hosted
 * platform, so a wide literal is L"..." there and u"..." here; this macro is
 * the only place where shared code sees the difference. */
#ifndef VELK_WIDE_H
#define VELK_WIDE_H

#if defined(_WIN32)
#define W(s) L##s
#else
#define W(s) u##s
#endif

#endif
