// The types that the stand-in's public APIs share with its internals: an item and the value types
// besides text, a call as the stand-in recorded it, the exception a test can make a call throw,
// and what the file layer saw.
#pragma once

#include "notes_runtime.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nnotes {

// Value types of the stand-in besides text (nnTypeText).
inline constexpr std::uint16_t typeTextList = 0x0B01;  // entries separated by NUL bytes
inline constexpr std::uint16_t typeNumber = 0x0B02;    // one IEEE 754 double, little-endian

// An item of a note as stored.
struct Item {
    std::string name;
    std::uint16_t type = nnTypeText;
    std::string data;  // the value's bytes after the type word
    std::uint16_t flags = 0;

    bool operator==(const Item&) const = default;
};

// One runtime call as the stand-in saw it.
struct Call {
    struct Arg {
        std::string name;   // the parameter's name; "*name" for what the call wrote through it
        std::string value;  // see below
        bool operator==(const Arg&) const = default;
    };

    std::string label;
    std::optional<long long> result;  // for the operations that return a status or a number
    // In the order of the parameters, then what the call wrote back. Numbers in decimal, as the
    // call was given them (no mask applied); texts and byte strings in double quotes with '"',
    // '\' and control bytes escaped (\x0A); pointers the stand-in does not read as null or set;
    // argument vectors as adopted (the copy adoption handed out), original (the pair it was
    // made from), other or null.
    std::vector<Arg> args;

    // "label" or "label result", as the trace file has it.
    std::string line() const { return result ? label + ' ' + std::to_string(*result) : label; }
    // line() and then each argument as name=value, blank-separated.
    std::string text() const {
        std::string out = line();
        for (const Arg& a : args) {
            out += ' ' + a.name + '=' + a.value;
        }
        return out;
    }
    // The value of the named argument, if the call has it.
    std::optional<std::string> arg(std::string_view name) const {
        const auto it = std::ranges::find(args, name, &Arg::name);
        return it == args.end() ? std::nullopt : std::optional<std::string>(it->value);
    }
};

// What a test makes a call throw: neither a status nor running out of memory.
struct InjectedThrow {};

// What the file layer under SQLite saw (see testbed::fileCounts()).
struct FileCounts {
    long long lockCycles = 0;  // a connection went from no lock on a file to a shared one
    long long writes = 0;      // to any file: a database, its journal
    long long syncs = 0;
    long long truncates = 0;
    long long deletes = 0;       // files removed, such as a committed save's journal
    long long pagesChecked = 0;  // database pages whose writes were checked against the rules

    // The points of the stream that NNOTES_CRASH_POINT can name.
    long long points() const { return writes + syncs + truncates + deletes; }
};

}  // namespace nnotes
