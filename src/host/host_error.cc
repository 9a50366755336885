#include "host/host_error.h"

#include <cstring>

std::string HostError(const std::string& operation, const std::string& path,
                      const std::string& reason) {
  return "Error " + operation + " " + path + ": " + reason;
}

std::string SystemReason(int errorNumber) { return std::strerror(errorNumber); }
