// Folder listings, for the Windows build of the library: names come as UTF-16,
// and a folder is read at any length of its path (the C library's own listing
// takes at most MAX_PATH characters).
#pragma once
#include <stddef.h>

struct dirent {
    wchar_t d_name[260];  // a name has at most 255 UTF-16 units
};
struct DIR;

DIR* opendir(const wchar_t* path);
struct dirent* readdir(DIR* dir);
int closedir(DIR* dir);
