// The product data folder: where the monitor keeps its log files, where the UI program
// keeps its own, and where the settings file lies.
#pragma once

#include "platform/platform.h"

// Characters of the buffer that GetLocalPath fills, terminator included.
#define LOCAL_PATH_CAPACITY 260
// Characters of the buffer that GetDataFolder fills, terminator included.
#define DATA_FOLDER_CAPACITY 1024

// Stores the path of the machine's common application-data folder in `path`
// (LOCAL_PATH_CAPACITY characters), exactly as the shell gives it. FALSE when the shell
// cannot name the folder or turn it into a file-system path.
BOOL GetLocalPath(LPWSTR path);

enum DataFolderResult {
  DATA_FOLDER_FORMED,          // the folder's path was formatted (possibly cut to capacity)
  DATA_FOLDER_NO_LOCAL_PATH,   // GetLocalPath failed; `folder` untouched
  DATA_FOLDER_LOCAL_TOO_LONG,  // the common folder's path has no terminator in range
};

// Forms "<common folder without one trailing backslash>\<maker>\<product>" (string
// resources 101 and 102; a missing resource gives an empty name) into `folder` of
// `capacity` characters. A path longer than the capacity is stored cut.
DataFolderResult FormDataFolder(LPWSTR folder, size_t capacity);

// The product data folder in `folder` (DATA_FOLDER_CAPACITY characters). FALSE when the
// common application-data folder cannot be resolved; `folder` is then left as it was.
BOOL GetDataFolder(LPWSTR folder);
