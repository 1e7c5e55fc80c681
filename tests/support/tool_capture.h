// Running an oracle tool with its output kept: standard output into a file
// (decoded PCM can be large), standard error as text, so a test can require
// that a decoder said nothing.
#pragma once

#include <string>
#include <vector>

// Runs argv[0] from PATH (or a path) with the arguments as they are, no
// shell. Standard output goes to stdoutPath ("" = discarded), standard error
// into *errors. True when the program ran and exited with 0.
bool RunToolCapture(const std::vector<std::string>& argv, const std::string& stdoutPath, std::string* errors);

// A fresh empty folder under $TMPDIR (or /tmp); removed with its files by
// RemoveTempFolder.
std::string MakeTempFolder(const char* prefix);
void RemoveTempFolder(const std::string& folder);
