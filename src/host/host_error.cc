/*
 * Joins the three parts unchanged around fixed words and punctuation.
 */
#include "host/host_error.h"

std::string HostError(const std::string& operation, const std::string& path,
                      const std::string& reason) {
  return "Error " + operation + " " + path + ": " + reason;
}
