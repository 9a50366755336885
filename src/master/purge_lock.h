#pragma once

#include <string>

#include "screen/console_screen.h"

// One purge per data directory: locks the directory for this process until
// it ends. Stops the run, touching nothing, while another purge holds it. A
// directory that does not exist is not locked; the master's probe then
// finds no master.
void LockDataDirectory(ConsoleScreen& screen, const std::string& dataDirectory);
