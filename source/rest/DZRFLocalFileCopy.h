#pragma once
// The local-disk store's copy of a byte range between two open files: its transfers and its
// multipart emulation both use it.

#include "DZRemoteFile/DZFile.h"

// Copies size bytes from in's position to out's through one buffer of at most 4 MiB. A source
// that ends early fails with readFailed set; a failed or short write fails with it clear.
bool CopyLocalFileRange(DZFile& in, DZFile& out, unsigned long long size, bool& readFailed);
