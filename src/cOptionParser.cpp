// cOptionParser: growable tables of long names, option chars and usage lines, the value store
// that a scan fills, and the fatal memory reports.
#include "cOptionParser.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace {

// An option takes a value from the command line; a flag only ever stores flagSet. The value 0
// fills unused table entries and is neither kind.
constexpr int kindOption = 1;
constexpr int kindFlag = 4;
constexpr char noChar = '0';
constexpr int noIndex = -1;
const char* const flagSet = "true";

// Writes text to stdout, flushing after every newline in it.
void emit(const char* text) {
    while (const char* newline = std::strchr(text, '\n')) {
        std::fwrite(text, 1, static_cast<std::size_t>(newline - text) + 1, stdout);
        std::fflush(stdout);
        text = newline + 1;
    }
    std::fputs(text, stdout);
}

// Out of memory is fatal for the parser: it reports and ends the process, never its caller.
[[noreturn]] void reportNoMemory() {
    emit("\n");
    emit("OPTIONS ERROR : Failed allocating memory\n");
    emit("Exiting.\n");
    std::exit(0);
}

// The lead has to end with an opening quote, because the closing one is printed after the subject.
[[noreturn]] void reportNoExtraMemory(const char* lead, const char* subject) {
    emit("\n");
    emit("OPTIONS ERROR : Failed allocating extra memory \n");
    emit(lead);
    emit(subject);
    emit("\"\n");
    emit("Exiting.\n");
    emit("\n");
    std::exit(0);
}

// A copy of count entries of from, padded with empty up to capacity; null when memory runs out.
template <typename T>
std::unique_ptr<T[]> resized(const std::type_identity_t<T>* from, int count, int capacity,
                             T empty) {
    // The nothrow form answers null instead of raising, which lets callers print their own report
    // and exit.
    std::unique_ptr<T[]> to(new (std::nothrow) T[static_cast<std::size_t>(capacity)]);
    if (to) {
        for (int i = 0; i < capacity; ++i) {
            to[i] = i < count ? from[i] : empty;
        }
    }
    return to;
}

// Doubles three parallel arrays together: all of them, or none and false.
template <typename A, typename B, typename C>
bool doubled(std::unique_ptr<A[]>& a, A emptyA, std::unique_ptr<B[]>& b, B emptyB,
             std::unique_ptr<C[]>& c, C emptyC, int& capacity) {
    // Tested before multiplying, since capacity * 2 would overflow an int. The capacity must also
    // start above 0, or doubling would make no room.
    if (capacity > INT_MAX / 2) {
        return false;
    }
    auto newA = resized(a.get(), capacity, capacity * 2, emptyA);
    auto newB = resized(b.get(), capacity, capacity * 2, emptyB);
    auto newC = resized(c.get(), capacity, capacity * 2, emptyC);
    if (!newA || !newB || !newC) {
        return false;
    }
    // Nothing is replaced until all three copies exist, so one capacity stays true for every array
    // and an index means the same entry in each.
    a = std::move(newA);
    b = std::move(newB);
    c = std::move(newC);
    capacity *= 2;
    return true;
}

}  // namespace

cOptionParser::cOptionParser() {
    longNames = resized<const char*>(nullptr, 0, nameCapacity, nullptr);
    nameKinds = resized(nullptr, 0, nameCapacity, 0);
    nameValueIndices = resized(nullptr, 0, nameCapacity, noIndex);
    optionChars = resized(nullptr, 0, charCapacity, noChar);
    charKinds = resized(nullptr, 0, charCapacity, 0);
    charValueIndices = resized(nullptr, 0, charCapacity, noIndex);
    usageLines = resized<const char*>(nullptr, 0, usageCapacity, nullptr);
    if (!longNames || !nameKinds || !nameValueIndices || !optionChars || !charKinds ||
        !charValueIndices || !usageLines) {
        reportNoMemory();
    }
}

cOptionParser::~cOptionParser() = default;

void cOptionParser::growNames(const char* longName) {
    // The cast is needed for template deduction: a bare nullptr would give a type other than the
    // array's const char*.
    if (!doubled(longNames, static_cast<const char*>(nullptr), nameKinds, 0, nameValueIndices,
                 noIndex, nameCapacity)) {
        reportNoExtraMemory("While adding the option : \"", longName);
    }
}

void cOptionParser::growChars(char optionChar) {
    if (!doubled(optionChars, noChar, charKinds, 0, charValueIndices, noIndex, charCapacity)) {
        const char subject[2] = {optionChar, '\0'};
        reportNoExtraMemory("While adding the option: \"", subject);
    }
}

