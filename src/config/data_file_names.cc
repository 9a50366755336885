/*
 * Appends each fixed file name to the directory, adding no separator.
 */
#include "config/data_file_names.h"

std::string MasterFileName(const std::string& dataDirectory) {
  return dataDirectory + "SWAPWELL.DAT";
}

std::string BackupFileName(const std::string& dataDirectory) {
  return dataDirectory + "SWAPWELL.BAK";
}
