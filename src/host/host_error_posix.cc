/*
 * Turns an errno value into the C library's text for it.
 */
#include <cstring>

#include "host/host_error.h"

std::string SystemReason(int errorNumber) { return std::strerror(errorNumber); }