void cOptionParser::growUsage(const char* text) {
    std::unique_ptr<const char*[]> lines;
    // A capacity too large to double leaves lines null and so ends in the same report as a failed
    // allocation.
    if (usageCapacity <= INT_MAX / 2) {
        lines = resized<const char*>(usageLines.get(), usageCount, usageCapacity * 2, nullptr);
    }
    if (!lines) {
        reportNoExtraMemory("While adding the usage/help  : \"", text);
    }
    usageLines = std::move(lines);
    usageCapacity *= 2;
}

void cOptionParser::addUsageLine(const char* text) {
    if (usageCount == usageCapacity) {
        growUsage(text);
    }
    // Only the pointer is kept, so the text must outlive the parser. The same holds for the long
    // names given to define.
    usageLines[usageCount++] = text;
}

// Records one option or flag under its long name and, when optionChar is not null, under its char.
// Both entries get the same value index, so a value stored through one spelling is found through
// the other. The index can run ahead of the char table: after db/d, agent/a and help/h, the flag
// "enable" gets index 3 while charCount stays 3. Duplicates are not refused, but lookups stop at
// the first match.
void cOptionParser::define(const char* longName, const char* optionChar, int kind) {
    if (nameCount == nameCapacity) {
        growNames(longName);
    }
    longNames[nameCount] = longName;
    nameKinds[nameCount] = kind;
    nameValueIndices[nameCount] = valueIndexCount;
    ++nameCount;
    if (optionChar) {
        if (charCount == charCapacity) {
            growChars(*optionChar);
        }
        optionChars[charCount] = *optionChar;
        charKinds[charCount] = kind;
        charValueIndices[charCount] = valueIndexCount;
        ++charCount;
    }
    ++valueIndexCount;
}

void cOptionParser::defineOption(const char* longName, char optionChar) {
    define(longName, &optionChar, kindOption);
}

void cOptionParser::defineFlag(const char* longName) {
    define(longName, nullptr, kindFlag);
}

void cOptionParser::defineFlag(const char* longName, char optionChar) {
    define(longName, &optionChar, kindFlag);
}

// Creates one empty slot per definition on first need, whether that is a scan or a query. The size
// is then fixed, so all definitions have to come before either. With nothing defined it answers
// false and may succeed on a later call.
bool cOptionParser::ensureValueStore() {
    if (valueStoreReady) {
        return true;
    }
    if (valueIndexCount == 0) {
        return false;
    }
    valueStore.reset(new (std::nothrow)
                         std::unique_ptr<char[]>[static_cast<std::size_t>(valueIndexCount)]);
    if (!valueStore) {
        reportNoMemory();
    }
    valueStoreSize = valueIndexCount;
    valueStoreReady = true;
    return true;
}

int cOptionParser::nameEntry(const char* name, std::size_t length) const {
    for (int i = 0; i < nameCount; ++i) {
        // The name need not end at length, so the terminator check makes the match exact: "en"
        // agrees with the first two letters of "enable", but the next character is 'a', not NUL,
        // and the entry is passed over.
        if (std::strncmp(longNames[i], name, length) == 0 && longNames[i][length] == '\0') {
            return i;
        }
    }
    return noIndex;
}

int cOptionParser::charEntry(char optionChar) const {
    for (int i = 0; i < charCount; ++i) {
        if (optionChars[i] == optionChar) {
            return i;
        }
    }
    return noIndex;
}

// Turns a table entry into a slot of the value store for reads and writes alike. An unknown entry
// comes back as noIndex, which storeValue ignores and optionValue answers with null.
int cOptionParser::slotOf(const int* valueIndices, int entry) {
    if (entry == noIndex || !ensureValueStore()) {
        return noIndex;
    }
    // An entry defined after the store was sized has no slot in it.
    const int index = valueIndices[entry];
    return index < valueStoreSize ? index : noIndex;
}

void cOptionParser::storeValue(int slot, const char* text) {
    if (slot == noIndex) {
        return;
    }
    // The store owns a copy, so it does not depend on the argument vector. A repeated option
    // replaces the earlier copy, and a pointer handed out for that one is then no longer valid.
    const std::size_t size = std::strlen(text) + 1;
    std::unique_ptr<char[]> copy(new (std::nothrow) char[size]);
    if (!copy) {
        reportNoMemory();
    }
    std::memcpy(copy.get(), text, size);
    valueStore[slot] = std::move(copy);
}

