#pragma once
// Gives back to the system the memory a burst of work left resident and the program no longer
// uses: heap freed since (glibc keeps it for the next allocation otherwise), and the pages the
// kernel read ahead around the glyphs drawn from the memory-mapped font files (a CJK face is a
// 20 MB file; reading one glyph brings in 64 KB around it). Nothing the program holds changes:
// a font page dropped is read again from the page cache when a glyph needs it, and from then on
// only the pages read come in. Call it when the program has gone quiet; it takes a few
// milliseconds. Any thread; the work is the process's.

namespace residentMemory {

void release();

} // namespace residentMemory
