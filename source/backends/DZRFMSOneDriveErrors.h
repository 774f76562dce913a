#pragma once
// The error names of Microsoft Graph and of the Microsoft identity platform's OAuth 2.0 replies
// (the OneDrive backend's table). The Azure backend hands it every name its own table lacks.

#include <cstdint>

// The code of an error name, compared without regard to case: 44103 for no name and for a name
// the table lacks, which is logged ("Unknown error :" and the name); 0 for such a name that
// begins with "-1".
void OneDriveErrorParseCallback(const char* name, int32_t* code);
