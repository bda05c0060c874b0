// The rules a database file keeps that can be seen without reading the rest of it: those of one
// B-tree page, as SQLite's integrity check applies them within a page, and the file's size against
// its header. The file layer checks each page it writes with them; notesdb's check names a file cut
// short with them. Nothing the file layer calls here allocates or throws, so it may call it from
// SQLite; only describe(), for notesdb, makes a string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace nnotes::detail {

// The bytes of a file's header that the rules need: its first 100.
inline constexpr std::size_t fileHeaderSize = 100;

// What a file's header says of its pages; valid is false when the bytes are no SQLite header (the
// magic text, a page size SQLite takes), and then no rule can be applied.
struct FileHeader {
    bool valid = false;
    std::uint32_t pageSize = 0;
    std::uint32_t usableSize = 0;  // the page size less the bytes reserved at each page's end
    std::uint32_t pageCount = 0;   // 0 when the header does not mark its count as valid
    bool autoVacuum = false;       // the file keeps pointer-map pages
};
FileHeader readFileHeader(std::span<const unsigned char> header);

// nullptr when page, the whole image of page number pageNumber, keeps the rules of a B-tree page,
// or is a page of another kind (overflow, freelist, pointer map) or none that the header can tell;
// else what rule it breaks.
const char* pageProblem(std::span<const unsigned char> page, std::uint32_t pageNumber,
                        const FileHeader& header);

// How a file of size bytes with this header falls short of the pages it must hold: not a whole
// number of pages, or fewer than its header counts. A file that does not start with an SQLite
// header is no concern of these rules: SQLite refuses it itself.
struct SizeCheck {
    bool cutShort = false;
    std::int64_t size = 0;
    FileHeader header;
};
SizeCheck checkSize(std::span<const unsigned char> header, std::int64_t size);
// One line that says how the file is cut short, for a check's report.
std::string describe(const SizeCheck& check);

}  // namespace nnotes::detail