// The text after "--": answers the entry of an option that takes the next argument, or -1.
int cOptionParser::longForm(const char* text) {
    const char* separator = std::strchr(text, valueSeparator);
    // A separator in first place leaves no name before it, so such text falls through and is
    // looked up whole.
    if (separator && separator != text) {
        const int entry = nameEntry(text, static_cast<std::size_t>(separator - text));
        if (entry != noIndex) {
            // A flag ignores what follows the separator: "--enable" with "false" attached still
            // stores "true".
            const char* value = nameKinds[entry] == kindFlag ? flagSet : separator + 1;
            storeValue(slotOf(nameValueIndices.get(), entry), value);
        }
        return noIndex;
    }
    const int entry = nameEntry(text, std::strlen(text));
    if (entry != noIndex && nameKinds[entry] == kindFlag) {
        storeValue(slotOf(nameValueIndices.get(), entry), flagSet);
        return noIndex;
    }
    // An unknown name is noIndex here, so it does not swallow the argument after it.
    return entry;
}

// The text after '-': sets the flags it names and answers the option char whose value is the
// next argument, or '0'.
char cOptionParser::clusterForm(const char* text) {
    // Chars are handled from left to right until an option takes the rest. With d an option and h
    // a flag, "-hd" sets h and answers 'd', whose value is the next argument, while "-dh" stores
    // "h" as the value of d and leaves the flag alone. Unknown chars are skipped.
    for (; *text != '\0'; ++text) {
        const int entry = charEntry(*text);
        if (entry == noIndex) {
            continue;
        }
        if (charKinds[entry] == kindFlag) {
            storeValue(slotOf(charValueIndices.get(), entry), flagSet);
            continue;
        }
        if (text[1] == '\0') {
            return *text;
        }
        const char* value = text + 1;
        // Leading blanks and separators are not part of the value. If nothing else follows, an
        // empty text is stored, which differs from the null of an option not given.
        while (*value == blank || *value == valueSeparator) {
            ++value;
        }
        storeValue(slotOf(charValueIndices.get(), entry), value);
        return noChar;
    }
    return noChar;
}

// Walks the arguments once and fills the value store; optionValue and isFlagSet then read from it.
// Arguments without a prefix are passed over.
void cOptionParser::scanArguments(int argc, char** argv) {
    argumentCount = argc;
    argumentVector = argv;
    // Set before the store is needed, and by the count alone: a single unrecognised argument also
    // makes hasArguments true.
    if (argumentCount > 1) {
        argumentsGiven = true;
    }
    if (!ensureValueStore()) {
        return;
    }
    for (int i = 1; i < argumentCount; ++i) {
        const char* argument = argumentVector[i];
        const bool last = i + 1 == argumentCount;
        // The long prefix must be tested first, because its arguments also begin with the short
        // one.
        if (argument[0] == longOptionPrefix[0] && argument[1] == longOptionPrefix[1]) {
            const int entry = longForm(argument + 2);
            if (entry != noIndex && !last) {
                // The next argument is taken whatever it looks like, and the increment keeps it
                // from being scanned itself: "--db --enable" stores "--enable" for db and sets no
                // flag. An option in last place gets no value.
                storeValue(slotOf(nameValueIndices.get(), entry), argumentVector[++i]);
            }
        } else if (argument[0] == optionPrefix) {
            const char pending = clusterForm(argument + 1);
            if (pending != noChar && !last) {
                storeValue(slotOf(charValueIndices.get(), charEntry(pending)), argumentVector[++i]);
            }
        }
    }
}

bool cOptionParser::hasArguments() const {
    return argumentsGiven;
}

// Null means unknown or not given. The text belongs to the parser and must be copied if it is
// needed after the parser is gone.
const char* cOptionParser::optionValue(const char* longName) {
    const int slot = slotOf(nameValueIndices.get(), nameEntry(longName, std::strlen(longName)));
    return slot == noIndex ? nullptr : valueStore[slot].get();
}

const char* cOptionParser::optionValue(char optionChar) {
    const int slot = slotOf(charValueIndices.get(), charEntry(optionChar));
    return slot == noIndex ? nullptr : valueStore[slot].get();
}

bool cOptionParser::isFlagSet(const char* longName) {
    const char* value = optionValue(longName);
    // Compared by content, so an option whose value is the text "true" also counts as set.
    return value && std::strcmp(value, flagSet) == 0;
}

bool cOptionParser::isFlagSet(char optionChar) {
    const char* value = optionValue(optionChar);
    return value && std::strcmp(value, flagSet) == 0;
}

void cOptionParser::showUsage() {
    if (!usagePending) {
        return;
    }
    // Cleared on the first showing, so a second call prints nothing.
    usagePending = false;
    emit("\n");
    for (int i = 0; i < usageCount; ++i) {
        // Lines after the first are indented by two spaces; each also gets a newline, so a text
        // that ends in one is followed by an empty line.
        if (i > 0) {
            emit("  ");
        }
        emit(usageLines[i]);
        emit("\n");
    }
    emit("\n");
}
