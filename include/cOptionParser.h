// cOptionParser: the table of a command line's options, flags and usage lines, and the scanner
// that fills it from an argument vector. It never reports a failure: when memory for a table
// runs out it prints a report and ends the process.
#pragma once

#include <cstddef>
#include <memory>

class cOptionParser {
public:
    cOptionParser();
    ~cOptionParser();
    cOptionParser(const cOptionParser&) = delete;
    cOptionParser& operator=(const cOptionParser&) = delete;

    // The parser keeps references to these texts: they must outlive it.
    void addUsageLine(const char* text);
    void defineOption(const char* longName, char optionChar);
    void defineFlag(const char* longName);
    void defineFlag(const char* longName, char optionChar);

    void scanArguments(int argc, char** argv);
    bool hasArguments() const;
    // The parser's own copy of the value, valid until the slot is stored again; nullptr when
    // not given.
    const char* optionValue(const char* longName);
    const char* optionValue(char optionChar);
    bool isFlagSet(const char* longName);
    bool isFlagSet(char optionChar);
    // Prints the usage text once per parser.
    void showUsage();

private:
    // Entries at or beyond a table's count are empty: no name or the char '0', kind 0, index -1.
    void growNames(const char* longName);
    void growChars(char optionChar);
    void growUsage(const char* text);
    void define(const char* longName, const char* optionChar, int kind);
    // Creates the value store on first need; false when nothing was defined.
    bool ensureValueStore();
    int nameEntry(const char* name, std::size_t length) const;
    int charEntry(char optionChar) const;
    // The value slot of an entry, or -1 when it has none in the store.
    int slotOf(const int* valueIndices, int entry);
    void storeValue(int slot, const char* text);
    int longForm(const char* text);
    char clusterForm(const char* text);

    int argumentCount = 0;
    char** argumentVector = nullptr;

    int nameCapacity = 10;
    std::unique_ptr<const char*[]> longNames;
    std::unique_ptr<int[]> nameKinds;
    std::unique_ptr<int[]> nameValueIndices;
    int nameCount = 0;

    int charCapacity = 10;
    std::unique_ptr<char[]> optionChars;
    std::unique_ptr<int[]> charKinds;
    std::unique_ptr<int[]> charValueIndices;
    int charCount = 0;

    std::unique_ptr<std::unique_ptr<char[]>[]> valueStore;
    int valueStoreSize = 0;
    int valueIndexCount = 0;

    std::unique_ptr<const char*[]> usageLines;
    int usageCapacity = 3;
    int usageCount = 0;

    const char optionPrefix = '-';
    const char longOptionPrefix[2] = {'-', '-'};
    const char valueSeparator = '=';
    const char blank = ' ';

    bool valueStoreReady = false;
    bool usagePending = true;
    bool argumentsGiven = false;
};
