// Whole files as bytes, for tests that show a file was or was not changed.
#pragma once

#include <string>

// The file's bytes; empty when it cannot be read.
std::string readFile(const std::string& path);
// Replaces the file's content with bytes.
void writeFile(const std::string& path, const std::string& bytes);
