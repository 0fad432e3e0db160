#pragma once
// Win32 only: what the file and folder services both ask of an open handle.
#include "platform/files.h"
#include "platform/win32_call.h"

struct HandleFacts {
    DWORD attributes;
    DWORD links;
    DWORD tag; // the reparse tag, 0 where there is none or it can't be had
    FileIdentity identity;
};

// The facts of an open file or folder. Its identity is the 128-bit file ID where the file system
// has one (FileIdInfo), else the 64-bit file index; an ID of 0 is no identity. False when even
// the attributes can't be had.
bool handle_facts(HANDLE handle, HandleFacts& facts);

// A junction, a folder or file symbolic link, a volume mount point: reparse points that stand
// for another name. A reparse point whose tag the platform doesn't report (Wine reports none) may
// lead anywhere, so it counts as one too; any other (a cloud placeholder, say) is an ordinary
// entry.
bool stands_for_another_name(DWORD attributes, DWORD tag);
