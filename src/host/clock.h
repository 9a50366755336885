#pragma once

#include <string>

// The host's local date and time, read afresh at every call.
std::string SystemDate();  // ten characters MM-DD-YYYY
std::string SystemTime();  // eight characters HH:MM:SS, 24-hour
