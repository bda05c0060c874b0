// The file layer from inside: the rules of one B-tree page and of a file's size, and the layer that
// applies them to every page SQLite writes and to every file it reads.
#include "storage/file_layer.h"
#include "storage/page_rules.h"
#include "support/files.h"
#include "support/scoped_dir.h"
#include "support/sql_rows.h"

#include "nnotes/admin.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace {

using namespace nnotes::detail;
namespace admin = nnotes::admin;
using Page = std::vector<unsigned char>;

std::uint32_t get2(const Page& page, std::size_t at) {
    return static_cast<std::uint32_t>(page[at]) << 8 | page[at + 1];
}

void put2(Page& page, std::size_t at, std::uint32_t value) {
    page[at] = static_cast<unsigned char>(value >> 8);
    page[at + 1] = static_cast<unsigned char>(value);
}

// A database file's bytes cut into its pages, with its header.
struct File {
    explicit File(const std::string& path) : bytes(readFile(path)) {
        header = readFileHeader(span(0, fileHeaderSize));
    }
    std::size_t pages() const { return bytes.size() / header.pageSize; }
    Page page(std::uint32_t number) const {
        const auto* at = reinterpret_cast<const unsigned char*>(bytes.data()) +
                         (number - 1) * std::size_t{header.pageSize};
        return Page(at, at + header.pageSize);
    }
    std::span<const unsigned char> span(std::size_t from, std::size_t size) const {
        return {reinterpret_cast<const unsigned char*>(bytes.data()) + from, size};
    }

    std::string bytes;
    FileHeader header;
};

class PageRules : public ::testing::Test {
protected:
    // A database with every kind of page: interior and leaf pages of tables and indexes, overflow
    // pages, free blocks and fragments left by deletes, and free pages; and rows and index
    // entries of every size about the largest that a page holds without overflow (names of
    // about 1,000 bytes in the name index, of about 4,000 in the notes table).
    void SetUp() override {
        admin::createDatabase(db);
        admin::populate(db, 600, 600);
        for (std::size_t length = 960; length < 1040; ++length) {
            admin::addAgent(db, {.name = std::string(length, 'i')});
        }
        for (std::size_t length = 4000; length < 4100; ++length) {
            admin::addAgent(db, {.name = std::string(length, 'n')});
        }
        admin::addAgent(db, {.name = "Big"});
        admin::setItem(db, "Big", {"Body", nnTypeText, std::string(70000, 'b')});
        for (int i = 1; i <= 600; i += 3) {
            admin::deleteItem(db, "Agent " + std::to_string(i), "$AssistInfo");
        }
        admin::deleteItem(db, "Big", "Body");
    }

    // The first page of the file of type with at least cells cells and no free block, whose
    // content area leaves room for more.
    static std::uint32_t pageOf(const File& file, unsigned char type, std::uint32_t cells = 3) {
        for (std::uint32_t n = 2; n <= file.pages(); ++n) {
            const Page p = file.page(n);
            if (p[0] == type && get2(p, 3) >= cells && get2(p, 1) == 0 &&
                get2(p, 5) >= (type < 10 ? 12 : 8) + 2 * get2(p, 3) + 32) {
                return n;
            }
        }
        return 0;
    }

    ScopedDir dir;
    const std::string db = dir.file("rules.db");
};

TEST_F(PageRules, EveryPageOfSoundFilesKeepsThem) {
    // The same notes in 512-byte pages, and with the pointer maps of auto-vacuum.
    const std::string small = dir.file("small.db");
    const std::string vacuumed = dir.file("vacuumed.db");
    for (const std::string& copy : {small, vacuumed}) {
        writeFile(copy, readFile(db));
    }
    // Keys of every varint length, the longest (9 bytes) for a negative one.
    ASSERT_EQ(sql_rows::runSql(small, "PRAGMA page_size = 512; VACUUM; CREATE TABLE keys (v); "
                                      "INSERT INTO keys (rowid, v) VALUES (-1, 'a'), (1 << 20, "
                                      "'b'), (1 << 40, 'c'), (1 << 56, 'd'), (1 << 62, 'e');"),
              "");
    ASSERT_EQ(sql_rows::runSql(vacuumed, "PRAGMA auto_vacuum = FULL; VACUUM;"), "");
    for (const std::string& path : {db, small, vacuumed}) {
        SCOPED_TRACE(path);
        const File file(path);
        ASSERT_TRUE(file.header.valid);
        std::set<unsigned char> types;
        for (std::uint32_t n = 1; n <= file.pages(); ++n) {
            const Page page = file.page(n);
            EXPECT_EQ(pageProblem(page, n, file.header), nullptr) << "page " << n;
            types.insert(page[n == 1 ? 100 : 0]);
        }
        for (const unsigned char type : {2, 5, 10, 13}) {
            EXPECT_TRUE(types.count(type)) << "no page of type " << int(type);
        }
    }
    EXPECT_TRUE(File(vacuumed).header.autoVacuum);
}

