#pragma once

// The PC's code page 437: the Unicode character shown for each byte.
// The banner's frame uses 0xC9, 0xBB, 0xC8, 0xBC (double-line corners),
// 0xCD (double horizontal) and 0xBA (double vertical).
extern const char32_t kCodePage437[256];
