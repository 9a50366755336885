#pragma once

#include <string>

// The names of the data files, formed here alone: the data directory as the
// configuration writes it (its trailing backslash kept) and the file's name
// in it, as the reports show them.
std::string MasterFileName(const std::string& dataDirectory);  // DIR + "SWAPWELL.DAT"
std::string BackupFileName(const std::string& dataDirectory);  // DIR + "SWAPWELL.BAK"