// Each rule, broken by hand on a sound page of each kind, is named; the page as it was, and one
// changed in a way the rules allow, pass.
TEST_F(PageRules, EachBrokenRuleIsNamed) {
    const File file(db);
    const std::uint32_t leaf = pageOf(file, 13);
    const std::uint32_t indexLeaf = pageOf(file, 10);
    const std::uint32_t interior = pageOf(file, 5, 2);
    ASSERT_NE(leaf * indexLeaf * interior, 0U);
    const std::uint32_t usable = file.header.usableSize;

    // The content area's first 8 bytes made a free block: still a sound page.
    const auto withFreeBlock = [](Page& p) {
        const std::uint32_t block = get2(p, 5) - 8;
        put2(p, 5, block);
        put2(p, block, 0);
        put2(p, block + 2, 8);
        put2(p, 1, block);
    };
    // Two free blocks before the content area, 4 bytes of fragments between them.
    const auto withTwoFreeBlocks = [](Page& p) {
        const std::uint32_t first = get2(p, 5) - 16;
        put2(p, 5, first);
        put2(p, first, first + 8);
        put2(p, first + 2, 4);
        put2(p, first + 8, 0);
        put2(p, first + 10, 8);
        put2(p, 1, first);
        p[7] = static_cast<unsigned char>(p[7] + 4);
    };
    // The first two cell pointers of the array at `array` swapped: the same cells, in the other
    // order.
    const auto swapFirstCells = [](std::uint32_t array) {
        return [array](Page& p) {
            const std::uint32_t first = get2(p, array);
            put2(p, array, get2(p, array + 2));
            put2(p, array + 2, first);
        };
    };
    struct Case {
        const char* what;
        std::uint32_t page;
        std::function<void(Page&)> change;
        const char* problem;  // nullptr: the page passes
    };
    const std::vector<Case> cases = {
        {"a table leaf as it is", leaf, [](Page&) {}, nullptr},
        {"an index leaf as it is", indexLeaf, [](Page&) {}, nullptr},
        {"a table interior as it is", interior, [](Page&) {}, nullptr},
        {"a free block made of the content area's start", leaf, withFreeBlock, nullptr},
        {"two free blocks with fragments between", indexLeaf, withTwoFreeBlocks, nullptr},
        {"a type that is no B-tree page's", leaf, [](Page& p) { p[0] = 0; }, nullptr},
        {"a type that is no B-tree page's, over junk", leaf,
         [](Page& p) {
             std::fill(p.begin() + 1, p.end(), 0xFF);
             p[0] = 1;
         },
         nullptr},
        {"too many cells", leaf, [](Page& p) { put2(p, 3, (4096 - 8) / 6 + 1); },
         "more cells than a page can hold"},
        {"the content area past the end", leaf, [&](Page& p) { put2(p, 5, usable + 1); },
         "the content area starts past the page's end"},
        {"the cell pointers into the content area", leaf,
         [](Page& p) { put2(p, 5, 8 + 2 * get2(p, 3) - 2); },
         "the cell pointer array runs into the content area"},
        {"a right child of 0", interior, [](Page& p) { std::fill_n(p.begin() + 8, 4, 0); },
         "the right child is page 0"},
        {"a cell's child of 0", interior,
         [](Page& p) { std::fill_n(p.begin() + get2(p, 12), 4, 0); }, "a cell's child is page 0"},
        {"a cell before the content area", leaf, [](Page& p) { put2(p, 8, get2(p, 5) - 1); },
         "a cell lies outside the content area"},
        {"a cell at the end", indexLeaf, [&](Page& p) { put2(p, 8, usable); },
         "a cell lies outside the content area"},
        {"a cell running past the end", leaf, [&](Page& p) { put2(p, 8, usable - 1); },
         "a cell runs past the page's end"},
        {"two cells at one place", leaf, [](Page& p) { put2(p, 8, get2(p, 10)); },
         "two cells overlap"},
        {"two rows out of the order of their ids", leaf, swapFirstCells(8),
         "the rows are not in the order of their ids"},
        {"two keys of an interior page out of order", interior, swapFirstCells(12),
         "the rows are not in the order of their ids"},
        {"two index cells swapped: an order the page cannot tell", indexLeaf, swapFirstCells(8),
         nullptr},
        {"two index cells at one place", indexLeaf, [](Page& p) { put2(p, 10, get2(p, 8)); },
         "two cells overlap"},
        {"a free block before the content area", leaf,
         [&](Page& p) {
             withFreeBlock(p);
             put2(p, 1, get2(p, 5) - 4);
         },
         "a free block lies before the content area"},
        {"a free block at the end", leaf,
         [&](Page& p) {
             withFreeBlock(p);
             put2(p, 1, usable - 3);
         },
         "a free block starts past the page's end"},
        {"a free block of 2 bytes", leaf,
         [&](Page& p) {
             withFreeBlock(p);
             put2(p, get2(p, 1) + 2, 2);
         },
         "a free block has a size that does not fit"},
        {"a free block past the end", leaf,
         [&](Page& p) {
             withFreeBlock(p);
             put2(p, get2(p, 1) + 2, usable);
         },
         "a free block has a size that does not fit"},
        {"a free block over a cell", leaf,
         [&](Page& p) {
             withFreeBlock(p);
             put2(p, get2(p, 1) + 2, 12);
         },
         "a free block overlaps a cell"},
        {"free blocks in descending order", indexLeaf,
         [&](Page& p) {
             withTwoFreeBlocks(p);
             const std::uint32_t first = get2(p, 1);
             put2(p, 1, first + 8);
             put2(p, first + 8, first);
             put2(p, first, 0);
         },
         "the free blocks are not in ascending order"},
        {"free blocks closer than 4 bytes", indexLeaf,
         [&](Page& p) {
             withTwoFreeBlocks(p);
             const std::uint32_t first = get2(p, 1);
             put2(p, first + 2, 5);
             p[7] = static_cast<unsigned char>(p[7] - 1);
         },
         "the free blocks are not in ascending order"},
        {"a fragment more", indexLeaf, [](Page& p) { ++p[7]; },
         "the fragment count differs from the bytes that no cell or free block takes"},
        {"a fragment less", interior, [](Page& p) { p[7] = static_cast<unsigned char>(p[7] - 1); },
         "the fragment count differs from the bytes that no cell or free block takes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page = file.page(c.page);
        c.change(page);
        const char* problem = pageProblem(page, c.page, file.header);
        EXPECT_EQ(problem ? std::string(problem) : "", c.problem ? std::string(c.problem) : "");
    }
}

// Page 1 holds the file's header before its B-tree header; the pages of a pointer map, and every
// page but the first of a file of 2^25 pages or more, cannot be told from their type byte.
TEST_F(PageRules, WhereAPageLiesDecidesHowItIsRead) {
    const File file(db);
    Page first = file.page(1);
    EXPECT_EQ(pageProblem(first, 1, file.header), nullptr);
    ++first[100 + 7];
    EXPECT_NE(pageProblem(first, 1, file.header), nullptr);

    Page junk = file.page(pageOf(file, 13));
    put2(junk, 8, get2(junk, 10));
    FileHeader vacuumed = file.header;
    vacuumed.autoVacuum = true;
    const std::uint32_t perMap = vacuumed.usableSize / 5 + 1;
    for (const std::uint32_t map : {2U, 2 + perMap, 2 + 7 * perMap}) {
        EXPECT_EQ(pageProblem(junk, map, vacuumed), nullptr) << map;
        EXPECT_NE(pageProblem(junk, map + 1, vacuumed), nullptr) << map + 1;
        EXPECT_NE(pageProblem(junk, map, file.header), nullptr) << map;
    }
    FileHeader huge = file.header;
    huge.pageCount = 1U << 25;
    EXPECT_EQ(pageProblem(junk, 3, huge), nullptr);
    EXPECT_NE(pageProblem(junk, 3, file.header), nullptr);
    EXPECT_EQ(pageProblem(junk, 1U << 25, file.header), nullptr);
    // A page of another size than the header's, or a header that is no SQLite header.
    EXPECT_EQ(pageProblem(Page(junk.begin(), junk.begin() + 2048), 3, file.header), nullptr);
    EXPECT_EQ(pageProblem(junk, 3, FileHeader{}), nullptr);
}

TEST(FileSize, AFileCutShortIsToldByItsHeader) {
    Page header(fileHeaderSize, 0);
    const char magic[] = "SQLite format 3";
    std::copy(std::begin(magic), std::end(magic), header.begin());
    put2(header, 16, 4096);
    const auto count = [&](std::uint32_t pages, bool valid) {
        put2(header, 28, pages >> 16);
        put2(header, 30, pages & 0xFFFF);
        header[95] = valid ? header[27] : static_cast<unsigned char>(header[27] + 1);
    };
    struct Case {
        const char* what;
        std::uint32_t counted;
        bool countValid;
        std::int64_t size;
        const char* described;  // nullptr: not cut short
    };
    const std::vector<Case> cases = {
        {"whole", 12, true, 12 * 4096, nullptr},
        {"longer than counted", 12, true, 13 * 4096, nullptr},
        {"cut inside the last page", 12, true, 12 * 4096 - 2902,
         "the file holds 46250 bytes, not a whole number of 4096-byte pages"},
        {"a byte short", 12, true, 12 * 4096 - 1,
         "the file holds 49151 bytes, not a whole number of 4096-byte pages"},
        {"a page short", 12, true, 11 * 4096,
         "the file holds 11 pages of 4096 bytes where its header counts 12"},
        {"a page short of a count not marked valid", 12, false, 11 * 4096, nullptr},
        {"cut inside the header", 12, true, 99, "the file ends inside its header, at 99 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        count(c.counted, c.countValid);
        const std::size_t got = std::min<std::size_t>(header.size(), c.size);
        const SizeCheck check = checkSize({header.data(), got}, c.size);
        EXPECT_EQ(check.cutShort, c.described != nullptr);
        if (c.described != nullptr) {
            EXPECT_EQ(describe(check), c.described);
        }
    }
    // A file that SQLite would not take for its own is not for these rules to judge.
    header[0] = 'X';
    EXPECT_FALSE(checkSize(header, 11 * 4096 + 1).cutShort);
    EXPECT_FALSE(checkSize({header.data(), 10}, 10).cutShort);
}

// The layer under a connection of its own: a page write that breaks the rules, or overwrites a
// page that does, fails as damage and leaves the file as it was; a write that changes nothing
// passes whatever it holds.
class FileLayer : public PageRules {
protected:
    void SetUp() override {
        PageRules::SetUp();
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READWRITE, fileLayerName()),
                  SQLITE_OK);
        conn.reset(raw);
        ASSERT_EQ(sqlite3_file_control(raw, "main", SQLITE_FCNTL_FILE_POINTER, &file), SQLITE_OK);
    }

    int write(std::uint32_t number, const Page& page) {
        return file->pMethods->xWrite(file, page.data(), static_cast<int>(page.size()),
                                      (number - 1) * static_cast<sqlite3_int64>(page.size()));
    }

    std::unique_ptr<sqlite3, int (*)(sqlite3*)> conn{nullptr, sqlite3_close};
    sqlite3_file* file = nullptr;
};

