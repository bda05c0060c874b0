// The rules of one B-tree page and of a file's size, read from SQLite's file format.
#include "storage/page_rules.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace nnotes::detail {
namespace {

constexpr unsigned char magic[] = "SQLite format 3";  // with its NUL, the header's first 16 bytes

// Overflow and freelist pages begin with a page number, whose first byte is 0 or 1 below this
// many pages: a B-tree page's type byte (2, 5, 10, 13) tells it apart only there.
constexpr std::uint32_t pagesTypeByteTells = 1U << 25;

// SQLite never uses the page that holds the byte at this offset of the file.
constexpr std::uint32_t pendingByte = 0x40000000;

std::uint32_t get2(std::span<const unsigned char> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) << 8 | bytes[at + 1];
}

std::uint32_t get4(std::span<const unsigned char> bytes, std::size_t at) {
    return get2(bytes, at) << 16 | get2(bytes, at + 2);
}

// The pages that an auto-vacuum file keeps its pointer map in: page 2 and every page after each
// map's entries.
bool isPointerMap(std::uint32_t pageNumber, const FileHeader& header) {
    if (pageNumber < 2) {
        return false;
    }
    const std::uint32_t perMap = header.usableSize / 5 + 1;
    std::uint32_t map = (pageNumber - 2) / perMap * perMap + 2;
    if (map == pendingByte / header.pageSize + 1) {
        ++map;
    }
    return map == pageNumber;
}

// A varint at page[at..end): its value, and the bytes it takes (0 when it runs past end).
struct Varint {
    std::uint64_t value = 0;
    std::uint32_t length = 0;
};

Varint readVarint(std::span<const unsigned char> page, std::uint32_t at, std::uint32_t end) {
    if (at < end && page[at] < 0x80) {  // most are one byte
        return {page[at], 1};
    }
    Varint v;
    for (std::uint32_t i = 0; i < 9; ++i) {
        if (at + i >= end) {
            return {};
        }
        const unsigned char byte = page[at + i];
        if (i == 8) {
            v.value = v.value << 8 | byte;
            v.length = 9;
            return v;
        }
        v.value = v.value << 7 | (byte & 0x7F);
        if ((byte & 0x80) == 0) {
            v.length = i + 1;
            return v;
        }
    }
    return v;
}

// What a B-tree page's type byte makes of its cells.
struct PageKind {
    bool leaf = false;
    bool intKey = false;  // a table's page: rows by integer key
};

// A cell as its page holds it: its size (0 when it runs past the usable end), and for a table's
// page its key, the row's id.
struct Cell {
    std::uint32_t size = 0;
    std::int64_t key = 0;
};

// The cell at pc, its size by the rules that decide how much of a payload a cell holds before it
// spills into overflow pages.
Cell cellAt(std::span<const unsigned char> page, std::uint32_t pc, PageKind kind,
            std::uint32_t usable) {
    std::uint32_t at = pc + (kind.leaf ? 0 : 4);  // an interior cell starts with its child
    if (kind.intKey && !kind.leaf) {
        const Varint key = readVarint(page, at, usable);
        return key.length == 0 ? Cell{}
                               : Cell{at + key.length - pc, static_cast<std::int64_t>(key.value)};
    }
    const Varint payload = readVarint(page, at, usable);
    if (payload.length == 0) {
        return {};
    }
    at += payload.length;
    std::int64_t rowid = 0;
    if (kind.intKey) {
        const Varint key = readVarint(page, at, usable);
        if (key.length == 0) {
            return {};
        }
        at += key.length;
        rowid = static_cast<std::int64_t>(key.value);
    }
    const std::uint64_t minLocal = (usable - 12) * 32 / 255 - 23;
    const std::uint64_t maxLocal = kind.intKey ? usable - 35 : (usable - 12) * 64 / 255 - 23;
    std::uint64_t size = at - pc;
    if (payload.value <= maxLocal) {
        size += payload.value;
    } else {
        const std::uint64_t surplus = minLocal + (payload.value - minLocal) % (usable - 4);
        size += (surplus <= maxLocal ? surplus : minLocal) +
                4;  // and the number of the first overflow page
    }
    size = std::max<std::uint64_t>(size, 4);
    return size <= usable - pc ? Cell{static_cast<std::uint32_t>(size), rowid} : Cell{};
}

// The bytes of a page's content area that its cells and free blocks take, each byte once.
class ByteMap {
public:
    // Room for the bytes before usable, all free.
    explicit ByteMap(std::uint32_t usable) { std::fill_n(words_.begin(), (usable + 63) / 64, 0); }

    // False when a byte of [from, from + size) is taken already. A word of the map at a time.
    bool take(std::uint32_t from, std::uint32_t size) {
        const std::uint32_t to = from + size;
        for (std::uint32_t at = from; at < to;) {
            const std::uint32_t bit = at % 64;
            const std::uint32_t bits = std::min<std::uint32_t>(64 - bit, to - at);
            const std::uint64_t mask =
                (bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1) << bit;
            std::uint64_t& word = words_[at / 64];
            if ((word & mask) != 0) {
                return false;
            }
            word |= mask;
            at += bits;
        }
        taken_ += size;
        return true;
    }
    std::uint32_t taken() const { return taken_; }

private:
    std::array<std::uint64_t, 65536 / 64> words_;  // only those before the usable end are used
    std::uint32_t taken_ = 0;
};

}  // namespace

