/*
 * Hands the text back unchanged, without looking at the disk.
 */
#include "host/host_path.h"

std::string HostPathFor(const std::string& written) { return written; }