TEST_F(FileLayer, RefusesAPageThatBreaksTheRulesAndAWriteOverOne) {
    const File before(db);
    const std::uint32_t n = pageOf(before, 13);
    Page broken = before.page(n);
    put2(broken, 8, get2(broken, 10));
    const long long checked = fileCounts().pagesChecked;
    EXPECT_EQ(write(n, broken), SQLITE_CORRUPT);
    EXPECT_EQ(readFile(db), before.bytes);
    EXPECT_EQ(fileCounts().pagesChecked, checked + 1);

    Page sound = before.page(n);
    ++sound[before.header.usableSize - 1];  // a byte of a row's value: the structure holds
    EXPECT_EQ(write(n, sound), SQLITE_OK);
    EXPECT_EQ(File(db).page(n), sound);

    // The file damaged behind the layer's back: a sound page may not replace the broken one,
    // but the broken one may be written again as it is, as a rollback writes it back.
    std::string damaged = readFile(db);
    std::copy(broken.begin(), broken.end(), damaged.begin() + (n - 1) * broken.size());
    writeFile(db, damaged);
    EXPECT_EQ(write(n, sound), SQLITE_CORRUPT);
    EXPECT_EQ(write(n, broken), SQLITE_OK);
    EXPECT_EQ(readFile(db), damaged);
    // Nor is a write checked that is no whole page.
    EXPECT_EQ(file->pMethods->xWrite(file, broken.data(), 100, 4096), SQLITE_OK);
}

TEST_F(FileLayer, RefusesToReadAFileCutShort) {
    conn.reset();
    const std::string bytes = readFile(db);
    for (const std::size_t cut : {bytes.size() - 1, bytes.size() - 4096, std::size_t{4000}}) {
        SCOPED_TRACE(cut);
        writeFile(db, bytes.substr(0, cut));
        // SQLite's own file system reads what is missing of the last page as zeros.
        for (const char* vfs : {fileLayerName(), static_cast<const char*>(nullptr)}) {
            if (vfs == nullptr && cut != bytes.size() - 1) {
                continue;
            }
            sqlite3* raw = nullptr;
            ASSERT_EQ(sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READWRITE, vfs), SQLITE_OK);
            const std::unique_ptr<sqlite3, int (*)(sqlite3*)> opened(raw, sqlite3_close);
            const int rc =
                sqlite3_exec(raw, "SELECT count(*) FROM notes", nullptr, nullptr, nullptr);
            EXPECT_EQ(rc, vfs != nullptr ? SQLITE_CORRUPT : SQLITE_OK) << sqlite3_errmsg(raw);
        }
        EXPECT_EQ(readFile(db), bytes.substr(0, cut));
    }
}

}  // namespace