FileHeader readFileHeader(std::span<const unsigned char> header) {
    FileHeader h;
    if (header.size() < fileHeaderSize || std::memcmp(header.data(), magic, sizeof magic) != 0) {
        return h;
    }
    const std::uint32_t size = get2(header, 16) == 1 ? 65536 : get2(header, 16);
    const std::uint32_t reserved = header[20];
    if (size < 512 || size > 65536 || (size & (size - 1)) != 0 || size - reserved < 480) {
        return h;
    }
    h.valid = true;
    h.pageSize = size;
    h.usableSize = size - reserved;
    // The count is valid when the header's change counter matches the one stored beside it.
    const bool countValid = get4(header, 24) == get4(header, 92);
    h.pageCount = countValid ? get4(header, 28) : 0;
    h.autoVacuum = get4(header, 52) != 0;
    return h;
}

const char* pageProblem(std::span<const unsigned char> page, std::uint32_t pageNumber,
                        const FileHeader& header) {
    const bool told = pageNumber == 1 ||
                      (pageNumber < pagesTypeByteTells && header.pageCount < pagesTypeByteTells &&
                       !(header.autoVacuum && isPointerMap(pageNumber, header)));
    if (!header.valid || page.size() != header.pageSize || pageNumber == 0 || !told) {
        return nullptr;
    }
    const std::uint32_t hdr = pageNumber == 1 ? 100 : 0;
    const unsigned char type = page[hdr];
    if (type != 2 && type != 5 && type != 10 && type != 13) {
        return nullptr;
    }
    const PageKind kind{type >= 10, (type & 1) != 0};
    const std::uint32_t usable = header.usableSize;
    const std::uint32_t headerSize = kind.leaf ? 8 : 12;
    const std::uint32_t cells = get2(page, hdr + 3);
    const std::uint32_t content = get2(page, hdr + 5) == 0 ? 65536 : get2(page, hdr + 5);
    if (cells > (header.pageSize - 8) / 6) {
        return "more cells than a page can hold";
    }
    if (content > usable) {
        return "the content area starts past the page's end";
    }
    const std::uint32_t cellArray = hdr + headerSize;
    if (cellArray + 2 * cells > content) {
        return "the cell pointer array runs into the content area";
    }
    if (!kind.leaf && get4(page, hdr + 8) == 0) {
        return "the right child is page 0";
    }
    ByteMap taken(usable);
    std::int64_t lastKey = 0;
    for (std::uint32_t i = 0; i < cells; ++i) {
        const std::uint32_t pc = get2(page, cellArray + 2 * i);
        if (pc < content || pc >= usable) {
            return "a cell lies outside the content area";
        }
        const Cell cell = cellAt(page, pc, kind, usable);
        const std::uint32_t size = cell.size;
        if (size == 0) {
            return "a cell runs past the page's end";
        }
        if (!kind.leaf && get4(page, pc) == 0) {
            return "a cell's child is page 0";
        }
        if (!taken.take(pc, size)) {
            return "two cells overlap";
        }
        // A table's rows are kept in the order of their ids; an index's order depends on
        // collations that the page does not tell.
        if (kind.intKey && i > 0 && cell.key <= lastKey) {
            return "the rows are not in the order of their ids";
        }
        lastKey = cell.key;
    }
    std::uint32_t block = get2(page, hdr + 1);
    if (block != 0 && block < content) {
        return "a free block lies before the content area";
    }
    while (block != 0) {
        if (block > usable - 4) {
            return "a free block starts past the page's end";
        }
        const std::uint32_t next = get2(page, block);
        const std::uint32_t size = get2(page, block + 2);
        if (size < 4 || block + size > usable) {
            return "a free block has a size that does not fit";
        }
        if (!taken.take(block, size)) {
            return "a free block overlaps a cell";
        }
        // Blocks closer than 4 bytes would have been one block.
        if (next != 0 && next < block + size + 4) {
            return "the free blocks are not in ascending order";
        }
        block = next;
    }
    // What neither a cell nor a free block takes of the content area is fragments.
    if (usable - content - taken.taken() != page[hdr + 7]) {
        return "the fragment count differs from the bytes that no cell or free block takes";
    }
    return nullptr;
}

SizeCheck checkSize(std::span<const unsigned char> header, std::int64_t size) {
    SizeCheck check{false, size, readFileHeader(header)};
    const std::size_t magicSize = sizeof magic;
    if (header.size() < magicSize || std::memcmp(header.data(), magic, magicSize) != 0) {
        return check;
    }
    if (size < static_cast<std::int64_t>(fileHeaderSize)) {
        check.cutShort = true;
        return check;
    }
    const FileHeader& h = check.header;
    check.cutShort = h.valid && (size % h.pageSize != 0 ||
                                 size < static_cast<std::int64_t>(h.pageCount) * h.pageSize);
    return check;
}

std::string describe(const SizeCheck& check) {
    const std::string size = std::to_string(check.size);
    const FileHeader& h = check.header;
    if (!h.valid) {
        return "the file ends inside its header, at " + size + " bytes";
    }
    if (check.size % h.pageSize != 0) {
        return "the file holds " + size + " bytes, not a whole number of " +
               std::to_string(h.pageSize) + "-byte pages";
    }
    return "the file holds " + std::to_string(check.size / h.pageSize) + " pages of " +
           std::to_string(h.pageSize) + " bytes where its header counts " +
           std::to_string(h.pageCount);
}

}  // namespace nnotes::detail
