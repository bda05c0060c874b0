// cOptionParser: the table of a command line's options, flags and usage lines, and the scanner
// that fills it from an argument vector. It never reports a failure: when memory for a table
// runs out it prints a report and ends the process.
#pragma once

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
    // Private state is the implementation's (see cOptionParser.cpp).
};
