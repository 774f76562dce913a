#include "DZRemoteFile/CloudLog.h"
#include "DZRemoteFile/DZBaseRemoteFile.h"

// Process-wide objects, constructed when the library loads.
CloudLog gCloudFileAccessLog;
CloudLog gCloudActivityLog;
